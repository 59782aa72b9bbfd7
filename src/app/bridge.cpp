// Loopback HTTP bridge: token, Host and Origin checks before any handler, commands, events, assets.
//
// Any local process, and any web page that guesses the port, can connect, so every connection is
// served without a thread of its own on one I/O thread, with bounded request heads and bodies and
// deadlines for each step. Commands run on the dispatcher's executors and answer through the I/O
// thread; event streams are written from per-listener queues.
#include "app/bridge.h"

#include "texts/texts.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "platform/crypto.h"
#include "platform/system.h"
#include "util/text.h"

namespace quarn::app {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The page's largest argument (a settings record, a controller setup) is a few kilobytes.
constexpr std::uint64_t k_body_limit = 1024 * 1024;
constexpr std::size_t k_head_limit = 8 * 1024;
constexpr std::size_t k_read_buffer_limit = 16 * 1024;
// A browser sends a whole request head at once; this is for a peer that trickles one.
constexpr auto k_head_deadline = std::chrono::seconds(5);
// A kept-alive connection with no next request; the page polls every two seconds.
constexpr auto k_idle_deadline = std::chrono::seconds(15);
constexpr auto k_body_deadline = std::chrono::seconds(30);
constexpr auto k_write_deadline = std::chrono::seconds(60);
// Connections not busy with a command or an event stream (waiting for a request, or being answered
// one that needs no token). Past this the one idle longest is closed, so that a flood of them cannot
// use up our descriptors and lock the page out.
constexpr std::size_t k_idle_connections = 256;
// Backlog of a listener that stopped reading; past it the stream is closed, and the page
// reconnects and catches up on the state.
constexpr std::size_t k_listener_messages = 10000;
constexpr std::size_t k_listener_bytes = 8 * 1024 * 1024;
constexpr auto k_stream_keep_alive = std::chrono::seconds(15);

constexpr const char* k_token_header = "X-Quarn-Token";

}  // namespace

struct BridgeEvents::Subscribers {
    struct Queue {
        std::deque<std::string> messages;
        std::size_t bytes = 0;
        bool overflowed = false;
        bool wake_pending = false;
        // Hands the queue to its stream's I/O thread; never blocks.
        std::function<void()> wake;
    };
    std::mutex mutex;
    std::list<std::shared_ptr<Queue>> queues;
};

BridgeEvents::BridgeEvents() : m_subscribers(std::make_shared<Subscribers>()) {}
BridgeEvents::~BridgeEvents() = default;

void BridgeEvents::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json record;
    record["event"] = event;
    record["payload"] = payload;
    std::string message = "data: " + record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
    std::lock_guard lock(m_subscribers->mutex);
    for (auto& q : m_subscribers->queues) {
        if (q->overflowed) continue;
        if (q->messages.size() >= k_listener_messages || q->bytes + message.size() > k_listener_bytes) {
            q->overflowed = true;
            q->messages.clear();
            q->bytes = 0;
        } else {
            q->messages.push_back(message);
            q->bytes += message.size();
        }
        if (!q->wake_pending) {
            q->wake_pending = true;
            q->wake();
        }
    }
}

namespace {

std::string content_type_for(std::string_view name) {
    auto ends = [&](std::string_view s) { return name.size() >= s.size() && name.substr(name.size() - s.size()) == s; };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".png")) return "image/png";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".ico")) return "image/vnd.microsoft.icon";
    return "application/octet-stream";
}

bool is_command_name(std::string_view name) {
    if (name.empty()) return false;
    for (char ch : name) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
        if (!ok) return false;
    }
    return true;
}

// Every refusal and failure is a JSON string, whatever bytes its text carries.
http::response<http::string_body> text_answer(http::status status, std::string_view text, unsigned version) {
    http::response<http::string_body> res(status, version);
    res.set(http::field::content_type, "application/json");
    res.body() = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    res.prepare_payload();
    return res;
}

class Session;

