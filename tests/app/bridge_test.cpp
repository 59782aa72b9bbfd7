// The loopback bridge over real HTTP: refusals before any handler, answers, events and assets.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include "app/app_env.h"
#include "app/bridge.h"
#include "app/bridge_attacks.h"
#include "app/dispatcher.h"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;

using apptest::FreshDataHome;

// Nine bytes with no terminating zero, so the length comes from the span; the asset test expects
// exactly "<p>hi</p>" back.
constexpr std::uint8_t k_page[] = {'<', 'p', '>', 'h', 'i', '<', '/', 'p', '>'};
// The name has no leading slash, yet it is requested as "/index.html". The span points into
// k_page, and both have static storage, so they outlive each bridge started on them.
const EmbeddedFile k_assets[] = {{"index.html", std::span<const std::uint8_t>(k_page)}};

// A bridge over a table of our own, whose handlers count every run.
struct BridgeRig {
    // Member order matters: destruction runs from the bottom up, so the bridge goes first, then
    // the dispatcher it was started with, then the state, events and host the dispatcher was
    // given.
    FreshDataHome home;
    AppState state;
    BridgeEvents events;
    apptest::ScriptedHost host;
    // Atomic because handlers run on another thread than the test that reads the count. Zero after
    // a request shows that no counting handler ran.
    std::atomic<int> runs{0};
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<Bridge> bridge;
    std::string token;

    explicit BridgeRig(std::vector<Command> table = {}) {
        if (table.empty()) table = counting_table();
        dispatcher = std::make_unique<Dispatcher>(state, events, host, std::move(table));
        auto started = Bridge::start(*dispatcher, events, k_assets, 0);
        if (!started) ADD_FAILURE() << started.error();
        bridge = std::move(*started);
        auto url = bridge->page_url();
        auto at = url.find("#token=");
        if (at == std::string::npos) ADD_FAILURE() << url;
        token = url.substr(at + 7);
    }
    ~BridgeRig() {
        if (bridge) bridge->stop();
    }

    // The handlers capture `this`, so the table must not be used after its Rig is gone. Each one
    // counts itself first, which lets a test tell a handler's own refusal from one made by the
    // bridge.
    std::vector<Command> counting_table() {
        return {
            {"count", Kind::Sync,
             [this](Call& c) -> Result<Answer> {
                 // The new count is taken once into a local, so the answer reports this run's
                 // number even if another run follows at once.
                 int n = ++runs;
                 auto x = c.value_arg("x");
                 // A missing "x" is echoed as null: the body {} on a second call answers runs 2
                 // and echo null.
                 return Answer(Json{{"runs", n}, {"echo", x ? x->get() : Json()}});
             }},
            {"refuse", Kind::Sync,
             [this](Call&) -> Result<Answer> {
                 ++runs;
                 return fail("Close the game first.");
             }},
            {"bytes", Kind::Async,
             [this](Call&) -> Result<Answer> {
                 ++runs;
                 // Zeros, 255 and a newline are the values that text handling would cut short,
                 // re-encode or translate.
                 return Answer(Bytes{0, 1, 2, 0, 255, '\n'});
             }},
            {"emit_later", Kind::Async,
             [this](Call& c) -> Result<Answer> {
                 ++runs;
                 // The worker holds `c` by reference, which is valid only because the handler
                 // joins it before returning. The join also means the event is emitted before the
                 // command answers.
                 std::thread worker([&c] {
                     c.events.emit("prepare-progress",
                                   Json{{"done", 1}, {"total", 2}, {"file", "é.rcf"}, {"phase", "copy"}});
                 });
                 worker.join();
                 return Answer(Json(nullptr));
             }},
        };
    }

    std::string host_header() const { return "127.0.0.1:" + std::to_string(bridge->port()); }
    httplib::Client client() const {
        httplib::Client cli("127.0.0.1", bridge->port());
        // A bridge that hangs makes the request fail after 20 seconds of silence instead of
        // blocking the test run.
        cli.set_read_timeout(20, 0);
        return cli;
    }
    httplib::Headers auth() const { return {{"X-Quarn-Token", token}}; }
};

