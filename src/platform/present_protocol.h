// The one-line protocol of the present channel, shared by both platforms' channels: a second start
// sends "present" (and its startup token, when it has a usable one), the holder answers "ok".
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"

namespace quarn::platform::present_protocol {

// Reads up to `size` bytes into `buffer`; 0 at the end of the stream.
using ReadSome = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Reads one line of at most `limit` bytes; the line without its end, or an error.
Result<std::string> read_line(const ReadSome& read_some, std::size_t limit);

// The request line, with its end, carrying `startup_token` only when it is usable.
std::string request(const std::string& startup_token);

// The startup token of a request line (empty when it carried none or an unusable one), or nullopt
// when the line is not a request.
std::optional<std::string> requested_token(const std::string& line);

}  // namespace quarn::platform::present_protocol