// What the I/O thread and the answers coming back from the executors share. Lives as long as
// anything may still post to its I/O context, which can be after the bridge is gone.
struct Core {
    Dispatcher& dispatcher;
    std::shared_ptr<BridgeEvents::Subscribers> subscribers;
    std::span<const EmbeddedFile> assets;
    std::string token;
    std::string host;    // 127.0.0.1:PORT
    std::string origin;  // http://127.0.0.1:PORT
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer accept_retry{io};

    // I/O thread only.
    std::list<std::weak_ptr<Session>> sessions;
    std::size_t idle = 0;
    bool closing = false;

    Core(Dispatcher& d, std::shared_ptr<BridgeEvents::Subscribers> s, std::span<const EmbeddedFile> a)
        : dispatcher(d), subscribers(std::move(s)), assets(a) {}

    // From any thread; dropped (false) once the bridge is stopping.
    template <class F>
    bool post(F&& work) {
        std::lock_guard lock(m_mutex);
        if (m_stopped) return false;
        asio::post(io, std::forward<F>(work));
        return true;
    }
    bool begin_stop() {
        std::lock_guard lock(m_mutex);
        return !std::exchange(m_stopped, true);
    }

    void accept(const std::shared_ptr<Core>& self);
    void make_room();
    void close_all();

private:
    std::mutex m_mutex;
    bool m_stopped = false;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<Core> core, tcp::socket socket)
        : m_core(std::move(core)), m_stream(std::move(socket)), m_buffer(k_read_buffer_limit), m_timer(m_core->io) {}

    void start() { wait_for_request(true); }

    bool idle() const { return m_idle; }
    Clock::time_point idle_since() const { return m_idle_since; }

    void close() {
        if (m_closed) return;
        m_closed = true;
        set_idle(false);
        m_timer.cancel();
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
        if (m_queue) {
            std::lock_guard lock(m_core->subscribers->mutex);
            m_core->subscribers->queues.remove(m_queue);
            m_queue->wake = nullptr;
        }
    }

