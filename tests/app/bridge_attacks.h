// Hostile local clients of a served launcher (`quarn-launcher --serve` in its own process), for the
// bridge's tests and its benchmark: each attack reports what the bridge did, while a probe keeps
// asking for get_state the way the page does.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "platform/process.h"
#include "support/process_memory.h"

namespace quarn::bridgeattack {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A launcher serving its page on a free port, with a data folder of its own.
class Served {
public:
    // Starts the launcher with port 0, then reads its output until the address line is whole and
    // takes the port and token from it. On failure it returns null and puts the reason in `error`.
    static std::unique_ptr<Served> start(const std::filesystem::path& binary, const std::filesystem::path& data_home,
                                         std::string& error) {
        platform::ProcessOptions options;
        options.program = binary;
        options.arguments = {"--serve", "--port", "0"};
        options.pipe_output = true;
        options.environment_changes = {
            {"XDG_DATA_HOME", data_home.string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
        auto spawned = platform::Process::spawn(options);
        if (!spawned) {
            error = spawned.error();
            return nullptr;
        }
        // Owned from here on, so each early return below goes through the destructor, which ends a
        // launcher that still runs.
        std::unique_ptr<Served> served(new Served(std::move(*spawned)));
        std::string text;
        char buffer[4096];
        // Until the token marker arrives the inner find gives npos, and a search from npos finds
        // nothing. The loop therefore ends only when a newline follows the marker, so a token
        // split over two reads is not taken half.
        while (text.find('\n', text.find("#token=")) == std::string::npos) {
            auto n = served->m_out.read(buffer, sizeof buffer);
            if (!n || *n == 0) {
                error = "the launcher ended before printing its address: " + text;
                return nullptr;
            }
            text.append(buffer, *n);
        }
        auto at = text.find("http://127.0.0.1:");
        auto token_at = text.find("/index.html#token=");
        if (at == std::string::npos || token_at == std::string::npos) {
            error = "no address in: " + text;
            return nullptr;
        }
        // 17 is the length of the text before the port and, below, 18 that of the text before the
        // token. With at = 0 and token_at = 22 the port is the five characters from 17 to 21.
        served->port = static_cast<std::uint16_t>(std::stoi(text.substr(at + 17, token_at - at - 17)));
        // The line ends in CR LF on Windows.
        served->token = text.substr(token_at + 18, text.find_first_of(" \r\n", token_at) - token_at - 18);
        return served;
    }

    // Asks a launcher that still runs to end and waits for it, so the process does not outlive
    // this object and keep using the data folder its caller made.
    ~Served() {
        if (alive()) {
#ifdef _WIN32
            // Its stop there is Ctrl+C on its console, which Wine does not pass on from outside.
            ignore_failure(m_process.kill());
#else
            ::kill(static_cast<pid_t>(m_process.id()), SIGTERM);
#endif
            (void)m_process.wait();
        }
    }

    // Only a successful query that finds no exit status means running; a failed query counts as
    // gone.
    bool alive() {
        auto status = m_process.try_wait();
        return status && !status->has_value();
    }
    std::int64_t pid() const { return m_process.id(); }

    // Resident memory in KiB, 0 once the process is gone.
    long rss_kib() const { return testsupport::resident_kib(m_process.id()); }

    std::uint16_t port = 0;
    std::string token;

private:
    // Members are initialised in the order they are declared, so m_process must stay ahead of
    // m_out, which takes its pipe from it.
    explicit Served(platform::Process process) : m_process(std::move(process)), m_out(m_process.take_stdout()) {}
    platform::Process m_process;
    platform::Pipe m_out;
};

inline std::string host_of(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The result of one exchange. Read `status` and `body` only when `answered` is true, and `failure`
// only when it is false; `took` is filled in either way.
struct Reply {
    bool answered = false;  // a whole response arrived before the deadline
    int status = 0;
    std::string body;
    std::string failure;  // why there is no answer
    std::chrono::microseconds took{};
};

// Sends raw bytes on a fresh connection and reads one response, all within `deadline`.
inline Reply exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds deadline) {
    // The handlers below run inside io.run() on the calling thread, so they can use these locals
    // by reference without a lock. run() returns when no operation is left pending.
    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Beast's default limit for a response body is lower; a larger answer would end in a read
    // error.
    parser.body_limit(64 * 1024 * 1024);
    Reply reply;
    auto began = std::chrono::steady_clock::now();
    // Set once and not renewed by later steps, so connecting, writing and reading share this one
    // deadline.
    stream.expires_after(deadline);
    stream.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), [&](beast::error_code ec) {
        if (ec) {
            reply.failure = "connect: " + ec.message();
            return;
        }
        // The buffer only points at `request`, which the caller's string keeps alive because this
        // function returns after the context has finished.
        asio::async_write(stream, asio::buffer(request), [&](beast::error_code wec, std::size_t) {
            // A refused request may be answered and closed before all of it was sent: read anyway.
            http::async_read(stream, buffer, parser, [&](beast::error_code rec, std::size_t) {
                // A write error is put in front, since it may explain why the read failed. By
                // itself it does not fail the exchange.
                if (rec) {
                    reply.failure = (wec ? "write: " + wec.message() + "; " : std::string()) + "read: " + rec.message();
                    return;
                }
                reply.answered = true;
                reply.status = static_cast<int>(parser.get().result_int());
                reply.body = parser.get().body();
            });
        });
    });
    // An exception from a handler comes out of run(). It has to stop here, because flood calls
    // this function on plain threads, where an escaping exception would end the whole test
    // program.
    try {
        io.run();
    } catch (const std::exception& e) {
        // Beast refuses some malformed answers by throwing.
        reply.answered = false;
        reply.failure = std::string("unreadable answer: ") + e.what();
    }
    reply.took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    return reply;
}

// Builds the whole request as bytes, with the length taken from `body`. The blank line that ends
// the head follows `extra_headers` directly, so each line in that argument must bring its own CR
// LF.
inline std::string post(std::uint16_t port, const std::string& path, const std::string& token, const std::string& body,
                        const std::string& extra_headers = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: " + host_of(port) + "\r\nX-Quarn-Token: " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra_headers + "\r\n" + body;
}

// One get_state as the page asks for it, on a fresh connection.
inline Reply get_state(const Served& served, std::chrono::milliseconds deadline = 1000ms) {
    return exchange(served.port, post(served.port, "/invoke/get_state", served.token, "{}"), deadline);
}

// Connections opened at once and left to the caller.
struct Sockets {
    // Declared before the sockets so that it is destroyed after them; a socket must not outlive
    // its context.
    asio::io_context io;
    std::vector<tcp::socket> list;

