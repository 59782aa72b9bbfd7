// The check of the prepared game's files through the real binary's `call`: its answer, its events,
// and a folder from before records were kept.
#include "integration/prepared_game.h"
#include "support/host_program.h"

#include <fstream>
#include <map>

namespace quarn::integ {
namespace {

TEST(GameFilesCall, VerifyGameAnswersWithTheDamageAndFollowsThePrepareProgressShape) {
    Launcher launcher;
    auto prepared =
        launcher.call("prepare_game", R"({"iso":)" + json_text((prepare_fixtures() / "pal.rvz").string()) + "}");
    ASSERT_EQ(prepared.code, 0) << prepared.err;
    fs::path game = launcher.game();

    auto clean = launcher.call("verify_game");
    ASSERT_EQ(clean.code, 0) << clean.err;
    auto answer = Json::parse(clean.out);
    EXPECT_EQ(answer["intact"], true) << answer;
    EXPECT_EQ(answer["record_made"], false);
    EXPECT_EQ(answer["files"], dumped_files(prepare_fixtures() / "pal-dump").size() + 5) << "files/ and sys/";
    auto progress = clean.payloads("verify-progress");
    ASSERT_FALSE(progress.empty());
    std::vector<std::string> keys;
    for (auto it = progress.back().begin(); it != progress.back().end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"done", "total", "file", "phase"}));
    EXPECT_EQ(progress.back()["phase"], "finish");

    fs::resize_file(game / "files" / "audio" / "bgm" / "title.brstm", 1000);
    std::ofstream(game / "files" / "extra.txt") << "a mod";
    auto damaged = launcher.call("verify_game");
    ASSERT_EQ(damaged.code, 0) << damaged.err;
    answer = Json::parse(damaged.out);
    EXPECT_EQ(answer["intact"], false);
    EXPECT_EQ(answer["damaged"], Json::array({"files/audio/bgm/title.brstm"}));
    EXPECT_EQ(answer["missing"], Json::array());
    EXPECT_EQ(answer["extra"], Json::array({"files/extra.txt"}));
    EXPECT_TRUE(fs::exists(game / "files" / "extra.txt"));

    // A folder prepared before records were kept stays ready and gets its record at the first check.
    fs::remove(game / ".quarn-game-files");
    EXPECT_EQ(launcher.state()["game_ready"], true);
    auto first = launcher.call("verify_game");
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(Json::parse(first.out)["record_made"], true);
    EXPECT_TRUE(fs::exists(game / ".quarn-game-files"));
}

// After a launch the menu script still opens straight in its episode and the font still shows the
// chosen prompts: the check puts both back first, so only the real damage beside them is reported.
TEST(GameFilesCall, ALaunchsPendingArchiveEditsAreNotDamage) {
    Launcher launcher;
    fs::path iso = prepare_fixtures() / "pal.iso";
    auto prepared = launcher.call("prepare_game", R"({"iso":)" + json_text(iso.string()) + "}");
    ASSERT_EQ(prepared.code, 0) << prepared.err;
    fs::path game = launcher.game(), archive = game / "files" / "default.rcf";

    // The disc's archive replaced by one with the menu script and the game font; its prompt
    // picture of an odd size makes the launch write the prompts into the font, not a pack.
    fs::path work = launcher.scratch() / "archive";
    fs::create_directories(work);
    testsupport::run_generator(source_dir() / "tests/fixtures/menugen/menugen.py",
                               {"--out", testsupport::host_path(work / "menu.rcf"), "--script-out",
                                testsupport::host_path(work / "menu.bfig")},
                               work);
    testsupport::run_generator(source_dir() / "tests/fixtures/fontgen/fontgen.py",
                               {"--out", testsupport::host_path(archive), "--menu-script",
                                testsupport::host_path(work / "menu.bfig"), "--size", "1=48"},
                               work);
    fs::remove(game / ".quarn-game-files");
    auto recorded = launcher.call("verify_game");
    ASSERT_EQ(recorded.code, 0) << recorded.err;
    ASSERT_EQ(Json::parse(recorded.out)["record_made"], true);
    const std::string as_prepared = read_file(archive);

    auto settings = launcher.state()["settings"];
    settings["runtime_override"] = (binary_dir() / "tests" / "launch" / "quarn_stand_in_runtime").string();
    settings["button_prompts"] = "keyboard";
    auto saved = launcher.call("save_settings", Json{{"settings", settings}}.dump());
    ASSERT_EQ(saved.code, 0) << saved.err;
    auto direct = launcher.call("set_start_direct", R"({"direct":true})");
    ASSERT_EQ(direct.code, 0) << direct.err;
    launcher.env.set("QUARN_STANDIN", "exit 0");
    auto launched = launcher.call("launch_game", R"({"episode":"L3_E1A"})");
    ASSERT_EQ(launched.code, 0) << launched.err;
    ASSERT_TRUE(fs::exists(fs::path(archive.string() + ".direct"))) << "the direct start is pending";
    ASSERT_TRUE(fs::exists(fs::path(archive.string() + ".prompts"))) << "the prompt pictures are pending";
    ASSERT_NE(read_file(archive), as_prepared);

    std::string sound = read_file(game / "files" / "sound.rcf");
    sound[sound.size() / 3] ^= 0x40;
    put_file(game / "files" / "sound.rcf", sound);
    auto checked = launcher.call("verify_game");
    ASSERT_EQ(checked.code, 0) << checked.err;
    auto answer = Json::parse(checked.out);
    EXPECT_EQ(answer["damaged"], Json::array({"files/sound.rcf"})) << answer;
    EXPECT_EQ(answer["missing"], Json::array());
    EXPECT_EQ(answer["extra"], Json::array()) << "the edits' own records are not the player's files";
    EXPECT_EQ(answer["record_made"], false);
    EXPECT_TRUE(read_file(archive) == as_prepared) << "the archive is back as prepared";
}

}  // namespace
}  // namespace quarn::integ