TEST(Bridge, ListensOnLoopbackWithALongRandomToken) {
    BridgeRig a, b;
    EXPECT_GE(a.token.size(), 32u) << "at least 128 bits as hex";
    EXPECT_NE(a.token, b.token);
    EXPECT_NE(a.bridge->port(), 0);
    EXPECT_EQ(a.bridge->page_url(),
              "http://127.0.0.1:" + std::to_string(a.bridge->port()) + "/index.html#token=" + a.token);
}

TEST(Bridge, RightTokenRunsTheCommandWithItsArguments) {
    BridgeRig rig;
    auto cli = rig.client();
    auto res = cli.Post("/invoke/count", rig.auth(), R"({"x":"ä \"q\""})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(res->get_header_value("Content-Type").starts_with("application/json"));
    EXPECT_EQ(Json::parse(res->body), Json::parse(R"({"runs":1,"echo":"ä \"q\""})"));
    // Same page origin is allowed.
    auto with_origin = rig.auth();
    with_origin.emplace("Origin", "http://" + rig.host_header());
    res = cli.Post("/invoke/count", with_origin, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(rig.runs.load(), 2);
}

// When `token` is true, bad_token is ignored. When it is false and bad_token is null, no token
// header is sent at all, which differs from an empty string: that sends the header with an empty
// value.
struct RefusalRow {
    const char* label;
    bool token;             // send the right token
    const char* bad_token;  // or this one; "UPPER", "SHORT", "LONG" derive it from the right one
    const char* host;       // "" keeps the client's own Host; "{port}" is replaced
    const char* origin;     // nullptr sends none
};

class BridgeRefusal : public ::testing::TestWithParam<RefusalRow> {};

std::string fill_port(std::string text, std::uint16_t port) {
    auto at = text.find("{port}");
    if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
    return text;
}

TEST_P(BridgeRefusal, IsForbiddenBeforeAnyHandler) {
    const auto& row = GetParam();
    BridgeRig rig;
    httplib::Headers headers;
    if (row.token) {
        headers.emplace("X-Quarn-Token", rig.token);
    } else if (row.bad_token && std::string(row.bad_token) == "UPPER") {
        std::string upper = rig.token;
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        headers.emplace("X-Quarn-Token", upper);
    } else if (row.bad_token && std::string(row.bad_token) == "SHORT") {
        headers.emplace("X-Quarn-Token", rig.token.substr(0, rig.token.size() - 1));
    } else if (row.bad_token && std::string(row.bad_token) == "LONG") {
        headers.emplace("X-Quarn-Token", rig.token + "0");
    } else if (row.bad_token) {
        headers.emplace("X-Quarn-Token", row.bad_token);
    }
    if (*row.host) headers.emplace("Host", fill_port(row.host, rig.bridge->port()));
    if (row.origin) headers.emplace("Origin", fill_port(row.origin, rig.bridge->port()));
    auto cli = rig.client();
    for (const char* command : {"/invoke/count", "/invoke/refuse", "/invoke/bytes"}) {
        auto res = cli.Post(command, headers, R"({"x":1})", "application/json");
        ASSERT_TRUE(res) << command;
        EXPECT_EQ(res->status, 403) << command;
    }
    auto events = cli.Get("/events", headers);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, 403);
    EXPECT_EQ(rig.runs.load(), 0);
}