    // Opens `count` connections; false if any could not be opened.
    bool open(std::uint16_t port, std::size_t count) {
        tcp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), port);
        for (std::size_t i = 0; i < count; ++i) {
            tcp::socket s(io);
            beast::error_code ec;
            s.connect(to, ec);
            // Connections opened before the failure stay in `list` and close with this object.
            if (ec) return false;
            list.push_back(std::move(s));
        }
        return true;
    }
    void send_all(const std::string& bytes) {
        for (auto& s : list) {
            beast::error_code ignored;
            // Write errors are dropped because the server may already have closed the connection,
            // which closed_by_server counts later.
            asio::write(s, asio::buffer(bytes), ignored);
        }
    }
    // How many of them the server has closed: a read ends (end of stream or reset) within `wait`.
    std::size_t closed_by_server(std::chrono::milliseconds wait) {
        std::size_t closed = 0;
        std::vector<std::array<char, 4096>> scratch(list.size());
        // Each completed read starts the next one, so data from the server is thrown away and only
        // an error settles a connection. The index is captured by value because the call it
        // belongs to has returned by the time the handler runs.
        std::function<void(std::size_t)> read_on = [&](std::size_t i) {
            list[i].async_read_some(asio::buffer(scratch[i]), [&, i](beast::error_code ec, std::size_t) {
                // Comes from the cancel below, not from the server, so it is not counted.
                if (ec == asio::error::operation_aborted) return;
                if (ec) {
                    ++closed;
                    return;
                }
                read_on(i);
            });
        };
        for (std::size_t i = 0; i < list.size(); ++i) read_on(i);
        // A context that ran out of work stays stopped, and running it again would return at once
        // without this. The run below ends before `wait` is over if every connection closes
        // sooner.
        io.restart();
        io.run_for(wait);
        // Cancels the reads still pending; the poll below then runs their handlers while
        // `scratch`, `closed` and `read_on` exist. Left queued, they would use dead locals the
        // next time the context ran.
        for (auto& s : list) {
            beast::error_code ignored;
            s.cancel(ignored);
        }
        io.restart();
        io.poll();
        return closed;
    }
};

