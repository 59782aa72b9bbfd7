// A full disk under the data folder (a small tmpfs of the launcher's own, filled before it starts):
// every command that writes says what it could not write, and no file it replaces is left empty
// or half-written, nor a temporary file beside it.
#include "integration/headless.h"

#include <sstream>

namespace quarn::integ {
namespace {

fs::path script() { return source_dir() / "tests" / "integration" / "full_disk.sh"; }

bool private_mounts_work() { return std::system("unshare -rm true > /dev/null 2>&1") == 0; }

// path -> size of every file the call left in the data folder.
std::map<std::string, std::uintmax_t> parse_report(const std::string& text) {
    std::map<std::string, std::uintmax_t> files;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto space = line.find(' ');
        files[line.substr(space + 1)] = std::stoull(line.substr(0, space));
    }
    return files;
}

// The one line of standard error that is not an event: the call's error text.
std::string error_line(const Run& run) { return run.other.empty() ? std::string() : run.other.back(); }

TEST(FullDisk, EveryWriterNamesWhatItCouldNotWriteAndLeavesNoEmptyFile) {
    if (!private_mounts_work()) GTEST_SKIP() << "this machine gives no private mount namespace (unshare -rm)";
    Launcher launcher;
    auto prepared =
        launcher.call("prepare_game", R"({"iso":)" + json_text((prepare_fixtures() / "pal.iso").string()) + "}");
    ASSERT_EQ(prepared.code, 0) << prepared.err;
    ASSERT_EQ(launcher.call("save_settings", R"({"settings":{"vsync":true}})").code, 0);
    ASSERT_EQ(launcher.call("build_runtime").code, 0);
    const fs::path seed = launcher.scratch() / "seed";
    fs::copy(launcher.data(), seed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const auto before = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(seed))
            if (e.is_regular_file()) files[fs::relative(e.path(), seed).string()] = read_file(e.path());
        return files;
    }();
    const std::string data = launcher.data().string();

    struct Case {
        const char* command;
        const char* args;
        std::string error;
    };
    const std::vector<Case> cases{
        {"save_settings", R"({"settings":{"vsync":false}})", "Could not update frame pacing: No space left on device"},
        {"set_frame_pacing", R"({"enabled":false})", "Could not update frame pacing: No space left on device"},
        {"set_start_direct", R"({"direct":true})",
         "Could not save the settings to " + data + "/settings.json: No space left on device"},
        {"save_controls", R"({"controls":{"active":"0","pads":{"0":{"bindings":{"a":"East"}}}}})",
         "Could not save the settings to " + data + "/settings.json: No space left on device"},
        {"launch_game", "{}",
         "Could not write the game's configuration " + data + "/profile/config.toml: No space left on device"},
        {"prepare_game", nullptr, "Not enough free space to prepare this disc"},
    };
    const fs::path report = launcher.scratch() / "report.txt";
    for (const auto& c : cases) {
        std::string args = c.args ? c.args : R"({"iso":)" + json_text((prepare_fixtures() / "pal.wbfs").string()) + "}";
        launcher.wrapper = {"unshare", "-rm", "sh", script().string(), data, seed.string(), report.string(), "--"};
        auto run = launcher.call(c.command, args);
        launcher.wrapper.clear();
        EXPECT_EQ(run.code, 1) << c.command << ": " << run.err;
        EXPECT_TRUE(error_line(run).starts_with(c.error)) << c.command << ": " << run.err;

        auto left = parse_report(read_file(report));
        for (const auto& [path, size] : left) {
            EXPECT_EQ(path.find(".tmp-"), std::string::npos) << c.command << " left " << path;
            EXPECT_FALSE(path.starts_with("profile/") && size == 0) << c.command << " left an empty " << path;
            auto was = before.find(path);
            if (was != before.end() && path != "launcher.lock") {  // the lock records who holds it
                EXPECT_EQ(size, was->second.size()) << c.command << " changed " << path;
            }
        }
        for (const auto& [path, bytes] : before) EXPECT_TRUE(left.count(path)) << c.command << " lost " << path;
    }
}

}  // namespace
}  // namespace quarn::integ
