// get_state over real data folders: key order, defaults, active release, readiness and runtime label.
#include <gtest/gtest.h>

#include "app/app_env.h"
#include "support/prepared_game.h"
#include "app/dispatcher.h"
#include "build/identity/builder_identity.h"
#include "paths/paths.h"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;

using apptest::FreshDataHome;
using apptest::put_file;
using apptest::read_file;

// The marker text each release needs to count as ready: this one for KXVP4A, the next for KXVE4A.
// BuiltRuntime also uses them as the main.dol digest in a build record.
constexpr const char* k_pal_digest = "a6119a43aa2bf2ce88c54142f106c04b65c9d3abd8d9258729d0adda7b0a676a";
constexpr const char* k_usa_digest = "7e562fcce7113b7fe55dff35c1872d8289ce7db3cf4e117067001e6e06875e8d";

// Helpers that write below the data folder directly, without going through a command, so a test
// can set up states the launcher itself would not produce.
struct Rig : testsupport::CommandRig {
    fs::path game(const std::string& id) const { return home.data() / "game" / id; }
    void prepare(const std::string& id, const std::string& marker) const {
        // The marker comes from the caller and is not worked out from the text "dol", so a test
        // can pair the same main program with a right or a wrong digest.
        testsupport::put_prepared_game(game(id), "dol", marker);
    }
    // Writes the text unchanged, padding and line ends included, because the ActiveRelease rows
    // depend on them.
    void activate(const std::string& text) const { put_file(home.data() / "game" / "active-release", text); }
};

// Pins the whole first-start view. Adding, removing or moving a view key or a setting means
// changing the expectations here too.
TEST(GetState, EmptyDataFolderGivesTheDefaultView) {
    Rig rig;
    // The folder must be absent beforehand, or the check at the end that get_state created it
    // would prove nothing.
    ASSERT_FALSE(fs::exists(rig.home.data()));
    Json view = rig.view();

    std::vector<std::string> keys;
    // Gathers the keys in the order they are iterated, so the comparison fails on a changed order
    // as well as on a missing or extra key.
    for (const auto& [key, value] : view.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"settings",
                                              "data_dir",
                                              "game_ready",
                                              "game_dir",
                                              "runtime_embedded",
                                              "runtime_ready",
                                              "runtime_label",
                                              "builder_available",
                                              "builder_pack_downloadable",
                                              "building",
                                              "running",
                                              "version",
                                              "built_runtime",
                                              "game_files",
                                              "revision",
                                              "preparing",
                                              "prepare_progress",
                                              "build_progress",
                                              "last_failure",
                                              "window",
                                              "file_dialogs"}));
    EXPECT_EQ(view["data_dir"], rig.home.data().string());
    EXPECT_EQ(view["game_dir"], (rig.home.data() / "game" / "KXVP4A").string());
    EXPECT_EQ(view["game_ready"], false);
    EXPECT_EQ(view["runtime_embedded"], false);
    EXPECT_EQ(view["runtime_ready"], false);
    EXPECT_EQ(view["runtime_label"], "no runtime embedded");
    EXPECT_EQ(view["builder_pack_downloadable"], false);
    EXPECT_EQ(view["building"], false);
    EXPECT_EQ(view["running"], false);
    EXPECT_EQ(view["version"], "0.1.8");
    EXPECT_EQ(view["built_runtime"], nullptr);

    const Json& s = view["settings"];
    // An ASSERT, because the checks on the first and last key below need a record that is not
    // empty.
    ASSERT_EQ(s.size(), 27u);
    EXPECT_EQ(s.begin().key(), "iso_path");
    // With sorted keys "anisotropy" would come before "iso_path", so the first and last key
    // together also show that the settings keep an order of their own.
    EXPECT_EQ((--s.end()).key(), "start_direct");
    EXPECT_EQ(s["iso_path"], nullptr);
    EXPECT_EQ(s["resolution_scale"], 2);
    EXPECT_EQ(s["window_width"], 1280);
    EXPECT_EQ(s["window_height"], 720);
    EXPECT_EQ(s["custom_fps"], 120.0);
    // The JSON library treats 120 and 120.0 as equal, so the line above would accept an integer;
    // this one insists on the floating-point type.
    EXPECT_TRUE(s["custom_fps"].is_number_float());
    EXPECT_EQ(s["frame_pacing"], true);
    EXPECT_EQ(s["camera_glide_ms"], 200);
    EXPECT_EQ(s["input_mode"], 6);
    EXPECT_EQ(s["gx_batching"], "adaptive4");
    EXPECT_EQ(s["runtime_override"], nullptr);
    EXPECT_EQ(s["language"], "en");
    EXPECT_EQ(s["button_prompts"], "auto");
    EXPECT_EQ(s["display_mode"], "windowed");
    EXPECT_EQ(s["anisotropy"], 1);
    EXPECT_TRUE(s["controls"].is_object());
    EXPECT_EQ(s["start_direct"], true);
    // The compact form: no pretty-printing inside the view.
    EXPECT_EQ(view.dump().find('\n'), std::string::npos);

    // Asking for the state creates the data folder and nothing more: the defaults are not written
    // to settings.json, and no game folder appears.
    EXPECT_TRUE(fs::is_directory(rig.home.data()));
    EXPECT_FALSE(fs::exists(rig.home.data() / "settings.json"));
    EXPECT_FALSE(fs::exists(rig.home.data() / "game"));
}