private:
    void set_idle(bool idle) {
        if (idle) m_idle_since = Clock::now();
        if (idle == m_idle) return;
        m_idle = idle;
        if (idle)
            ++m_core->idle;
        else
            --m_core->idle;
    }

    // A fresh connection has k_head_deadline for its first request head; a kept-alive one may
    // sit silent for k_idle_deadline, then has k_head_deadline from the head's first byte.
    void wait_for_request(bool fresh) {
        if (m_closed) return;
        set_idle(true);
        // Bytes already read (a request sent right behind the last one) start the head's time.
        bool started = fresh || m_buffer.size() > 0;
        m_stream.expires_after(started ? k_head_deadline : k_idle_deadline);
        if (started) return read_head();
        m_stream.async_read_some(m_buffer.prepare(1024),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                     if (ec) return self->close();
                                     self->m_buffer.commit(n);
                                     self->m_stream.expires_after(k_head_deadline);
                                     self->read_head();
                                 });
    }

    void read_head() {
        m_head.emplace();
        m_head->header_limit(static_cast<std::uint32_t>(k_head_limit));
        // The body's size is judged once the request is known to come from the page.
        m_head->body_limit(boost::none);
        http::async_read_header(m_stream, m_buffer, *m_head,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
    }

    void on_head(beast::error_code ec) {
        if (m_closed) return;
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
            return refuse(http::status::request_header_fields_too_large, "The request head is larger than 8 KiB.");
        // Malformed requests get an answer; timeouts and dropped connections just end.
        if (ec && ec != http::error::end_of_stream &&
            ec.category() == http::make_error_code(http::error::bad_method).category())
            return refuse(http::status::bad_request, "Bad request");
        if (ec) return close();
        route(m_head->get());
    }

    bool host_and_origin_ok(const http::request_header<>& req) const {
        if (req.count(http::field::host) != 1 || req[http::field::host] != m_core->host) return false;
        auto origins = req.count(http::field::origin);
        return origins == 0 || (origins == 1 && req[http::field::origin] == m_core->origin);
    }

    bool token_ok(const http::request_header<>& req) const {
        return req.count(k_token_header) == 1 && platform::constant_time_equal(req[k_token_header], m_core->token);
    }

    void route(const http::request_header<>& req) {
        std::string_view target = req.target();
        std::string_view path = target.substr(0, target.find('?'));
        // DNS rebinding and cross-site requests are refused before anything else looks at them.
        if (!host_and_origin_ok(req)) return refuse(http::status::forbidden, "Forbidden");
        bool needs_token = path.starts_with("/invoke/") || path == "/events";
        if (needs_token && !token_ok(req)) return refuse(http::status::forbidden, "Forbidden");
        if (path.starts_with("/invoke/") && req.method() == http::verb::post) {
            std::string command(path.substr(8));
            if (!is_command_name(command) || !m_core->dispatcher.knows(command))
                return refuse(http::status::not_found, "Unknown command: " + command);
            set_idle(false);
            return read_body(std::move(command));
        }
        if (path == "/events" && req.method() == http::verb::get) {
            set_idle(false);
            return start_events();
        }
        if (req.method() == http::verb::get || req.method() == http::verb::head) return serve_asset(path);
        refuse(http::status::not_found, "Not found");
    }

    bool body_pending() const { return !m_head->is_done(); }

    // Answers and ends the connection when the request's body was not read.
    void refuse(http::status status, std::string_view text) {
        unsigned version = m_head && m_head->is_header_done() ? m_head->get().version() : 11;
        auto res = text_answer(status, text, version);
        bool keep = m_head && m_head->is_header_done() && m_head->get().keep_alive() && !body_pending() &&
                    m_head->get().method() != http::verb::head;
        res.keep_alive(keep);
        send(std::move(res));
    }

    void serve_asset(std::string_view path) {
        std::string name = path == "/" ? "index.html" : std::string(path.substr(1));
        for (const auto& file : m_core->assets) {
            if (file.name != name) continue;
            const auto& req = m_head->get();
            auto fill = [&](auto& res) {
                res.set(http::field::content_type, content_type_for(name));
                res.set(http::field::cache_control, "no-store");
                res.set("Content-Security-Policy",
                        "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
                        "style-src 'self' 'unsafe-inline'; connect-src 'self'");
                res.keep_alive(req.keep_alive() && !body_pending());
            };
            if (req.method() == http::verb::head) {
                http::response<http::empty_body> res(http::status::ok, req.version());
                fill(res);
                res.content_length(file.bytes.size());
                return send(std::move(res));
            }
            http::response<http::span_body<const char>> res(http::status::ok, req.version());
            fill(res);
            res.body() = {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
            res.prepare_payload();
            return send(std::move(res));
        }
        refuse(http::status::not_found, "Not found");
    }

    void read_body(std::string command) {
        const auto& req = m_head->get();
        if (auto length = m_head->content_length(); length && *length > k_body_limit)
            return refuse(http::status::payload_too_large, "The request body is larger than 1 MiB.");
        if (req[http::field::expect] == "100-continue") {
            auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
            m_stream.expires_after(k_write_deadline);
            return http::async_write(m_stream, *go_on,
                                     [self = shared_from_this(), go_on, command = std::move(command)](
                                         beast::error_code ec, std::size_t) mutable {
                                         if (ec) return self->close();
                                         self->m_head->get().erase(http::field::expect);
                                         self->read_body(std::move(command));
                                     });
        }
        m_body.emplace(std::move(*m_head));
        m_head.reset();
        m_body->body_limit(k_body_limit);
        m_stream.expires_after(k_body_deadline);
        http::async_read(m_stream, m_buffer, *m_body,
                         [self = shared_from_this(), command = std::move(command)](beast::error_code ec, std::size_t) {
                             self->on_body(command, ec);
                         });
    }

    void on_body(const std::string& command, beast::error_code ec) {
        if (m_closed) return;
        auto request = m_body->release();
        m_body.reset();
        if (ec == http::error::body_limit) {
            auto res = text_answer(http::status::payload_too_large, "The request body is larger than 1 MiB.",
                                   request.version());
            res.keep_alive(false);
            return send(std::move(res));
        }
        if (ec) return close();
        auto args = parse_args(command, request.body());
        request.body() = std::string();
        if (!args) {
            auto res = text_answer(http::status::bad_request, args.error(), request.version());
            res.keep_alive(request.keep_alive());
            return send(std::move(res));
        }
        // No deadline while the command runs; the answer sets its own.
        m_stream.expires_never();
        unsigned version = request.version();
        bool keep = request.keep_alive();
        m_core->dispatcher.dispatch(
            command, std::move(*args), [self = shared_from_this(), version, keep](Result<Answer> answer) {
                // On the executor's thread: the answer's text is made here, away from the I/O thread.
                if (!answer) {
                    auto res = text_answer(http::status::bad_request, answer.error(), version);
                    res.keep_alive(keep);
                    return self->answer(std::move(res));
                }
                if (auto* stream = std::get_if<ByteStream>(&*answer))
                    return self->stream_answer(std::move(*stream), version, keep);
                if (auto* bytes = std::get_if<Bytes>(&*answer)) {
                    http::response<http::vector_body<std::uint8_t>> res(http::status::ok, version);
                    res.set(http::field::content_type, "application/octet-stream");
                    res.body() = std::move(*bytes);
                    res.keep_alive(keep);
                    res.prepare_payload();
                    return self->answer(std::move(res));
                }
                http::response<http::string_body> res(http::status::ok, version);
                res.set(http::field::content_type, "application/json");
                res.body() = std::get<Json>(*answer).dump(-1, ' ', false, Json::error_handler_t::replace);
                res.keep_alive(keep);
                res.prepare_payload();
                self->answer(std::move(res));
            });
    }

    // Sends a byte stream as it is made, from the command's thread: the I/O thread writes each piece
    // while this one waits, so no piece is copied and none waits in memory for a slow reader. The
    // head goes out with the first piece, so a failure before it is an ordinary error answer; one
    // after it can only close the connection, which the page sees as a failed request.
    void stream_answer(ByteStream stream, unsigned version, bool keep) {
        struct Progress {
            std::mutex mutex;
            std::condition_variable done;
            bool writing = false;
            bool failed = false;
        };
        auto progress = std::make_shared<Progress>();
        bool head_sent = false;
        auto write = [&](std::shared_ptr<const void> owner, asio::const_buffer piece) -> Status {
            {
                std::lock_guard lock(progress->mutex);
                progress->writing = true;
            }
            bool posted = m_core->post([self = shared_from_this(), progress, owner, piece] {
                auto finish = [progress](bool ok) {
                    std::lock_guard lock(progress->mutex);
                    progress->writing = false;
                    progress->failed = progress->failed || !ok;
                    progress->done.notify_all();
                };
                if (self->m_closed) return finish(false);
                self->m_stream.expires_after(k_write_deadline);
                asio::async_write(self->m_stream, piece, [self, finish, owner](beast::error_code ec, std::size_t) {
                    if (ec) self->close();
                    finish(!ec);
                });
            });
            std::unique_lock lock(progress->mutex);
            if (!posted) progress->writing = false;
            progress->done.wait(lock, [&] { return !progress->writing; });
            if (!posted || progress->failed) return fail("The page stopped reading the answer.");
            return {};
        };
        auto send_head = [&]() -> Status {
            auto head = std::make_shared<std::string>();
            http::response<http::empty_body> res(http::status::ok, version);
            res.set(http::field::content_type, "application/octet-stream");
            res.content_length(stream.size);
            res.keep_alive(keep);
            std::ostringstream text;
            text << res.base();
            *head = text.str();
            head_sent = true;
            return write(head, asio::buffer(*head));
        };
        Status produced = stream.produce([&](std::span<const std::uint8_t> piece) -> Status {
            if (!head_sent) TRY(send_head());
            if (piece.empty()) return {};
            return write(nullptr, asio::buffer(piece.data(), piece.size()));
        });
        if (produced && !head_sent) produced = send_head();
        if (!produced && !head_sent) {
            auto res = text_answer(http::status::bad_request, produced.error(), version);
            res.keep_alive(keep);
            return answer(std::move(res));
        }
        m_core->post([self = shared_from_this(), ok = bool(produced), keep] {
            if (self->m_closed) return;
            if (!ok || !keep) return self->close();
            self->wait_for_request(false);
        });
    }

    template <class Body>
    void answer(http::response<Body> res) {
        m_core->post([self = shared_from_this(), res = std::move(res)]() mutable { self->send(std::move(res)); });
    }

    template <class Body>
    void send(http::response<Body> res) {
        if (m_closed) return;
        auto message = std::make_shared<http::response<Body>>(std::move(res));
        m_stream.expires_after(k_write_deadline);
        http::async_write(m_stream, *message, [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
            if (ec || message->need_eof()) return self->close();
            self->wait_for_request(false);
        });
    }

    // ---- event stream

    void start_events() {
        const auto& req = m_head->get();
        m_queue = std::make_shared<BridgeEvents::Subscribers::Queue>();
        std::weak_ptr<Session> weak = weak_from_this();
        m_queue->wake = [core = m_core, weak] {
            core->post([weak] {
                if (auto self = weak.lock()) self->pump();
            });
        };
        {
            std::lock_guard lock(m_core->subscribers->mutex);
            m_core->subscribers->queues.push_back(m_queue);
        }
        m_stream.expires_never();
        // Chunked, as the stream has no end; the first chunk tells the page it is subscribed.
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n";
        if (req.version() < 11)
            head = "HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n";
        head += req.version() < 11 ? "\r\n" : "Transfer-Encoding: chunked\r\n\r\n";
        m_chunked = req.version() >= 11;
        m_head.reset();
        write_stream(std::move(head), ": keep-alive\n\n");
        // Reading on tells us at once when the page goes away; anything it sends is dropped.
        drain_input();
    }

    void drain_input() {
        m_stream.socket().async_read_some(asio::buffer(m_discard),
                                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                              if (ec) return self->close();
                                              self->drain_input();
                                          });
    }

    void pump() {
        if (m_closed || m_writing) return;
        std::string batch;
        bool overflowed = false;
        {
            std::lock_guard lock(m_core->subscribers->mutex);
            m_queue->wake_pending = false;
            overflowed = m_queue->overflowed;
            for (auto& m : m_queue->messages) batch += m;
            m_queue->messages.clear();
            m_queue->bytes = 0;
        }
        if (overflowed) return close();
        if (!batch.empty()) write_stream("", batch);
    }

    void write_stream(std::string prefix, std::string_view data) {
        m_writing = true;
        auto out = std::make_shared<std::string>(std::move(prefix));
        if (m_chunked) {
            char size[20];
            std::snprintf(size, sizeof size, "%zx\r\n", data.size());
            *out += size;
            *out += data;
            *out += "\r\n";
        } else {
            *out += data;
        }
        asio::async_write(m_stream.socket(), asio::buffer(*out),
                          [self = shared_from_this(), out](beast::error_code ec, std::size_t) {
                              self->m_writing = false;
                              if (ec) return self->close();
                              self->pump();
                              self->schedule_keep_alive();
                          });
    }

    void schedule_keep_alive() {
        if (m_closed || m_writing) return;
        m_timer.expires_after(k_stream_keep_alive);
        m_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->m_closed || self->m_writing) return;
            self->write_stream("", ": keep-alive\n\n");
        });
    }

    std::shared_ptr<Core> m_core;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::empty_body>> m_head;
    std::optional<http::request_parser<http::string_body>> m_body;
    asio::steady_timer m_timer;
    std::shared_ptr<BridgeEvents::Subscribers::Queue> m_queue;
    std::array<char, 512> m_discard{};
    Clock::time_point m_idle_since{};
    bool m_idle = false;
    bool m_closed = false;
    bool m_writing = false;
    bool m_chunked = true;
};

