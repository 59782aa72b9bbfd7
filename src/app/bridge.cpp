// Loopback HTTP bridge: token, Host and Origin checks before any handler, commands, events, assets.
#include "app/bridge.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <openssl/crypto.h>

#include "platform/system.h"
#include "util/text.h"

namespace quarn::app {

struct BridgeEvents::Subscribers {
    struct Queue {
        std::deque<std::string> messages;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::list<std::shared_ptr<Queue>> queues;
};

BridgeEvents::BridgeEvents() : m_subscribers(std::make_shared<Subscribers>()) {}
BridgeEvents::~BridgeEvents() = default;

void BridgeEvents::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json record;
    record["event"] = event;
    record["payload"] = payload;
    std::string message = "data: " + record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
    {
        std::lock_guard lock(m_subscribers->mutex);
        for (auto& q : m_subscribers->queues) {
            // A page that stopped reading must not make us hold its backlog forever.
            if (q->messages.size() < 10000) q->messages.push_back(message);
        }
    }
    m_subscribers->wake.notify_all();
}

namespace {

constexpr const char* k_token_header = "X-Quarn-Token";

std::string content_type_for(std::string_view name) {
    auto ends = [&](std::string_view s) { return name.size() >= s.size() && name.substr(name.size() - s.size()) == s; };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".png")) return "image/png";
    if (ends(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

bool same_secret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void reject(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(nlohmann::json(text).dump(), "application/json");
}

}  // namespace

struct Bridge::Impl {
    Dispatcher& dispatcher;
    std::shared_ptr<BridgeEvents::Subscribers> subscribers;
    std::span<const EmbeddedFile> assets;
    httplib::Server server;
    std::string token;
    int port = 0;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> listen_ended{false};

    Impl(Dispatcher& d, BridgeEvents& e, std::span<const EmbeddedFile> a)
        : dispatcher(d), subscribers(e.subscribers()), assets(a) {}

    std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    // DNS rebinding and cross-site requests are refused before anything else looks at them.
    bool host_and_origin_ok(const httplib::Request& req) const {
        if (req.get_header_value("Host") != "127.0.0.1:" + std::to_string(port)) return false;
        if (req.has_header("Origin") && req.get_header_value("Origin") != own_origin()) return false;
        return true;
    }

    bool token_ok(const httplib::Request& req) const {
        return same_secret(req.get_header_value(k_token_header), token);
    }

    void serve_asset(const httplib::Request& req, httplib::Response& res) {
        std::string name = req.path == "/" ? "index.html" : req.path.substr(1);
        for (const auto& file : assets) {
            if (file.name == name) {
                res.set_content(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size(),
                                content_type_for(name));
                res.set_header("Cache-Control", "no-store");
                res.set_header("Content-Security-Policy",
                               "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
                               "style-src 'self' 'unsafe-inline'; connect-src 'self'");
                return;
            }
        }
        reject(res, 404, "Not found");
    }

    void invoke(const std::string& command, const httplib::Request& req, httplib::Response& res) {
        if (!dispatcher.knows(command)) return reject(res, 404, "Unknown command: " + command);
        auto args = parse_args(command, req.body);
        if (!args) return reject(res, 400, args.error());
        auto answer = dispatcher.call(command, std::move(*args));
        if (!answer) return reject(res, 400, answer.error());
        if (auto* bytes = std::get_if<Bytes>(&*answer)) {
            res.set_content(reinterpret_cast<const char*>(bytes->data()), bytes->size(), "application/octet-stream");
        } else {
            res.set_content(std::get<Json>(*answer).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                            "application/json");
        }
    }

    void events(httplib::Response& res) {
        auto queue = std::make_shared<BridgeEvents::Subscribers::Queue>();
        {
            std::lock_guard lock(subscribers->mutex);
            subscribers->queues.push_back(queue);
        }
        auto subs = subscribers;
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, subs, queue](size_t, httplib::DataSink& sink) {
                std::deque<std::string> batch;
                {
                    std::unique_lock lock(subs->mutex);
                    subs->wake.wait_for(lock, std::chrono::milliseconds(250),
                                        [&] { return stopping.load() || !queue->messages.empty(); });
                    if (stopping) return false;
                    batch.swap(queue->messages);
                }
                if (batch.empty()) batch.push_back(": keep-alive\n\n");
                for (const auto& m : batch)
                    if (!sink.write(m.data(), m.size())) return false;
                return true;
            },
            [subs, queue](bool) {
                std::lock_guard lock(subs->mutex);
                subs->queues.remove(queue);
            });
    }

    void install_routes() {
        // Every event stream holds a worker for its life; a larger pool keeps commands answering.
        server.new_task_queue = [] { return new httplib::ThreadPool(32); };
        // Answers go out as several writes; with Nagle's algorithm each later write waits for the
        // client's delayed ACK, adding tens of milliseconds to every command.
        server.set_tcp_nodelay(true);
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (!host_and_origin_ok(req)) {
                reject(res, 403, "Forbidden");
                return httplib::Server::HandlerResponse::Handled;
            }
            bool needs_token = req.path.starts_with("/invoke/") || req.path == "/events";
            if (needs_token && !token_ok(req)) {
                reject(res, 403, "Forbidden");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.Post(R"(/invoke/([A-Za-z0-9_]+))",
                    [this](const httplib::Request& req, httplib::Response& res) { invoke(req.matches[1], req, res); });
        server.Get("/events", [this](const httplib::Request&, httplib::Response& res) { events(res); });
        server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve_asset(req, res); });
    }
};

Bridge::Bridge(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Bridge::~Bridge() { stop(); }

Result<std::unique_ptr<Bridge>> Bridge::start(Dispatcher& dispatcher, BridgeEvents& events,
                                              std::span<const EmbeddedFile> assets, std::uint16_t port) {
    auto impl = std::make_unique<Impl>(dispatcher, events, assets);
    TRY_ASSIGN(auto random, platform::secure_random(32));
    impl->token = hex_lower(random);
    impl->install_routes();
    if (port == 0) {
        impl->port = impl->server.bind_to_any_port("127.0.0.1");
        if (impl->port <= 0) return fail("Could not open a port on 127.0.0.1.");
    } else {
        if (!impl->server.bind_to_port("127.0.0.1", port))
            return fail("Could not listen on 127.0.0.1:" + std::to_string(port) + " (is it in use?).");
        impl->port = port;
    }
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
        raw->server.listen_after_bind();
        raw->listen_ended = true;
    });
    // The server ignores a stop that comes before it runs, so a bridge stopped at once would
    // never finish: hand it out only once it is listening.
    while (!impl->server.is_running() && !impl->listen_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!impl->server.is_running()) {
        impl->thread.join();
        return fail("Could not listen on 127.0.0.1:" + std::to_string(impl->port) + ".");
    }
    return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

std::uint16_t Bridge::port() const { return static_cast<std::uint16_t>(m_impl->port); }

std::string Bridge::page_url() const {
    return "http://127.0.0.1:" + std::to_string(m_impl->port) + "/index.html#token=" + m_impl->token;
}

void Bridge::stop() {
    if (!m_impl || m_impl->stopping.exchange(true)) return;
    m_impl->subscribers->wake.notify_all();
    m_impl->server.stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

}  // namespace quarn::app