// The same rig is asked twice, so the flag has to be read at each call; a view kept from the first
// call would fail the second check.
TEST(GetState, BuildingFlagIsReported) {
    Rig rig;
    rig.state.building->store(true);
    EXPECT_EQ(rig.view()["building"], true);
    rig.state.building->store(false);
    EXPECT_EQ(rig.view()["building"], false);
}

struct ReleaseRow {
    const char* label;
    const char* content;  // nullptr: no active-release file
    const char* disc_id;
};

class ActiveRelease : public ::testing::TestWithParam<ReleaseRow> {};

// The game folder is never created here: the choice rests on the active-release text alone. The
// view and the paths functions are both checked, since they must agree.
TEST_P(ActiveRelease, SelectsTheGameFolder) {
    Rig rig;
    if (GetParam().content) rig.activate(GetParam().content);
    Json view = rig.view();
    EXPECT_EQ(view["game_dir"], (rig.home.data() / "game" / GetParam().disc_id).string());
    EXPECT_EQ(paths::game_dir().filename(), GetParam().disc_id);
    EXPECT_EQ(paths::active_release().disc_id, GetParam().disc_id);
}

// Surrounding whitespace is ignored and the rest must match exactly: " KXVE4A\n" selects KXVE4A,
// while "kxve4a", "KXVE4A x" and "KXVE4" fall back to KXVP4A, as do a missing file and an unlisted
// id.
INSTANTIATE_TEST_SUITE_P(
    Rules, ActiveRelease,
    ::testing::Values(ReleaseRow{"Missing", nullptr, "KXVP4A"}, ReleaseRow{"Empty", "", "KXVP4A"},
                      ReleaseRow{"UsaPadded", " KXVE4A\n", "KXVE4A"}, ReleaseRow{"UsaBare", "KXVE4A", "KXVE4A"},
                      ReleaseRow{"PalTabbed", "\tKXVP4A\r\n", "KXVP4A"}, ReleaseRow{"LowerCase", "kxve4a", "KXVP4A"},
                      ReleaseRow{"Trailing", "KXVE4A x", "KXVP4A"}, ReleaseRow{"Prefix", "KXVE4", "KXVP4A"},
                      ReleaseRow{"Other", "RMCE01", "KXVP4A"}),
    [](const auto& info) { return std::string(info.param.label); });

