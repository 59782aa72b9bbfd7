// A launcher killed outright in the middle of a preparation leaves the prepared game usable.
#include "integration/prepared_game.h"

namespace quarn::integ {
namespace {

// Prepares a game, kills a second preparation with SIGKILL during extraction, and checks that the
// first game is still complete and active; a third preparation must then remove the staging folder
// left behind. The moment of the kill is found by feeding each line of standard error to
// is_extract_progress(), for which a line that is not JSON is simply no match.
bool is_extract_progress(const std::string& line) {
    try {
        auto record = Json::parse(line);
        return record.value("event", "") == "prepare-progress" && record["payload"].value("phase", "") == "extract";
    } catch (const Json::exception&) {
        return false;
    }
}

std::string prepare_args(const fs::path& iso) { return R"({"iso":)" + json_text(iso.string()) + "}"; }

TEST(HeadlessCrash, KilledPreparationKeepsThePreviousGameAndTheNextOneCleansUp) {
    Launcher launcher;
    fs::path dump = prepare_fixtures() / "pal-dump";
    fs::path staging = launcher.data() / "game" / "KXVP4A.partial";
    auto first = launcher.call("prepare_game", prepare_args(prepare_fixtures() / "pal.iso"));
    ASSERT_EQ(first.code, 0) << first.err;
    // Compared again after the kill, to show that the interrupted run left the marker's text as it
    // was.
    std::string marker = read_file(launcher.game() / ".quarn-launcher-ready");

    // The large disc is the same release, so it heads for the same game folder.
    auto started = launcher.start("prepare_game", prepare_args(own_fixtures() / "large.iso"));
    ASSERT_TRUE(started.read_until(is_extract_progress)) << "no progress before the end";
    ASSERT_EQ(::kill(started.pid(), SIGKILL), 0);
    auto killed = started.finish();
    // SIGKILL is 9, so this expects 137; an ordinary exit code would mean that the launcher
    // finished before the signal arrived.
    EXPECT_EQ(killed.code, 128 + SIGKILL);
    ASSERT_TRUE(fs::is_directory(staging)) << "the preparation ended before it was killed";

    expect_game_matches_dump(launcher.game(), dump);
    EXPECT_EQ(read_file(launcher.game() / ".quarn-launcher-ready"), marker);
    EXPECT_FALSE(fs::exists(launcher.game() / "files" / "large"));
    auto state = launcher.state();
    EXPECT_EQ(state["game_ready"], true);
    EXPECT_EQ(read_file(launcher.data() / "game" / "active-release"), "KXVP4A");

    // Not a leftover flag: the killed process's claim died with it.
    auto again = launcher.call("prepare_game", prepare_args(prepare_fixtures() / "pal.wbfs"));
    ASSERT_EQ(again.code, 0) << again.err;
    expect_progress_rules(again, dump);
    EXPECT_FALSE(fs::exists(staging));
    expect_game_matches_dump(launcher.game(), dump);
    EXPECT_EQ(launcher.state()["game_ready"], true);
    std::vector<std::string> game_entries;
    for (const auto& entry : fs::directory_iterator(launcher.data() / "game"))
        game_entries.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. Comparing the whole sorted list also catches
    // leftovers under names the test does not foresee.
    std::sort(game_entries.begin(), game_entries.end());
    EXPECT_EQ(game_entries, (std::vector<std::string>{"KXVP4A", "active-release"}));
}

}  // namespace
}  // namespace quarn::integ