namespace quarn::integ {
namespace {

std::string bytes_of(const fs::path& file) { return read_file(file); }

// The repair killed at each of its renames (the journal, then one per file) leaves every file as it
// was or as prepared, and the next repair finishes the work.
TEST(GameFilesCall, ARepairKilledAtAnyRenameIsFinishedByTheNextOne) {
    Launcher launcher;
    fs::path iso = prepare_fixtures() / "pal.wbfs";
    auto prepared = launcher.call("prepare_game", R"({"iso":)" + json_text(iso.string()) + "}");
    ASSERT_EQ(prepared.code, 0) << prepared.err;
    auto saved = launcher.call("save_settings", R"({"settings":{"iso_path":)" + json_text(iso.string()) + "}}");
    ASSERT_EQ(saved.code, 0) << saved.err;
    fs::path game = launcher.game();
    const char* files[] = {"files/sound.rcf", "files/notes.txt", "files/default.rcf"};
    std::map<std::string, std::string> good;
    for (const char* f : files) good[f] = bytes_of(game / f);

    for (int kill_at = 1; kill_at <= 4; ++kill_at) {
        SCOPED_TRACE("killed at rename " + std::to_string(kill_at));
        std::map<std::string, std::string> bad;
        for (const char* f : files) {
            std::string bytes = good[f];
            bytes[bytes.size() / 2] ^= 0x11;
            put_file(game / f, bytes);
            bad[f] = bytes;
        }
        launcher.wrapper = {"/usr/bin/strace",
                            "-f",
                            "-qq",
                            "-o",
                            "/dev/null",
                            "-e",
                            "trace=rename,renameat,renameat2",
                            "-e",
                            "inject=rename,renameat,renameat2:signal=KILL:when=" + std::to_string(kill_at)};
        auto killed = launcher.call("repair_game");
        launcher.wrapper.clear();
        EXPECT_NE(killed.code, 0) << "the repair was not killed: " << killed.out;
        for (const char* f : files) {
            std::string now = read_file(game / f);
            EXPECT_TRUE(now == good[f] || now == bad[f]) << f << " is neither old nor new";
        }
        auto finished = launcher.call("repair_game");
        ASSERT_EQ(finished.code, 0) << finished.err;
        auto answer = Json::parse(finished.out);
        EXPECT_EQ(answer["intact"], true) << answer;
        EXPECT_EQ(answer["extra"], Json::array()) << "nothing of the killed repair is left behind";
        for (const char* f : files) EXPECT_TRUE(read_file(game / f) == good[f]) << f;
    }
}

}  // namespace
}  // namespace quarn::integ