// Each step spoils one condition and leaves the others in place, so a false answer has a single
// cause.
TEST(GameReady, NeedsMainDolAndTheReleaseDigest) {
    Rig rig;
    // The marker ends in a newline here and has none further down; both forms must count as ready.
    rig.prepare("KXVP4A", std::string(k_pal_digest) + "\n");
    EXPECT_EQ(rig.view()["game_ready"], true);

    fs::remove(rig.game("KXVP4A") / ".quarn-launcher-ready");
    EXPECT_EQ(rig.view()["game_ready"], false) << "marker deleted";

    // Drops only the first character, so a marker that matches the rest of the digest must still
    // be refused.
    put_file(rig.game("KXVP4A") / ".quarn-launcher-ready", std::string(k_pal_digest).substr(1));
    EXPECT_EQ(rig.view()["game_ready"], false) << "marker changed";

    std::string upper = k_pal_digest;
    // The cast to unsigned char keeps the argument in the range toupper accepts, whatever the sign
    // of char.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    put_file(rig.game("KXVP4A") / ".quarn-launcher-ready", upper);
    EXPECT_EQ(rig.view()["game_ready"], false) << "compared character for character";

    // Restores a good marker and confirms readiness first, so that the next false can only come
    // from the missing main.dol.
    put_file(rig.game("KXVP4A") / ".quarn-launcher-ready", k_pal_digest);
    EXPECT_EQ(rig.view()["game_ready"], true);
    fs::remove(rig.game("KXVP4A") / "sys" / "main.dol");
    EXPECT_EQ(rig.view()["game_ready"], false) << "main.dol missing";
}

// Both folders hold a main.dol and the same marker, so switching the release alone turns the
// answer from true to false.
TEST(GameReady, FollowsTheActiveRelease) {
    Rig rig;
    rig.prepare("KXVP4A", k_pal_digest);
    rig.prepare("KXVE4A", k_pal_digest);  // the wrong digest for the USA release
    EXPECT_EQ(rig.view()["game_ready"], true);
    rig.activate("KXVE4A\n");
    EXPECT_EQ(rig.view()["game_ready"], false);
    // Only the marker is replaced, which shows that the digest expected depends on the release and
    // not just on the folder being complete.
    put_file(rig.game("KXVE4A") / ".quarn-launcher-ready", k_usa_digest);
    EXPECT_EQ(rig.view()["game_ready"], true);
}

TEST(RuntimeLabel, CustomRuntimeIsReadyWhileItExists) {
    Rig rig;
    auto runtime = rig.home.root() / "my runtime" / "QuarnNative.exe";
    put_file(runtime, "exe");
    // Sends a settings object with a single field; the save has to succeed without the others. The
    // path contains a space and must come back unchanged in the view.
    auto saved = rig.dispatcher.call("save_settings", Json{{"settings", Json{{"runtime_override", runtime.string()}}}});
    ASSERT_TRUE(saved) << saved.error();
    Json view = rig.view();
    EXPECT_EQ(view["runtime_label"], "custom runtime");
    EXPECT_EQ(view["runtime_ready"], true);
    EXPECT_EQ(view["settings"]["runtime_override"], runtime.string());
    fs::remove(runtime);
    view = rig.view();
    // The label follows from where the path points, readiness from whether the file exists, so
    // deleting the file changes only the second.
    EXPECT_EQ(view["runtime_label"], "custom runtime");
    EXPECT_EQ(view["runtime_ready"], false);
}

struct OverrideRow {
    const char* label;
    const char* relative;  // under the data folder
    const char* expected;
};

class RuntimeOverride : public ::testing::TestWithParam<OverrideRow> {};

// Inside the builds folder is decided by whole path components, not by a text prefix.
TEST_P(RuntimeOverride, IsLabelledByWhereItLies) {
    Rig rig;
    auto path = rig.home.data() / GetParam().relative;
    {
        // Sets the field directly, so the label is tested apart from the save rules, and no file
        // is created at the path. The block ends before view() so the lock is released when the
        // command reads the settings.
        std::lock_guard lock(rig.state.settings.mutex);
        rig.state.settings.value.runtime_override = path.string();
    }
    EXPECT_EQ(rig.view()["runtime_label"], GetParam().expected);
}