void Core::accept(const std::shared_ptr<Core>& self) {
    acceptor.async_accept([self](beast::error_code ec, tcp::socket socket) {
        if (self->closing) return;
        if (ec) {
            // Out of descriptors, or the like: try again shortly rather than spin.
            self->accept_retry.expires_after(std::chrono::milliseconds(50));
            self->accept_retry.async_wait([self](beast::error_code wait_ec) {
                if (!wait_ec) self->accept(self);
            });
            return;
        }
        if (platform::keep_from_child_processes(static_cast<std::intptr_t>(socket.native_handle()))) {
            // Answers go out as several writes; with Nagle's algorithm each later write waits for
            // the client's delayed ACK, adding tens of milliseconds to every command.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            self->make_room();
            auto session = std::make_shared<Session>(self, std::move(socket));
            self->sessions.push_back(session);
            session->start();
        }
        self->accept(self);
    });
}

void Core::make_room() {
    sessions.remove_if([](const std::weak_ptr<Session>& s) { return s.expired(); });
    if (idle < k_idle_connections) return;
    std::shared_ptr<Session> oldest;
    for (auto& weak : sessions) {
        auto s = weak.lock();
        if (s && s->idle() && (!oldest || s->idle_since() < oldest->idle_since())) oldest = s;
    }
    if (oldest) oldest->close();
}

