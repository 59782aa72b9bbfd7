// Bytes handed on piece by piece as they are made, so that a long answer or file is never held whole.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "util/result.h"

namespace quarn {

// Takes the next piece. A failure (the reader went away, the disk is full) stops the producer.
using ByteSink = std::function<Status(std::span<const std::uint8_t>)>;
// Hands its bytes to the sink in order; returns the first failure, its own or the sink's.
using ByteProducer = std::function<Status(const ByteSink&)>;

// Bytes of a length known before the first is made.
struct ByteStream {
    std::uint64_t size = 0;
    ByteProducer produce;
};

}  // namespace quarn
