// HTTPS downloads: one GET at a time whose head is checked before its body streams through in chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quarn::platform {

struct HttpsHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // only when the server declared one
};

// Where a GET stopped, so the caller can say which step failed: before any body arrived
// (connection, TLS, an error status 400 to 599), while reading the body, or in its own handler.
enum class HttpsStage { request, body, handler };

struct HttpsFailure {
    HttpsStage stage;
    std::string text;
};

struct HttpsHandlers {
    // Called once, before the first chunk (also for an empty body).
    std::function<Status(const HttpsHead&)> on_head;
    // Every chunk is `chunk_size` bytes except the last; a failure stops the transfer.
    std::function<Status(std::span<const std::uint8_t>)> on_chunk;
    std::size_t chunk_size = 1024 * 1024;
    // Optional: called whenever body bytes arrive, with the body's length so far, also while a
    // chunk is still filling (a slow link fills a large chunk for seconds).
    std::function<void(std::uint64_t received)> on_received;
};

// What the testing build's clients may be given by the tests (the installed build has no use for
// it): a shorter limit for a stalled transfer, and the tests' own certificate authority.
struct HttpsTestOptions {
    long stall_seconds = 0;  // 0: the product's limit
    std::filesystem::path authority;
};

class HttpsClient {
public:
    // Only https is spoken, also after redirects; the system's certificate store is trusted.
    static Result<HttpsClient> create(const std::string& user_agent, const HttpsTestOptions& test = {});
    HttpsClient(HttpsClient&&) noexcept;
    HttpsClient& operator=(HttpsClient&&) noexcept;
    ~HttpsClient();

    std::expected<void, HttpsFailure> get(const std::string& url, const HttpsHandlers& handlers);

private:
    struct Impl;
    explicit HttpsClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

struct ParsedUrl {
    std::string url;     // normalised
    std::string scheme;  // lower case
};

// Any scheme parses, so the caller can say which one it refuses.
Result<ParsedUrl> parse_url(std::string_view text);

// `reference` may be relative to `base` (a path, a query, //host/...).
Result<ParsedUrl> resolve_url(std::string_view base, std::string_view reference);

}  // namespace quarn::platform
