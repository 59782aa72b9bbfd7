// The files a served launcher reads whole, replaced by what cannot be one (a folder, a sparse
// 3 GB file, 10 MB of noise): it starts serving, its state view gives the defaults, and
// game_running answers. Runs on both systems; the named-pipe and device cases, which only Linux
// can make, are in the headless integration suite.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include <nlohmann/json.hpp>

#include "app/app_env.h"
#include "app/bridge_attacks.h"

namespace quarn::bridgeattack {
namespace {

namespace fs = std::filesystem;

std::string noise(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(generator());
    return bytes;
}

TEST(ServedHostileFiles, TheStateViewGivesTheDefaultsAndGameRunningAnswers) {
    struct Kind {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    const std::vector<Kind> kinds{
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
        {"a sparse 3 GB file",
         [](const fs::path& p) {
             apptest::put_file(p, "");
             fs::resize_file(p, 3ull << 30);
         }},
        {"10 MB of noise", [](const fs::path& p) { apptest::put_file(p, noise(10'000'000)); }},
    };
    for (const char* file : {"settings.json", "game/active-release", "game/KXVP4A/.quarn-launcher-ready"}) {
        for (const auto& kind : kinds) {
            const std::string where = std::string(file) + " as " + kind.name;
            apptest::TempFolder home;
            const fs::path data = home.path() / "io.quarn.launcher";
            apptest::put_file(data / "game" / "KXVP4A" / "sys" / "main.dol", "a main program");
            kind.plant(data / file);
            std::string error;
            auto served = Served::start(apptest::launcher_binary(), home.path(), error);
            ASSERT_TRUE(served) << where << ": " << error;
            auto running =
                exchange(served->port, post(served->port, "/invoke/game_running", served->token, "{}"), 5000ms);
            EXPECT_TRUE(running.answered && running.status == 200 && running.body == "false")
                << where << ": " << describe(running);
            auto state = get_state(*served, 5000ms);
            ASSERT_TRUE(state.answered && state.status == 200) << where << ": " << describe(state);
            auto view = nlohmann::json::parse(state.body);
            EXPECT_EQ(view["game_ready"], false) << where;
            EXPECT_EQ(view["settings"]["iso_path"], nullptr) << where;
            EXPECT_TRUE(view["game_dir"].get<std::string>().ends_with("KXVP4A")) << where;
            EXPECT_LT(served->rss_kib(), 512 * 1024) << where << ": the file was read whole";
        }
    }
}

}  // namespace
}  // namespace quarn::bridgeattack