// What an attack saw of the bridge; `held` says whether the bridge did what it should.
struct Outcome {
    bool held = false;
    std::string detail;
};

// Runs while an attack is in place: the caller probes the launcher here.
using During = std::function<void()>;

// One attack and its check. `run` has to call `during` while its load is in place, since the
// caller probes the launcher there. The name becomes part of a GoogleTest name, so it may hold
// only letters, digits and underscores.
struct Attack {
    const char* name;
    std::function<Outcome(Served&, const During&)> run;
};

// Two levels give {"settings":[[]]}. The brackets balance, so the text is well-formed JSON at
// whatever depth is asked for.
inline std::string nested_settings(std::size_t levels) {
    return "{\"settings\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// Checks the shape only and parses nothing: escapes are not looked at. The size test keeps a lone
// quote from passing as both the opening and the closing one.
inline bool is_json_string(const std::string& body) {
    // A JSON string as the bridge writes it: quoted, with no raw control bytes.
    if (body.size() < 2 || body.front() != '"' || body.back() != '"') return false;
    // Read as unsigned, because where char is signed the bytes of non-ASCII UTF-8 are negative and
    // would pass for control bytes.
    for (unsigned char ch : body)
        if (ch < 0x20) return false;
    return true;
}

inline std::string describe(const Reply& r) {
    if (!r.answered) return "no answer (" + r.failure + ")";
    // Cut to 200 bytes so that a long body does not swamp the test's message.
    return std::to_string(r.status) + " " + r.body.substr(0, 200);
}

// The same request on `parallel` connections at once, while `during` runs.
inline std::vector<Reply> flood(const Served& served, const std::string& request, std::size_t parallel,
                                const During& during) {
    // Sized before the threads start and not resized afterwards, so each thread writes its own
    // element without a lock.
    std::vector<Reply> replies(parallel);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < parallel; ++i)
        threads.emplace_back([&, i] { replies[i] = exchange(served.port, request, 20s); });
    // Runs on the calling thread while the others send. It must not throw: the threads would be
    // destroyed unjoined, which ends the program.
    during();
    for (auto& t : threads) t.join();
    return replies;
}