// "builds-old" begins with the same letters as "builds" but is a different component, so it counts
// as custom. The ".." row is judged as written, without resolving it first.
INSTANTIATE_TEST_SUITE_P(
    Folders, RuntimeOverride,
    ::testing::Values(OverrideRow{"InBuild", "builds/b1/storage/toolchain/QuarnNative.exe", "built from your disc"},
                      OverrideRow{"SiblingPrefix", "builds-old/b1/QuarnNative.exe", "custom runtime"},
                      // Written inside the builds folder, so judged as a build (by its record), not trusted.
                      OverrideRow{"DotDotOut", "builds/../elsewhere/QuarnNative.exe", "built from your disc"},
                      OverrideRow{"DataFolder", "QuarnNative.exe", "custom runtime"}),
    [](const auto& info) { return std::string(info.param.label); });

// The build a cleared custom runtime falls back to: named whatever the settings hold, as long as it
// is current for the prepared game.
TEST(BuiltRuntime, IsTheCurrentBuildOfThePreparedGame) {
    Rig rig;
    auto exe = paths::runtime_in_build(paths::builds_dir() / build::build_folder_name(k_pal_digest));
    // Only the main.dol digest varies; revision and inputs are those of the running builder, so
    // they always match. The executable digest is filler and not that of "exe", yet the build must
    // still be named.
    auto record = [](const std::string& dol) {
        return Json{{"builder_revision", build::embedded_revision()},
                    {"builder_inputs", build::compiled_patch_identity()},
                    {"dol_sha256", dol},
                    {"executable_sha256", std::string(64, 'e')}}
            .dump();
    };
    put_file(exe, "exe");
    put_file(exe.parent_path() / "runtime-build.json", record(k_pal_digest));
    // Executable and record are already in place, so the prepared game is the one thing lacking.
    EXPECT_EQ(rig.view()["built_runtime"], nullptr) << "no prepared game";

    rig.prepare("KXVP4A", std::string(k_pal_digest) + "\n");
    EXPECT_EQ(rig.view()["built_runtime"], exe.string());

    // A runtime of the player's own hides the build from the runtime fields, not from this one.
    auto own = rig.home.root() / "own" / "QuarnNative.exe";
    // The file really exists, so the custom runtime is usable and the build is still reported
    // beside it.
    put_file(own, "exe");
    {
        std::lock_guard lock(rig.state.settings.mutex);
        rig.state.settings.value.runtime_override = own.string();
    }
    Json view = rig.view();
    EXPECT_EQ(view["runtime_label"], "custom runtime");
    EXPECT_EQ(view["built_runtime"], exe.string());
    EXPECT_EQ(view["settings"]["runtime_override"], own.string());

    // Made for another disc, or by another builder: nothing to fall back to.
    put_file(exe.parent_path() / "runtime-build.json", record(k_usa_digest));
    // The folder name still carries the first digest; the record's dol_sha256 alone must be enough
    // to rule the build out.
    EXPECT_EQ(rig.view()["built_runtime"], nullptr) << "another main.dol";
    put_file(exe.parent_path() / "runtime-build.json", record(k_pal_digest));
    // Proves the build is accepted again before its executable goes, so the next null is not left
    // over from the record swapped above.
    ASSERT_EQ(rig.view()["built_runtime"], exe.string());
    fs::remove(exe);
    EXPECT_EQ(rig.view()["built_runtime"], nullptr) << "executable gone";
    put_file(exe, "exe");
    // The game switched to a release whose folder holds no prepared game.
    rig.activate("KXVE4A");
    // The build itself is complete again at this point; it is turned down because the active
    // release has no prepared game to compare it with.
    EXPECT_EQ(rig.view()["built_runtime"], nullptr) << "USA release not prepared";
}

}  // namespace
}  // namespace quarn::app
