/*
 * Reads a newline-ended line through a reader the caller supplies, and builds and parses the
 * request line, applying one token check when sending and when receiving.
 */
#include "platform/present_protocol.h"

namespace quarn::platform::present_protocol {
namespace {

// A startup token is printable ASCII without spaces; anything else is not passed on.
std::string usable_token(const std::string& token) {
    if (token.size() > 512) return {};
    for (unsigned char c : token)
        if (c <= 0x20 || c >= 0x7f) return {};
    return token;
}

}  // namespace

Result<std::string> read_line(const ReadSome& read_some, std::size_t limit) {
    std::string line;
    char buffer[256];
    while (line.find('\n') == std::string::npos) {
        if (line.size() > limit) return fail("The line is too long.");
        TRY_ASSIGN(std::size_t n, read_some(buffer, sizeof buffer));
        if (n == 0) break;
        line.append(buffer, n);
    }
    auto end = line.find('\n');
    if (end == std::string::npos) return fail("The connection ended before the line did.");
    // Bytes that arrived in the same read after the newline are dropped.
    return line.substr(0, end);
}

std::string request(const std::string& startup_token) {
    std::string line = "present";
    if (std::string token = usable_token(startup_token); !token.empty()) line += " " + token;
    return line + "\n";
}

std::optional<std::string> requested_token(const std::string& line) {
    if (line == "present") return std::string();
    // The prefix with its space is 8 characters, so "present abc" yields "abc". "present a b"
    // still counts as a request but yields an empty token, because of the inner space.
    if (line.starts_with("present ")) return usable_token(line.substr(8));
    return std::nullopt;
}

}  // namespace quarn::platform::present_protocol