// The attacks in the order they run. Their functions capture nothing and take the port and token
// from the launcher passed in, so each can be run against a fresh one. They differ in what counts
// as holding: some demand an exact status, others also accept a connection closed without an
// answer.
inline std::vector<Attack> attacks() {
    return {
        {"NestedArguments",
         [](Served& s, const During& during) {
             auto replies =
                 flood(s, post(s.port, "/invoke/save_settings", s.token, nested_settings(200'000)), 4, during);
             // Each of the four must get a 400 that names the depth limit. A missing answer fails
             // too, since a parser that recursed 200,000 levels could exhaust its stack instead of
             // replying.
             for (auto& r : replies)
                 if (!r.answered || r.status != 400 || !is_json_string(r.body) ||
                     r.body.find("nested deeper than") == std::string::npos)
                     return Outcome{false, describe(r)};
             return Outcome{true, describe(replies[0])};
         }},
        {"BodyOverTheCap",
         [](Served& s, const During& during) {
             // The length alone is refused, before any of the body is read.
             std::string head = "POST /invoke/get_state HTTP/1.1\r\nHost: " + host_of(s.port) +
                                "\r\nX-Quarn-Token: " + s.token +
                                "\r\nContent-Type: application/json\r\nContent-Length: 104857600\r\n\r\n{";
             // Only one byte of the announced 104,857,600 is sent. A bridge that waited for the
             // rest would leave the exchange to run into its 20 s deadline, which counts as no
             // answer.
             auto replies = flood(s, head, 4, during);
             for (auto& r : replies)
                 if (!r.answered || r.status != 413 || !is_json_string(r.body)) return Outcome{false, describe(r)};
             return Outcome{true, describe(replies[0])};
         }},
        {"CrossOriginBodyIsNotRead",
         [](Served& s, const During& during) {
             // Any web page may post text/plain here. Its request is refused on the head, and its
             // body (100 MB announced) is neither waited for nor taken for a request of its own.
             std::string inner = "GET /index.html HTTP/1.1\r\nHost: " + host_of(s.port) + "\r\n\r\n";
             // The inner request sits where the announced body begins. A bridge that refused the
             // head and went on parsing the same connection would take it for a second request and
             // answer that as well.
             std::string request = "POST /invoke/get_state HTTP/1.1\r\nHost: " + host_of(s.port) +
                                   "\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\n"
                                   "Content-Length: 104857600\r\n\r\n" +
                                   inner;
             asio::io_context io;
             beast::tcp_stream stream(io);
             beast::error_code ec;
             // The blocking calls go to the plain socket, because the stream's timeout covers only
             // asynchronous operations.
             stream.socket().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), s.port), ec);
             if (ec) return Outcome{false, "could not connect"};
             asio::write(stream.socket(), asio::buffer(request), ec);
             during();
             std::string seen;
             std::array<char, 4096> chunk;
             bool ended = false;
             std::function<void()> read_on = [&] {
                 stream.async_read_some(asio::buffer(chunk), [&](beast::error_code rec, std::size_t n) {
                     seen.append(chunk.data(), n);
                     if (rec) {
                         // A timeout means the server left the connection open for the whole 3 s.
                         // Other errors, such as end of stream or a reset, count as closed.
                         ended = rec != beast::error::timeout;
                         return;
                     }
                     read_on();
                 });
             };
             // One deadline for the entire chain of reads; it is not renewed per read, so a
             // trickle of data cannot stretch it.
             stream.expires_after(3s);
             read_on();
             io.run();
             bool refused = seen.starts_with("HTTP/1.1 403");
             // Starting at 1 skips the status line at position 0, so a hit means a second response
             // was sent.
             bool second = seen.find("HTTP/1.1", 1) != std::string::npos;
             return Outcome{refused && !second && ended,
                            (ended ? "closed after: " : "still open after: ") + seen.substr(0, 300)};
         }},
        {"MegabyteRequestLine",
         [](Served& s, const During& during) {
             std::string request =
                 "GET /" + std::string(1024 * 1024, 'a') + " HTTP/1.1\r\nHost: " + host_of(s.port) + "\r\n\r\n";
             auto replies = flood(s, request, 8, during);
             // No answer is accepted here, because the bridge may close the connection while the
             // long line is still being sent. Only a status below 400 fails, as it would mean the
             // request was served.
             for (auto& r : replies)
                 if (r.answered && r.status < 400) return Outcome{false, describe(r)};
             return Outcome{true, describe(replies[0])};
         }},
        {"TenThousandHeaders",
         [](Served& s, const During& during) {
             std::string request = "GET /index.html HTTP/1.1\r\nHost: " + host_of(s.port) + "\r\n";
             // Every line is well formed, so only their number and total size, 178,890 bytes for
             // these lines, give grounds for refusal.
             for (int i = 0; i < 10'000; ++i) request += "X-Filler-" + std::to_string(i) + ": x\r\n";
             request += "\r\n";
             auto replies = flood(s, request, 8, during);
             for (auto& r : replies)
                 if (r.answered && r.status < 400) return Outcome{false, describe(r)};
             return Outcome{true, describe(replies[0])};
         }},
        {"SlowAndIdleConnections",
         [](Served& s, const During& during) {
             // 64 send a header line every 2 s and never finish; 64 send nothing at all.
             Sockets slow, idle;
             if (!slow.open(s.port, 64) || !idle.open(s.port, 64)) return Outcome{false, "could not connect"};
             slow.send_all("GET /index.html HTTP/1.1\r\n");
             std::atomic<bool> stop{false};
             std::thread trickle([&] {
                 for (int round = 0; !stop; ++round) {
                     // The 2 s pause is split into 20 naps of 100 ms, so the join below waits for
                     // about one nap instead of a full pause.
                     for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(100ms);
                     if (!stop) slow.send_all("X-Slow-" + std::to_string(round) + ": x\r\n");
                 }
             });
             during();
             // Every one of them is closed once its time for a request head has run out.
             std::size_t idle_closed = idle.closed_by_server(8s);
             stop = true;
             // Joined before the slow sockets are read, so that two threads do not use them at
             // once.
             trickle.join();
             std::size_t slow_closed = slow.closed_by_server(2s);
             std::string detail = "closed by the server: " + std::to_string(slow_closed) + " of 64 slow, " +
                                  std::to_string(idle_closed) + " of 64 idle";
             return Outcome{slow_closed == 64 && idle_closed == 64, detail};
         }},
        {"ListenersThatNeverRead",
         [](Served& s, const During& during) {
             Sockets listeners;
             if (!listeners.open(s.port, 64)) return Outcome{false, "could not connect"};
             listeners.send_all("GET /events HTTP/1.1\r\nHost: " + host_of(s.port) + "\r\nX-Quarn-Token: " + s.token +
                                "\r\n\r\n");
             during();
             // Nothing is judged here: the verdict comes from the probes in `during` and from the
             // caller's checks afterwards. The streams stay open until `listeners` goes out of
             // scope.
             return Outcome{true, "64 event streams open and unread"};
         }},
        {"BurstOfConnections",
         [](Served& s, const During& during) {
             // 200 connections at once, each asking for the page.
             constexpr std::size_t k_count = 200;
             asio::io_context io;
             // Held by pointer so that a stream stays where it is when the vector grows, since
             // pending operations refer to it. The buffers and responses are sized in full
             // beforehand for the same reason.
             std::vector<std::unique_ptr<beast::tcp_stream>> streams;
             std::vector<beast::flat_buffer> buffers(k_count);
             std::vector<http::response<http::string_body>> responses(k_count);
             std::string request = "GET /index.html HTTP/1.1\r\nHost: " + host_of(s.port) + "\r\n\r\n";
             std::size_t ok = 0;
             std::string first_failure;
             tcp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), s.port);
             for (std::size_t i = 0; i < k_count; ++i) {
                 streams.push_back(std::make_unique<beast::tcp_stream>(io));
                 auto& stream = *streams.back();
                 stream.expires_after(20s);
                 stream.async_connect(to, [&, i](beast::error_code ec) {
                     // Copied into the later handlers, because this local is gone once the connect
                     // handler returns. Only the first failure is kept.
                     auto fail = [&](const char* step, beast::error_code e) {
                         if (first_failure.empty()) first_failure = std::string(step) + ": " + e.message();
                     };
                     if (ec) return fail("connect", ec);
                     asio::async_write(*streams[i], asio::buffer(request),
                                       [&, i, fail](beast::error_code wec, std::size_t) {
                                           if (wec) return fail("write", wec);
                                           http::async_read(*streams[i], buffers[i], responses[i],
                                                            [&, i, fail](beast::error_code rec, std::size_t) {
                                                                if (rec) return fail("read", rec);
                                                                if (responses[i].result_int() == 200) ++ok;
                                                            });
                                       });
                 });
             }
             // The loop above only started the connects; their handlers run from here on, when
             // `streams` is complete. Until the join this one thread alone touches `ok` and
             // `first_failure`, so they need no lock.
             std::thread runner([&] { io.run(); });
             during();
             runner.join();
             return Outcome{ok == k_count, std::to_string(ok) + " of 200 served" +
                                               (first_failure.empty() ? "" : "; first failure " + first_failure)};
         }},
        {"InvalidUtf8Body",
         [](Served& s, const During& during) {
             // The bytes FF and FE cannot occur in UTF-8, while the JSON around them is well
             // formed, so the encoding is the only thing wrong with the text.
             auto replies =
                 flood(s, post(s.port, "/invoke/save_settings", s.token, "{\"settings\":\"\xff\xfe\"}"), 4, during);
             for (auto& r : replies)
                 if (!r.answered || r.status != 400 || !is_json_string(r.body)) return Outcome{false, describe(r)};
             return Outcome{true, describe(replies[0])};
         }},
    };
}

}  // namespace quarn::bridgeattack
