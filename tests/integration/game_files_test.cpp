// The check of the prepared game's files through the real binary's `call`: its answer, its events,
// and a folder from before records were kept.
#include "integration/prepared_game.h"

#include <fstream>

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

}  // namespace
}  // namespace quarn::integ
