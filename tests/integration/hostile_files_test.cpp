// What another program (or another user, before the data folder was private) can leave under the
// names of the files the launcher reads whole: a served launcher answers every command that reads
// them with the defaults or a clear error, and keeps answering game_running meanwhile.
#include "integration/headless.h"

#include <sys/stat.h>

#include <atomic>
#include <random>

#include "app/bridge_attacks.h"

namespace quarn::integ {
namespace {

using bridgeattack::exchange;
using bridgeattack::post;
using bridgeattack::Reply;

// A launcher serving its page over the data folder of `launcher`, killed at the end.
class ServedLauncher {
public:
    explicit ServedLauncher(Launcher& launcher) : m_started(launcher.spawn({"--serve", "--port", "0"})) {
        // The address line comes at once; a launcher stuck before it is the fault, not slowness.
        bool printed = eventually([&] { return m_started.output().find("#token=") != std::string::npos; },
                                  std::chrono::seconds(20));
        std::string text = m_started.output();
        if (!printed) return;
        auto at = text.find("http://127.0.0.1:");
        auto token_at = text.find("/index.html#token=");
        if (at == std::string::npos || token_at == std::string::npos) return;
        m_port = static_cast<std::uint16_t>(std::stoi(text.substr(at + 17, token_at - at - 17)));
        m_token = text.substr(token_at + 18, text.find_first_of(" \r\n", token_at) - token_at - 18);
    }
    bool serving() const { return m_port != 0; }
    pid_t pid() const { return m_started.pid(); }

    Reply invoke(const std::string& command, const std::string& body = "{}") const {
        return exchange(m_port, post(m_port, "/invoke/" + command, m_token, body), std::chrono::seconds(5));
    }

    // The most memory the process has held, in KiB.
    long peak_kib() const {
        std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
        return 0;
    }

private:
    Started m_started;
    std::uint16_t m_port = 0;
    std::string m_token;
};

std::string random_bytes(std::size_t size) {
    std::mt19937 generator(3);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(generator());
    return bytes;
}

struct Kind {
    const char* name;
    std::function<void(const fs::path&)> plant;
};

const std::vector<Kind>& hostile_kinds() {
    static const std::vector<Kind> kinds{
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
        {"10 MB of random bytes", [](const fs::path& p) { put_file(p, random_bytes(10'000'000)); }},
        {"a sparse 3 GB file",
         [](const fs::path& p) {
             put_file(p, "");
             fs::resize_file(p, 3ull << 30);
         }},
    };
    return kinds;
}

struct Place {
    const char* file;     // under the data folder
    const char* command;  // one that reads it
    // What the answer must show beyond arriving at all; `game` is the reply of get_state.
    std::function<void(const Reply& answer, const Json& state, const std::string& where)> check;
};

Json body_json(const Reply& reply) {
    try {
        return Json::parse(reply.body);
    } catch (const Json::exception&) {
        return Json();
    }
}

// A failure answers with the error text as a JSON string; a text that says nothing would not help a player.
void expect_clear_answer(const Reply& reply, const std::string& where) {
    if (reply.status == 200) return;
    Json text = body_json(reply);
    ASSERT_TRUE(text.is_string()) << where << ": " << reply.body;
    EXPECT_GT(text.get<std::string>().size(), 10u) << where << ": " << reply.body;
}

TEST(HostileFiles, EveryWholeFileReadGivesTheDefaultsOrAClearErrorAndGameRunningStillAnswers) {
    Launcher launcher;
    auto prepared =
        launcher.call("prepare_game", R"({"iso":)" + json_text((prepare_fixtures() / "pal.iso").string()) + "}");
    ASSERT_EQ(prepared.code, 0) << prepared.err;
    const Json fresh = launcher.state();
    ASSERT_EQ(fresh["game_ready"], true);
    put_file(launcher.data() / "profile" / "savestates" / "slot1.tsstate", "state bytes");
    const fs::path home = launcher.data();
    const fs::path kept = launcher.scratch() / "prepared";
    fs::copy(home, kept, fs::copy_options::recursive);

    const std::vector<Place> places{
        {"settings.json", "get_state",
         [&](const Reply&, const Json& state, const std::string& where) {
             EXPECT_EQ(state["settings"], fresh["settings"]) << where;
         }},
        {"game/active-release", "get_state",
         [](const Reply&, const Json& state, const std::string& where) {
             EXPECT_TRUE(state["game_dir"].get<std::string>().ends_with("KXVP4A")) << where;
             EXPECT_EQ(state["game_ready"], true) << where;
         }},
        {"game/KXVP4A/.quarn-launcher-ready", "get_state",
         [](const Reply&, const Json& state, const std::string& where) {
             EXPECT_EQ(state["game_ready"], false) << where;
         }},
        {"game/KXVP4A/.title-art-version", "get_logo", {}},
        {"game/KXVP4A/.title-art/logo.png", "get_logo", {}},
        {"game/KXVP4A/files/sound.rcf", "list_soundtrack", {}},
        {"game/KXVP4A/files/default.rcf", "list_chapters", {}},
        {"profile/savestates/slot1.json", "list_states",
         [](const Reply& answer, const Json&, const std::string& where) {
             Json states = body_json(answer);
             ASSERT_TRUE(states.is_array()) << where << ": " << answer.body;
             ASSERT_EQ(states.size(), 1u) << where;
             EXPECT_EQ(states[0]["id"], "slot1") << where;
         }},
    };

    for (const auto& place : places) {
        for (const auto& kind : hostile_kinds()) {
            const std::string where = std::string(place.file) + " as " + kind.name;
            std::error_code ignored;
            fs::remove_all(home, ignored);
            fs::copy(kept, home, fs::copy_options::recursive);
            fs::remove_all(home / place.file);
            kind.plant(home / place.file);

            ServedLauncher served(launcher);
            ASSERT_TRUE(served.serving()) << where << ": the launcher did not start serving";
            Reply answer;
            std::thread asking([&] { answer = served.invoke(place.command); });
            Reply running = served.invoke("game_running");
            asking.join();
            EXPECT_TRUE(running.answered && running.status == 200 && running.body == "false")
                << where << ": game_running while " << place.command << " ran: " << bridgeattack::describe(running);
            ASSERT_TRUE(answer.answered) << where << ": " << place.command << ": " << bridgeattack::describe(answer);
            expect_clear_answer(answer, where);
            Reply state = served.invoke("get_state");
            ASSERT_TRUE(state.answered && state.status == 200) << where << ": " << bridgeattack::describe(state);
            if (place.check) place.check(answer, body_json(state), where);
            EXPECT_LT(served.peak_kib(), 512 * 1024) << where << ": the file was read whole";
        }
    }
    // A write through the planted link would have replaced the device itself (as root).
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}

}  // namespace
}  // namespace quarn::integ
