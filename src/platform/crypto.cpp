// What the digests are over either platform's provider.
#include "platform/crypto.h"

#include "util/text.h"

namespace quarn::platform {

std::string Sha256::finish_hex() { return hex_lower(finish()); }

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish_hex();
}

}  // namespace quarn::platform
