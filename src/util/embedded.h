// Files carried inside the executable (page assets, pictures), generated at build time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quarn {

struct EmbeddedFile {
    std::string_view name;  // relative path, forward slashes
    std::span<const std::uint8_t> bytes;
};

}  // namespace quarn
