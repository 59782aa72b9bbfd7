// The HTTPS client on libcurl (OpenSSL here, Schannel in the Windows build).
#include "platform/https_get.h"

#include "texts/texts.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace quarn::platform {

namespace {

// Slower than one byte a second for this long counts as a dead connection: a stalled server
// must not hold the build's worker for ever.
constexpr long k_stall_seconds = 30;
// Covers name lookup, connecting and the TLS handshake. The stall limit is separate, and no limit
// caps a whole download, so a slow but steady one may run on.
constexpr long k_connect_seconds = 30;

// The first call's result is kept for the whole process: after a failure every later call reports
// the same error and nothing is retried.
Status global_init() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) return fail(curl_easy_strerror(result));
    return {};
}

// Owns one URL handle for the length of a call, so it is freed on the early returns through TRY
// too. The handle is null when memory ran out, which callers check before using it.
struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
};

Result<ParsedUrl> read_url(CURLU* handle) {
    ParsedUrl parsed;
    for (auto [part, out] : {std::pair{CURLUPART_URL, &parsed.url}, std::pair{CURLUPART_SCHEME, &parsed.scheme}}) {
        char* text = nullptr;
        CURLUcode rc = curl_url_get(handle, part, &text, 0);
        if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
        *out = text;
        // libcurl allocated this string, so it is copied out first and released with libcurl's own
        // function.
        curl_free(text);
    }
    return parsed;
}