// Each row departs from an accepted request in one respect: token rows keep the right host and
// send no origin, and host or origin rows carry the right token. The labels become test names, so
// they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Requests, BridgeRefusal,
                         ::testing::Values(RefusalRow{"NoToken", false, nullptr, "", nullptr},
                                           RefusalRow{"EmptyToken", false, "", "", nullptr},
                                           RefusalRow{"WrongToken", false, "0123456789abcdef0123456789abcdef", "",
                                                      nullptr},
                                           RefusalRow{"TokenInOtherCase", false, "UPPER", "", nullptr},
                                           RefusalRow{"TokenPrefix", false, "SHORT", "", nullptr},
                                           RefusalRow{"TokenExtended", false, "LONG", "", nullptr},
                                           RefusalRow{"ForeignHost", true, nullptr, "evil.example:{port}", nullptr},
                                           RefusalRow{"LocalhostName", true, nullptr, "localhost:{port}", nullptr},
                                           RefusalRow{"HostWithoutPort", true, nullptr, "127.0.0.1", nullptr},
                                           RefusalRow{"HostOtherPort", true, nullptr, "127.0.0.1:1", nullptr},
                                           RefusalRow{"ForeignOrigin", true, nullptr, "", "http://evil.example"},
                                           RefusalRow{"LocalhostOrigin", true, nullptr, "", "http://localhost:{port}"},
                                           RefusalRow{"HttpsOrigin", true, nullptr, "", "https://127.0.0.1:{port}"},
                                           RefusalRow{"NullOrigin", true, nullptr, "", "null"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Bridge, UnknownCommandIsRefusedByTheBridge) {
    BridgeRig rig;
    auto cli = rig.client();
    for (const char* path : {"/invoke/nope", "/invoke/Count", "/invoke/count_"}) {
        auto res = cli.Post(path, rig.auth(), "{}", "application/json");
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
    EXPECT_EQ(rig.runs.load(), 0);
}

TEST(Bridge, MalformedArgumentsAreRefusedWithoutAHandler) {
    BridgeRig rig;
    auto cli = rig.client();
    for (const char* body : {"{", "[1]", "\"x\"", "3"}) {
        auto res = cli.Post("/invoke/count", rig.auth(), body, "application/json");
        ASSERT_TRUE(res) << body;
        EXPECT_GE(res->status, 400) << body;
        EXPECT_TRUE(Json::parse(res->body).is_string()) << body;
    }
    EXPECT_EQ(rig.runs.load(), 0);
}

TEST(Bridge, ByteCommandAnswersOctetStream) {
    BridgeRig rig;
    auto cli = rig.client();
    auto res = cli.Post("/invoke/bytes", rig.auth(), "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(res->body, std::string("\0\1\2\0\xff\n", 6));
}

// A streamed answer of three 1 MiB pieces, its producer failing before piece `fail_at` when given.
std::vector<Command> streaming_table() {
    return {{"stream", Kind::Async,
             [](Call& c) -> Result<Answer> {
                 const Json* at = c.optional_value_arg("fail_at");
                 int fail_at = at ? at->get<int>() : -1;
                 ByteStream stream;
                 stream.size = 3 << 20;
                 stream.produce = [fail_at](const ByteSink& sink) -> Status {
                     Bytes piece(1 << 20);
                     for (int i = 0; i < 3; ++i) {
                         if (i == fail_at) return fail("The track could not be read.");
                         std::fill(piece.begin(), piece.end(), static_cast<std::uint8_t>('a' + i));
                         TRY(sink(piece));
                     }
                     return {};
                 };
                 return Answer(std::move(stream));
             }},
            {"count", Kind::Sync, [](Call&) -> Result<Answer> { return Answer(Json(1)); }}};
}

TEST(Bridge, StreamedAnswerArrivesWholeOrVisiblyBroken) {
    BridgeRig rig(streaming_table());
    auto cli = rig.client();
    auto whole = cli.Post("/invoke/stream", rig.auth(), "{}", "application/json");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(whole->get_header_value("Content-Length"), std::to_string(3 << 20));
    EXPECT_EQ(whole->body, std::string(1 << 20, 'a') + std::string(1 << 20, 'b') + std::string(1 << 20, 'c'));
    // The kept-alive connection takes the next request.
    auto next = cli.Post("/invoke/count", rig.auth(), "{}", "application/json");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "1");

    // Nothing sent yet: an ordinary error answer.
    auto early = cli.Post("/invoke/stream", rig.auth(), R"({"fail_at": 0})", "application/json");
    ASSERT_TRUE(early);
    EXPECT_GE(early->status, 400);
    EXPECT_EQ(Json::parse(early->body), "The track could not be read.");

    // Halfway: the connection is closed short of the promised length, never a short "success".
    auto broken = cli.Post("/invoke/stream", rig.auth(), R"({"fail_at": 2})", "application/json");
    EXPECT_FALSE(broken && broken->status == 200 && broken->body.size() == std::size_t{3} << 20);
    auto after = rig.client().Post("/invoke/count", rig.auth(), "{}", "application/json");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "1");
}

TEST(Bridge, RejectionIsAJsonStringWithAnErrorStatus) {
    BridgeRig rig;
    auto cli = rig.client();
    auto res = cli.Post("/invoke/refuse", rig.auth(), "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_GE(res->status, 300);
    EXPECT_TRUE(res->get_header_value("Content-Type").starts_with("application/json"));
    auto body = Json::parse(res->body);
    ASSERT_TRUE(body.is_string());
    EXPECT_EQ(body.get<std::string>(), "Close the game first.");
    EXPECT_EQ(rig.runs.load(), 1);
}

TEST(Bridge, RealCommandsAnswerThroughTheBridge) {
    BridgeRig rig(launcher_commands());
    auto cli = rig.client();
    auto res = cli.Post("/invoke/get_state", rig.auth(), "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(Json::parse(res->body)["version"], "0.1.8");
    res = cli.Post("/invoke/set_camera_glide", rig.auth(), R"({"enabled":true})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_GE(res->status, 400);
    EXPECT_EQ(Json::parse(res->body), "command set_camera_glide missing required key milliseconds");
    EXPECT_FALSE(fs::exists(rig.home.data() / "settings.json"));
}

// Collects an event stream on its own thread until told to stop.
struct Listener {
    // Guards received, status, stop and ended, which the stream thread and the test thread share.
    std::mutex mutex;
    std::condition_variable cv;
    std::string received;
    int status = 0;
    bool stop = false;
    // Set when the request returns for whatever reason, so a waiter gives up at once instead of
    // sitting out its full timeout on a closed stream.
    bool ended = false;
    std::thread thread;

    // Kept as a member, not inside the thread, so that finish() can break the connection from the
    // test's thread.
    std::unique_ptr<httplib::Client> client;

    void start(const BridgeRig& rig, httplib::Headers headers) {
        client = std::make_unique<httplib::Client>(rig.client());
        thread = std::thread([this, headers] {
            auto& cli = *client;
            auto res = cli.Get(
                "/events", headers,
                [this](const httplib::Response& r) {
                    std::lock_guard lock(mutex);
                    status = r.status;
                    return true;
                },
                [this](const char* data, size_t size) {
                    std::lock_guard lock(mutex);
                    received.append(data, size);
                    cv.notify_all();
                    return !stop;
                });
            std::lock_guard lock(mutex);
            ended = true;
            if (res && status == 0) status = res->status;
            cv.notify_all();
        });
    }
    bool wait_for(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return done() || ended; }) && done();
    }
    std::string snapshot() {
        std::lock_guard lock(mutex);
        return received;
    }
    ~Listener() { finish(); }
    void finish() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        // The stream sends nothing while there are no events; end it from this side.
        if (client) client->stop();
        if (thread.joinable()) thread.join();
    }
};

TEST(Bridge, EventFromAWorkerThreadReachesEveryListener) {
    BridgeRig rig;
    Listener first, second;
    first.start(rig, rig.auth());
    second.start(rig, rig.auth());
    // The stream's first bytes (a keep-alive at the latest) mean the listener is subscribed.
    ASSERT_TRUE(first.wait_for([&] { return !first.received.empty(); }));
    ASSERT_TRUE(second.wait_for([&] { return !second.received.empty(); }));
    EXPECT_EQ(first.status, 200);

    auto cli = rig.client();
    auto res = cli.Post("/invoke/emit_later", rig.auth(), "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    const std::string record =
        "data: "
        "{\"event\":\"prepare-progress\",\"payload\":{\"done\":1,\"total\":2,\"file\":\"é.rcf\",\"phase\":\"copy\"}}"
        "\n\n";
    EXPECT_TRUE(first.wait_for([&] { return first.received.find(record) != std::string::npos; })) << first.snapshot();
    EXPECT_TRUE(second.wait_for([&] { return second.received.find(record) != std::string::npos; }))
        << second.snapshot();
    first.finish();
    second.finish();
}

// Events from outside any command (watchers, readers) use the same fan-out.
TEST(Bridge, EventsEmittedOutsideCommandsReachListeners) {
    BridgeRig rig;
    Listener listener;
    listener.start(rig, rig.auth());
    ASSERT_TRUE(listener.wait_for([&] { return !listener.received.empty(); }));
    std::thread([&] { rig.events.emit("game-exit", Json(3)); }).join();
    std::thread([&] { rig.events.emit("state-saved", Json(nullptr)); }).join();
    const std::string exit_record = "data: {\"event\":\"game-exit\",\"payload\":3}\n\n";
    const std::string saved_record = "data: {\"event\":\"state-saved\",\"payload\":null}\n\n";
    EXPECT_TRUE(listener.wait_for([&] { return listener.received.find(saved_record) != std::string::npos; }))
        << listener.snapshot();
    auto text = listener.snapshot();
    auto exit_at = text.find(exit_record);
    ASSERT_NE(exit_at, std::string::npos) << text;
    EXPECT_LT(exit_at, text.find(saved_record)) << "events keep their order";
    listener.finish();
}

TEST(Bridge, AssetsNeedNoTokenButTheRightHost) {
    BridgeRig rig;
    auto cli = rig.client();
    auto res = cli.Get("/index.html");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "<p>hi</p>");
    EXPECT_TRUE(res->get_header_value("Content-Type").starts_with("text/html"));

    res = cli.Get("/missing.js");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);

    for (const char* host : {"evil.example", "localhost:{port}"}) {
        res = cli.Get("/index.html", httplib::Headers{{"Host", fill_port(host, rig.bridge->port())}});
        ASSERT_TRUE(res) << host;
        EXPECT_EQ(res->status, 403) << host;
        EXPECT_EQ(res->body.find("<p>"), std::string::npos) << host;
    }
    res = cli.Get("/index.html", httplib::Headers{{"Origin", "http://evil.example"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
}

TEST(Bridge, ServesThePageCarriedInTheExecutable) {
    FreshDataHome home;
    AppState state;
    BridgeEvents events;
    apptest::ScriptedHost host;
    Dispatcher dispatcher(state, events, host, launcher_commands());
    // Started by hand because Rig serves its small k_assets, while this test needs the real page.
    auto bridge = Bridge::start(dispatcher, events, quarn::page_assets(), 0);
    ASSERT_TRUE(bridge) << bridge.error();
    httplib::Client cli("127.0.0.1", (*bridge)->port());
    // The test compares with the source tree, so this environment variable must be set; without it
    // the test fails and is not skipped.
    const char* source = std::getenv("QUARN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    for (const char* name : {"index.html", "style.css"}) {
        auto res = cli.Get(std::string("/") + name);
        ASSERT_TRUE(res) << name;
        EXPECT_EQ(res->status, 200) << name;
        EXPECT_EQ(res->body, apptest::read_file(fs::path(source) / "ui" / name)) << name;
    }
    // The script is joined at build time from ui/src: every file whole, in the order of their names.
    auto script = cli.Get("/app.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    std::vector<fs::path> parts;
    for (const auto& entry : fs::directory_iterator(fs::path(source) / "ui" / "src"))
        if (entry.path().extension() == ".js") parts.push_back(entry.path());
    // A directory iterator gives no particular order, so the paths are sorted to match the order
    // in which the script is joined.
    std::sort(parts.begin(), parts.end());
    // With no parts the loop below would pass without checking anything.
    ASSERT_FALSE(parts.empty());
    std::size_t at = 0;
    for (const auto& part : parts) {
        auto found = script->body.find(apptest::read_file(part), at);
        ASSERT_NE(found, std::string::npos) << part;
        // The next search starts one past this match, so each part must begin later than the one
        // before. A part found at 0 sends the next search to 1 onward.
        at = found + 1;
    }
    (*bridge)->stop();
}

struct LimitRow {
    const char* label;
    std::string (*request)(const BridgeRig&);
    int status;
    bool runs;  // the handler ran
};

class BridgeLimits : public ::testing::TestWithParam<LimitRow> {};

std::string head_of(const BridgeRig& rig, std::size_t filler) {
    return "GET /index.html HTTP/1.1\r\nHost: " + rig.host_header() + "\r\nX-Filler: " + std::string(filler, 'x') +
           "\r\n\r\n";
}

std::string count_with(const BridgeRig& rig, const std::string& body, const std::string& extra = "") {
    return bridgeattack::post(rig.bridge->port(), "/invoke/count", rig.token, body, extra);
}

TEST_P(BridgeLimits, AnswersWithinOrPastTheLimit) {
    const auto& row = GetParam();
    BridgeRig rig;
    auto reply = bridgeattack::exchange(rig.bridge->port(), row.request(rig), std::chrono::seconds(20));
    ASSERT_TRUE(reply.answered) << reply.failure;
    EXPECT_EQ(reply.status, row.status) << reply.body.substr(0, 200);
    if (row.status >= 400) {
        EXPECT_TRUE(Json::parse(reply.body).is_string()) << reply.body;
    }
    EXPECT_EQ(rig.runs.load(), row.runs ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BridgeLimits,
    ::testing::Values(
        LimitRow{"HeadJustUnder8KiB", [](const BridgeRig& r) { return head_of(r, 7 * 1024); }, 200, false},
        LimitRow{"HeadOver8KiB", [](const BridgeRig& r) { return head_of(r, 9 * 1024); }, 431, false},
        LimitRow{"BodyOf1MiB",
                 [](const BridgeRig& r) {
                     std::string body = "{\"x\":\"\"}";
                     body.insert(6, std::string(1024 * 1024 - body.size(), 'a'));
                     return count_with(r, body);
                 },
                 200, true},
        LimitRow{"BodyOneByteOver",
                 [](const BridgeRig& r) {
                     std::string body = "{\"x\":\"\"}";
                     body.insert(6, std::string(1024 * 1024 + 1 - body.size(), 'a'));
                     return count_with(r, body);
                 },
                 413, false},
        // A chunked body announces no length: the first chunk's size alone is too much.
        LimitRow{"ChunkOver1MiB",
                 [](const BridgeRig& r) {
                     return "POST /invoke/count HTTP/1.1\r\nHost: " + r.host_header() +
                            "\r\nX-Quarn-Token: " + r.token + "\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n{}";
                 },
                 413, false},
        LimitRow{"DuplicateHost",
                 [](const BridgeRig& r) {
                     return "GET /index.html HTTP/1.1\r\nHost: " + r.host_header() + "\r\nHost: evil.example\r\n\r\n";
                 },
                 403, false},
        LimitRow{"DuplicateToken",
                 [](const BridgeRig& r) { return count_with(r, "{}", "X-Quarn-Token: " + r.token + "\r\n"); }, 403,
                 false}),
    [](const auto& info) { return std::string(info.param.label); });

// Some clients (curl) wait for a go-ahead before sending a body.
TEST(Bridge, ExpectContinueGetsAGoAheadThenTheAnswer) {
    BridgeRig rig;
    bridgeattack::Sockets one;
    ASSERT_TRUE(one.open(rig.bridge->port(), 1));
    auto& socket = one.list[0];
    std::string body = R"({"x":7})";
    std::string request = count_with(rig, body, "Expect: 100-continue\r\n");
    one.send_all(request.substr(0, request.size() - body.size()));
    std::string seen;
    boost::asio::streambuf buffer;
    boost::beast::error_code ec;
    boost::asio::read_until(socket, buffer, "\r\n\r\n", ec);
    ASSERT_FALSE(ec) << ec.message();
    seen.assign(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
    EXPECT_TRUE(seen.starts_with("HTTP/1.1 100 Continue\r\n")) << seen;
    EXPECT_EQ(rig.runs.load(), 0);
    one.send_all(body);
    boost::beast::flat_buffer rest;
    boost::beast::http::response<boost::beast::http::string_body> answer;
    boost::beast::http::read(socket, rest, answer, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(answer.result_int(), 200u);
    EXPECT_EQ(Json::parse(answer.body()), Json::parse(R"({"runs":1,"echo":7})"));
}

TEST(Bridge, StopsRightAfterStartAndWithConnectionsOpen) {
    for (int i = 0; i < 20; ++i) {
        BridgeRig rig;
        rig.bridge->stop();
    }
    BridgeRig rig;
    bridgeattack::Sockets held;
    ASSERT_TRUE(held.open(rig.bridge->port(), 8));
    held.send_all("GET /events HTTP/1.1\r\nHost: " + rig.host_header() + "\r\nX-Quarn-Token: " + rig.token +
                  "\r\n\r\n");
    rig.bridge->stop();
    EXPECT_EQ(held.closed_by_server(std::chrono::seconds(5)), 8u);
}

// A listener that stopped reading is cut off once its backlog is full, and the page reconnects;
// events to the others keep flowing and memory stays bounded.
TEST(Bridge, ListenerThatStopsReadingIsClosedWhenItsBacklogIsFull) {
    BridgeRig rig;
    bridgeattack::Sockets stalled;
    ASSERT_TRUE(stalled.open(rig.bridge->port(), 1));
    stalled.send_all("GET /events HTTP/1.1\r\nHost: " + rig.host_header() + "\r\nX-Quarn-Token: " + rig.token +
                     "\r\n\r\n");
    Listener reading;
    reading.start(rig, rig.auth());
    ASSERT_TRUE(reading.wait_for([&] { return !reading.received.empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Waits for `text` past what was already looked at, so each byte is scanned about once.
    std::size_t looked = 0;
    auto arrives = [&](const std::string& text) {
        bool found = false;
        return reading.wait_for([&] {
            if (found) return true;
            const std::string& seen = reading.received;
            auto at = seen.find(text, looked);
            found = at != std::string::npos;
            if (found)
                looked = at + text.size();
            else if (seen.size() > looked + text.size())
                looked = seen.size() - text.size();
            return found;
        });
    };
    // 20 MB in rounds the reading listener keeps up with, as a page does with a game's log; a burst
    // of all of it at once would outrun a slow reader too (Wine's sockets on a loaded machine).
    Json payload = std::string(1000, 'p');
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 1000; ++i) rig.events.emit("game-log", payload);
        rig.events.emit("state-saved", Json(round));
        ASSERT_TRUE(arrives("{\"event\":\"state-saved\",\"payload\":" + std::to_string(round) + "}"))
            << "round " << round;
    }
    rig.events.emit("game-exit", Json(0));
    EXPECT_TRUE(arrives("\"game-exit\""));
    reading.finish();
    EXPECT_EQ(stalled.closed_by_server(std::chrono::seconds(20)), 1u);
}

}  // namespace
}  // namespace quarn::app