void Core::close_all() {
    closing = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
    for (auto& weak : sessions)
        if (auto s = weak.lock()) s->close();
    sessions.clear();
}

}  // namespace

struct Bridge::Impl {
    std::shared_ptr<Core> core;
    int port = 0;
    std::thread thread;
    bool stopped = false;
};

Bridge::Bridge(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Bridge::~Bridge() { stop(); }

Result<std::unique_ptr<Bridge>> Bridge::start(Dispatcher& dispatcher, BridgeEvents& events,
                                              std::span<const EmbeddedFile> assets, std::uint16_t port) {
    auto impl = std::make_unique<Impl>();
    impl->core = std::make_shared<Core>(dispatcher, events.subscribers(), assets);
    Core& core = *impl->core;
    TRY_ASSIGN(auto random, platform::secure_random(32));
    core.token = hex_lower(random);

    auto refused = [port] {
        return port == 0 ? fail(texts::tr("Could not open a port on 127.0.0.1."))
                         : fail(texts::tr("Could not listen on 127.0.0.1:{port} (is it in use?).", {{"port", port}}));
    };
    beast::error_code ec;
    core.acceptor.open(tcp::v4(), ec);
    if (ec || !platform::keep_from_child_processes(static_cast<std::intptr_t>(core.acceptor.native_handle())))
        return refused();
#ifndef _WIN32
    // Lets a fixed port be taken again at once after a restart; on Windows the same option would
    // let another program take the port from under us.
    core.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    core.acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) return refused();
    // A page opens several connections at once; a short queue would reset some of them.
    core.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return refused();
    impl->port = core.acceptor.local_endpoint(ec).port();
    if (ec) return refused();
    core.host = "127.0.0.1:" + std::to_string(impl->port);
    core.origin = "http://" + core.host;

    core.accept(impl->core);
    impl->thread = std::thread([core = impl->core] {
        // A handler that throws (out of memory) must not take the bridge down with it.
        for (;;) {
            try {
                core->io.run();
                return;
            } catch (...) {}
        }
    });
    return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

std::uint16_t Bridge::port() const { return static_cast<std::uint16_t>(m_impl->port); }

std::string Bridge::page_url() const {
    return "http://127.0.0.1:" + std::to_string(m_impl->port) + "/index.html#token=" + m_impl->core->token;
}

void Bridge::stop() {
    if (!m_impl || m_impl->stopped) return;
    m_impl->stopped = true;
    auto core = m_impl->core;
    // Closing every socket ends every pending operation; the I/O thread then runs out of work.
    // Answers still coming from the executors are dropped from here on.
    core->begin_stop();
    asio::post(core->io, [core] { core->close_all(); });
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

}  // namespace quarn::app