Status set_url(CURLU* handle, std::string_view text) {
    // The C interface stops at a NUL byte; what it would parse is not what was given.
    if (text.find('\0') != std::string_view::npos) return fail("the URL contains a NUL character");
    // A string_view need not end in a NUL, so a temporary string supplies one. The flag lets
    // schemes unknown to libcurl through.
    CURLUcode rc = curl_url_set(handle, CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
    return {};
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view text) {
    CurlUrl url;
    if (!url.handle) return fail("out of memory");
    TRY(set_url(url.handle, text));
    return read_url(url.handle);
}

Result<ParsedUrl> resolve_url(std::string_view base, std::string_view reference) {
    CurlUrl url;
    if (!url.handle) return fail("out of memory");
    TRY(set_url(url.handle, base));
    // Setting a URL on a handle that already holds one resolves it against the old one: after a
    // base path of /a/b, the reference "c" gives /a/c. The base must therefore go in first.
    TRY(set_url(url.handle, reference));
    return read_url(url.handle);
}

// libcurl keeps raw pointers to this object and to its error_text, so it lives on the heap, where
// moving the HttpsClient leaves its address unchanged.
struct HttpsClient::Impl {
    CURL* curl = nullptr;
    std::size_t chunk_size = 0;
    char error_text[CURL_ERROR_SIZE] = {};

    // The transfer in progress.
    const HttpsHandlers* handlers = nullptr;
    bool head_seen = false;
    // Set when our side ends the transfer; get() reports it in preference to libcurl's own error.
    std::optional<HttpsFailure> stopped;
    std::vector<std::uint8_t> pending;
    std::uint64_t received = 0;

    ~Impl() {
        if (curl) curl_easy_cleanup(curl);
    }

    // Runs on the first body bytes, or from get() when a successful response had no body. False
    // means `stopped` holds the reason.
    bool deliver_head() {
        head_seen = true;
        HttpsHead head;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
        // libcurl reports -1 for an undeclared length, which leaves content_length empty; a
        // declared 0 is kept as 0.
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            head.content_length = static_cast<std::uint64_t>(length);
        // Checked before on_head, so the body of a 404 page, say, never reaches the handlers.
        if (head.status >= 400 && head.status <= 599) {
            stopped = HttpsFailure{HttpsStage::request, texts::tr("the server answered with status {status}",
                                                                  {{"status", std::int64_t{head.status}}})};
            return false;
        }
        if (auto accepted = handlers->on_head(head); !accepted) {
            stopped = HttpsFailure{HttpsStage::handler, accepted.error()};
            return false;
        }
        return true;
    }

    bool deliver(std::span<const std::uint8_t> chunk) {
        if (auto taken = handlers->on_chunk(chunk); !taken) {
            stopped = HttpsFailure{HttpsStage::handler, taken.error()};
            return false;
        }
        return true;
    }

    // libcurl hands over at most its own buffer's worth; full chunks go on as they fill.
    static std::size_t on_write(char* data, std::size_t, std::size_t size, void* user) {
        auto& self = *static_cast<Impl*>(user);
        // Returning a count other than `size` makes libcurl abort the transfer with a write error.
        if (!self.head_seen && !self.deliver_head()) return 0;
        auto bytes = reinterpret_cast<const std::uint8_t*>(data);
        std::size_t left = size;
        while (left > 0) {
            // Takes only what the current chunk still lacks. With chunk_size 10, 7 bytes pending
            // and 8 arriving, it takes 3, delivers 10 and leaves 5 pending.
            std::size_t take = std::min(left, self.chunk_size - self.pending.size());
            self.pending.insert(self.pending.end(), bytes, bytes + take);
            bytes += take;
            left -= take;
            if (self.pending.size() == self.chunk_size) {
                if (!self.deliver(self.pending)) return 0;
                self.pending.clear();
            }
        }
        self.received += size;
        if (self.handlers->on_received) self.handlers->on_received(self.received);
        return size;
    }
};

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

Result<HttpsClient> HttpsClient::create(const std::string& user_agent, const HttpsTestOptions& test) {
    TRY(global_init());
    auto impl = std::make_unique<Impl>();
    impl->curl = curl_easy_init();
    if (!impl->curl) return fail("the HTTP library could not start");
    CURL* c = impl->curl;
    // curl_easy_setopt takes its value as a variadic argument and reads numbers as long, hence the
    // L suffixes and casts below. An option that libcurl refuses makes create() fail.
    auto set = [&](auto option, auto value) -> Status {
        CURLcode rc = curl_easy_setopt(c, option, value);
        if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
        return {};
    };
    TRY(set(CURLOPT_PROTOCOLS_STR, "https"));
    TRY(set(CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    TRY(set(CURLOPT_FOLLOWLOCATION, 1L));
    TRY(set(CURLOPT_MAXREDIRS, 5L));
    TRY(set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    TRY(set(CURLOPT_SSL_VERIFYPEER, 1L));
    // 2 requires the certificate to match the host name, on top of the chain check above.
    TRY(set(CURLOPT_SSL_VERIFYHOST, 2L));
    TRY(set(CURLOPT_USERAGENT, user_agent.c_str()));
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
    // several threads.
    TRY(set(CURLOPT_NOSIGNAL, 1L));
    TRY(set(CURLOPT_CONNECTTIMEOUT, k_connect_seconds));
    TRY(set(CURLOPT_LOW_SPEED_LIMIT, 1L));
    TRY(set(CURLOPT_LOW_SPEED_TIME, k_stall_seconds));
    TRY(set(CURLOPT_ERRORBUFFER, impl->error_text));
    TRY(set(CURLOPT_WRITEFUNCTION, &Impl::on_write));
    TRY(set(CURLOPT_WRITEDATA, static_cast<void*>(impl.get())));
#ifdef QUARN_TESTING
    if (test.stall_seconds > 0) TRY(set(CURLOPT_LOW_SPEED_TIME, test.stall_seconds));
    // The tests' own certificate authority; the installed build trusts only the system's store.
    if (!test.authority.empty()) {
        TRY(set(CURLOPT_CAINFO, test.authority.string().c_str()));
#ifdef _WIN32
        // Schannel asks every certificate's issuer whether it was revoked, and the tests' authority
        // publishes no revocation list: with it, an unanswered question is no refusal.
        TRY(set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)));
#endif
    }
#else
    (void)test;
#endif
    return HttpsClient(std::move(impl));
}

// Blocks until the transfer ends, calling the handlers from within. The state in Impl serves one
// transfer, so calls on one client must not overlap.
std::expected<void, HttpsFailure> HttpsClient::get(const std::string& url, const HttpsHandlers& handlers) {
    Impl& self = *m_impl;
    self.handlers = &handlers;
    self.head_seen = false;
    self.stopped.reset();
    // A size of 0 would leave on_write taking nothing and looping for ever.
    self.chunk_size = handlers.chunk_size == 0 ? 1 : handlers.chunk_size;
    self.pending.clear();
    self.pending.reserve(self.chunk_size);
    self.received = 0;
    self.error_text[0] = '\0';
    if (url.find('\0') != std::string::npos)
        return std::unexpected(HttpsFailure{HttpsStage::request, "the URL contains a NUL character"});
    curl_easy_setopt(self.curl, CURLOPT_URL, url.c_str());
    CURLcode rc = curl_easy_perform(self.curl);
    if (rc == CURLE_OK) {
        // With an empty body on_write never ran, so the head is still due.
        if (!self.head_seen) self.deliver_head();
        // The remainder shorter than a chunk: 25 bytes at chunk_size 10 arrive as 10, 10 and 5.
        if (!self.stopped && !self.pending.empty()) self.deliver(self.pending);
    }
    self.pending = {};
    self.handlers = nullptr;
    // Comes before the rc check, because a stop of ours also shows up there as a mere write error.
    if (self.stopped) return std::unexpected(std::move(*self.stopped));
    if (rc != CURLE_OK) {
        std::string text = self.error_text[0] ? self.error_text : curl_easy_strerror(rc);
        // Without a head no body byte had arrived, so the failure belongs to the request.
        return std::unexpected(HttpsFailure{self.head_seen ? HttpsStage::body : HttpsStage::request, text});
    }
    return {};
}

}  // namespace quarn::platform
