// The builder lookup and `build_runtime`, run for real: the stand-in builder under the system Python.
#include "app/app_state.h"
#include "build/run/builder_run.h"

#include <thread>

#include <gtest/gtest.h>

#include "paths/paths.h"
#include "build/identity/builder_identity.h"
#include "build_test_support.h"
#include "platform/system.h"
#include "settings/settings.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "support/release_table.h"
#include "support/prepared_game.h"

namespace quarn::build {
namespace {

using namespace quarn::testing;
namespace fs = std::filesystem;

std::string dol_bytes(unsigned factor) {
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * factor);
    return bytes;
}

using testsupport::sha256_of;

// The release table is read once per process, so it is set before any test runs. The USA row
// names a function index the stand-in tree does not have.
class ReleaseTable : public ::testing::Environment {
public:
    void SetUp() override {
        fs::path file =
            fs::temp_directory_path() / ("quarn-build-releases-" + std::to_string(platform::process_id()) + ".json");
        // The first row names only its digest and leaves the other fields at their defaults. Tests
        // that prepare KXVP4A with factor 7 rely on it.
        testsupport::use_release_table(file, {{.dol_sha256 = sha256_of(dol_bytes(7))},
                                              {.dol_sha256 = sha256_of(dol_bytes(13)),
                                               .disc_id = "KXVE4A",
                                               .region = "USA",
                                               .function_index = "data/regions/KXVE4A/function-index-v2.tsv"}});
        m_file = file;
    }
    void TearDown() override { fs::remove(m_file); }

private:
    fs::path m_file;
};
// This runs during static initialisation, ahead of `RUN_ALL_TESTS`, so the table is registered in
// time. GoogleTest takes ownership of the object, so nothing here may delete it.
[[maybe_unused]] auto* const g_table = ::testing::AddGlobalTestEnvironment(new ReleaseTable);

class BuildRuntime : public ::testing::Test {
protected:
    // Member order matters: `home` comes first because `tree` is copied into it, and `search` is
    // built from `tree`. Destruction runs the other way, so the folder goes last.
    DataHome home;
    app::AppState state;
    RecordingSink sink;
    fs::path tree = copy_builder_tree(home.path() / "native-builder");
    // The other two places stay empty, so no test of this fixture can fall back to another tree on
    // the machine.
    BuilderSearch search{tree, std::nullopt, std::nullopt};

    // What a preparation leaves behind, written directly.
    void prepare(const std::string& disc_id, const std::string& dol) {
        fs::path game = paths::game_root() / disc_id;
        testsupport::put_prepared_game(game, dol);
        // Makes this folder the active release. Without it the launcher would go on using KXVP4A,
        // and the USA case could not be reached.
        testsupport::put_active_release(game);
    }
    // Flattens the batches into one list in order of arrival, so `back()` is the last line sent.
    // On the way it checks each event: a batch holds 1 to 500 entries and each entry has just its
    // "line". The checks are EXPECTs because ASSERT cannot be used in a function that returns a
    // value.
    std::vector<std::string> build_lines() {
        std::vector<std::string> lines;
        for (const auto& [name, payload] : sink.events()) {
            EXPECT_EQ(name, "runtime-build-log");
            EXPECT_TRUE(payload.is_array() && !payload.empty() && payload.size() <= 500);
            for (const auto& entry : payload) {
                EXPECT_EQ(entry.size(), 1u);
                lines.push_back(entry.at("line").get<std::string>());
            }
        }
        return lines;
    }
};

// The builder runs under the system Python, which a Windows build finds on PATH; under Wine there
// is none to start (the host's is a Linux program Wine gives no handle to wait on), so the cases
// that run the builder are Linux-only.
#ifndef _WIN32
TEST_F(BuildRuntime, BuildsAdoptsTheRuntimeAndRefusesASecondBuildMeanwhile) {
    prepare("KXVP4A", dol_bytes(7));
    fs::path go = home.path() / "go";
    ScopedEnv wait("QUARN_STANDIN_BUILD_WAIT_FOR", go.string());

    // Written by the builder thread and read only after `join`, so it needs no lock.
    Status first;
    std::thread builder([&] { first = build_runtime(state.build(), sink, search); });
    while (!state.building->load()) std::this_thread::yield();
    // The loop above has seen the flag set, so the first build holds it and this call is certain
    // to be the second.
    auto second = build_runtime(state.build(), sink, search);
    EXPECT_EQ(second.error(), "A runtime build is already running.");
    EXPECT_TRUE(state.building->load()) << "the refused build must not clear the running one's flag";
    put_file(go, "");
    builder.join();
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(state.building->load());

    fs::path exe =
        paths::builds_dir() / build_folder_name(sha256_of(dol_bytes(7))) / "storage" / "toolchain" / "QuarnNative.exe";
    auto copy = state.settings_copy();
    ASSERT_TRUE(copy.runtime_override);
    EXPECT_EQ(*copy.runtime_override, exe.string());
    EXPECT_TRUE(runtime_ready(copy));
    EXPECT_EQ(runtime_label(copy), "built from your disc");
    // Read back from disk, since the adopted runtime has to outlive this process and not just sit
    // in the state.
    auto saved = settings::load_settings(paths::settings_path());
    EXPECT_EQ(saved.runtime_override, copy.runtime_override);

    auto lines = build_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Runtime ready: " + exe.string());
    EXPECT_EQ(sink.events().back().second.size(), 1u) << "the ready line is an event of its own";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "@progress|100|Done"), lines.end());
    // The expected count comes from the same function the build uses, so the test holds on any
    // machine: with 16 processors the line ends in ", 10 jobs".
    auto jobs = std::to_string(builder_jobs(platform::logical_processors()));
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.ends_with(", " + jobs + " jobs"); }),
              lines.end());
    {
        // The builder's lines, both streams, also reach the game log; the ready line does not.
        std::lock_guard lock(state.game_log->mutex);
        const auto& log = state.game_log->lines;
        EXPECT_NE(std::find(log.begin(), log.end(), "@progress|0|Checking the builder"), log.end());
        EXPECT_NE(std::find_if(log.begin(), log.end(), [](const auto& l) { return l.starts_with("note: stand-in"); }),
                  log.end());
        EXPECT_EQ(std::find(log.begin(), log.end(), lines.back()), log.end());
    }
}
#endif

// The builder runs: Linux-only, as above.
#ifndef _WIN32
TEST_F(BuildRuntime, FailedBuildsGiveTheirTextLeaveTheSettingsAndClearBuilding) {
    prepare("KXVP4A", dol_bytes(7));
    struct Case {
        const char* variable;
        const char* value;
        std::string error;
    };
    std::vector<Case> cases{
        {"QUARN_STANDIN_BUILD_FAIL", "3", "Native build failed with exit code: 3. See the Log tab for its output."},
        {"QUARN_STANDIN_BUILD_NO_EXE", "1", "The builder completed without producing QuarnNative.exe."},
        {"QUARN_STANDIN_BUILD_REVISION", "2026.11.06-1",
         "The build did not record the required native patch revision."},
    };
    for (const auto& c : cases) {
        // Ends with its loop pass, so the next case starts without this variable.
        ScopedEnv env(c.variable, c.value);
        auto result = build_runtime(state.build(), sink, search);
        ASSERT_FALSE(result) << c.variable;
        EXPECT_EQ(result.error(), c.error);
        // The cases share one `state`. A flag left set here would make the next build fail as
        // already running instead of with its own error.
        EXPECT_FALSE(state.building->load()) << c.variable;
        EXPECT_FALSE(state.settings_copy().runtime_override) << c.variable;
    }
    // No file at all: a failed build must not write even unchanged settings.
    EXPECT_FALSE(fs::exists(paths::settings_path()));
}
#endif

TEST_F(BuildRuntime, RefusalsBeforeTheBuilderRuns) {
    // Not prepared.
    EXPECT_EQ(build_runtime(state.build(), sink, search).error(), "Prepare and verify your disc first.");
    prepare("KXVP4A", dol_bytes(7));

    // No builder anywhere, and no download source.
    EXPECT_EQ(build_runtime(state.build(), sink, BuilderSearch{}).error(),
              "The verified game-builder download is not configured in this launcher.");

    // A running game: refused without touching `building`.
    platform::ProcessOptions sleeper;
#ifdef _WIN32
    sleeper.program = GAME_STAND_IN;
#else
    sleeper.program = "sleep";
#endif
    // Ten minutes is far longer than the test needs, so the process is still running when the
    // build is tried. It is killed below.
    sleeper.arguments = {"600"};
    auto game = platform::Process::spawn(sleeper);
    ASSERT_TRUE(game) << game.error();
    {
        // The lock is held only inside these braces. `build_runtime` consults the same slot to
        // refuse, so it is called after the lock is released.
        std::lock_guard lock(state.game_process->mutex);
        state.game_process->process = std::move(*game);
    }
    EXPECT_EQ(build_runtime(state.build(), sink, search).error(), "Close the game before rebuilding its runtime.");
    EXPECT_FALSE(state.building->load());
    {
        std::lock_guard lock(state.game_process->mutex);
        ASSERT_TRUE(state.game_process->process->kill());
        // Waiting after the kill makes sure the process has really ended before the next build
        // looks at the slot.
        ASSERT_TRUE(state.game_process->process->wait());
    }
#ifndef _WIN32  // the builder runs: Linux-only, as above
    // An ended game in the slot does not block the build; NO_EXE keeps this quick.
    ScopedEnv no_exe("QUARN_STANDIN_BUILD_NO_EXE", "1");
    EXPECT_EQ(build_runtime(state.build(), sink, search).error(),
              "The builder completed without producing QuarnNative.exe.");
    // Events have arrived, so this time the builder did start.
    EXPECT_TRUE(sink.events().size() > 0);
#endif
}

TEST_F(BuildRuntime, MissingPythonIsReportedAndClearsBuilding) {
    prepare("KXVP4A", dol_bytes(7));
    fs::create_directories(home.path() / "empty-bin");
    // PATH names a folder that exists but is empty, so the search for Python has a place to look
    // and finds nothing there.
    ScopedEnv path("PATH", (home.path() / "empty-bin").string());
    auto result = build_runtime(state.build(), sink, search);
#ifdef _WIN32
    EXPECT_EQ(result.error(), "Could not start Python builder: File not found.");
#else
    EXPECT_EQ(result.error(), "Could not start Python builder: No such file or directory");
#endif
    EXPECT_FALSE(state.building->load());
}

TEST_F(BuildRuntime, ReleaseWithoutFunctionIndexIsRefused) {
    // Factor 13 selects the USA row. The tree itself is complete and accepted, so what stops the
    // build is the index path named in that row.
    prepare("KXVE4A", dol_bytes(13));
    auto result = build_runtime(state.build(), sink, search);
    EXPECT_EQ(result.error(),
              "This game builder has no function index for the USA release (KXVE4A). Update the launcher.");
    EXPECT_FALSE(state.building->load());
}

// Windows names files in UTF-16, where no folder has a name in another byte encoding: Linux-only.
#ifndef _WIN32
// A folder named in Latin-1 ("café" with the single byte 0xE9), as an older system may have made it.
const std::string k_latin1_name = "caf\xe9";

TEST_F(BuildRuntime, ABuilderUnderAFolderNamedInLatin1GetsItsPathsByteForByte) {
    prepare("KXVP4A", dol_bytes(7));
    // Only the builder's folder has the Latin-1 name. The data folder stays valid UTF-8, so the
    // finished runtime can still be stored in the settings, unlike in the next test.
    fs::path latin1_tree = copy_builder_tree(home.path() / k_latin1_name / "native-builder");
    auto result = build_runtime(state.build(), sink, BuilderSearch{latin1_tree, std::nullopt, std::nullopt});
    ASSERT_TRUE(result) << result.error();
    fs::path exe = paths::runtime_in_build(paths::builds_dir() / build_folder_name(sha256_of(dol_bytes(7))));
    EXPECT_EQ(state.settings_copy().runtime_override, exe.string());
    auto lines = build_lines();
    // The index lies under the folder with the odd byte, so this count can only be printed if the
    // path reached Python unchanged.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "function index: 6 functions"), lines.end())
        << "the index was read from the Latin-1 folder";
}

TEST(BuildRuntimeInLatin1DataFolder, IsRefusedBeforeTheBuilderRunsAndStoresNothing) {
    DataHome outer;
    // Replaces the value `outer` has set. It is declared later and so destroyed earlier, which
    // restores the two values in the right order.
    ScopedEnv data_home("XDG_DATA_HOME", (outer.path() / k_latin1_name).string());
    app::AppState state;
    RecordingSink sink;
    fs::path tree = copy_builder_tree(outer.path() / "native-builder");
    std::string dol = dol_bytes(7);
    testsupport::put_prepared_game(paths::game_dir(), dol);
    // Rules out a missing preparation as the cause of the refusal below.
    ASSERT_TRUE(paths::game_ready());

    auto result = build_runtime(state.build(), sink, BuilderSearch{tree, std::nullopt, std::nullopt});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The launcher's data folder " + path_text(paths::data_dir()) +
                                  " has a name that is not valid UTF-8, so the built game could not be recorded in "
                                  "the settings. Move the data folder to a path with a UTF-8 name.");
    // A lone 0xE9 is not valid UTF-8, so the text shows U+FFFD in its place, which is the three
    // bytes EF BF BD.
    EXPECT_NE(result.error().find("caf\xef\xbf\xbd"), std::string::npos) << "shown with a replacement character";
    EXPECT_FALSE(state.building->load());
    EXPECT_FALSE(state.settings_copy().runtime_override);
    EXPECT_TRUE(sink.events().empty()) << "the builder never ran";
    // The refusal comes early enough that not even the builds folder is created.
    EXPECT_FALSE(fs::exists(paths::builds_dir()));
    EXPECT_FALSE(fs::exists(paths::settings_path()));
}
#endif

TEST(FindBuilderRoot, TriesCandidatesInOrderAndChecksEach) {
    DataHome home;
    auto good = copy_builder_tree(home.path() / "good" / "native-builder");
    auto no_vendor = copy_builder_tree(home.path() / "no-vendor");
    // Each copy is spoiled in one way only, so each rejection below has a single cause.
    fs::remove_all(no_vendor / "vendor");
    auto no_script = copy_builder_tree(home.path() / "no-script");
    fs::remove(no_script / "tools" / "clean_room_build.py");
    auto stale = copy_builder_tree(home.path() / "stale");
    // The script is still present but its digest no longer matches, which a test for existing
    // files would miss.
    put_file(stale / "tools" / "builder_identity.py", "# changed\n");
    auto no_index = copy_builder_tree(home.path() / "no-index");
    fs::remove(no_index / "data" / "function-index.tsv");

    EXPECT_EQ(find_builder_root({good, std::nullopt, std::nullopt}), good);
    // `fs::path` treats "x/" and "x" as different, so this equality shows that the slash was
    // dropped from the answer.
    EXPECT_EQ(find_builder_root({good.string() + "/", std::nullopt, std::nullopt}), good);
    // Two bad candidates are passed over; a failure does not end the search.
    EXPECT_EQ(find_builder_root({no_vendor, no_script, good}), good);
    EXPECT_EQ(find_builder_root({stale, good, std::nullopt}), good);
    EXPECT_EQ(find_builder_root({no_index, std::nullopt, std::nullopt}), std::nullopt)
        << "a PAL index is required (data/function-index.tsv is also a required input)";
    EXPECT_EQ(find_builder_root({fs::path(""), std::nullopt, std::nullopt}), std::nullopt);
    EXPECT_EQ(find_builder_root(BuilderSearch{}), std::nullopt);
}

TEST(FindBuilderRoot, DefaultSearchFindsTheRecordedDevelopmentTree) {
    // The environment root comes first in the search, so a folder that does not exist forces it on
    // to the later places.
    ScopedEnv env("QUARN_NATIVE_BUILDER_ROOT", "/nonexistent/builder");
    auto search = default_builder_search();
    EXPECT_EQ(search.environment_root, fs::absolute("/nonexistent/builder"));  // a drive is put in front on Windows
    auto found = find_builder_root();
    ASSERT_TRUE(found);
    // `equivalent` compares the folders themselves, since the recorded path may be spelled
    // differently from `stand_in_tree()`.
    EXPECT_TRUE(fs::equivalent(*found, stand_in_tree()));
}

// The lookup's answer is kept from one state view to the next, and given up as soon as the tree it
// found changes under it.
TEST(BuilderLookup, KeepsItsAnswerUntilWhatItDependsOnChanges) {
    DataHome home;
    auto mine = copy_builder_tree(home.path() / "mine" / "native-builder");
    ScopedEnv env("QUARN_NATIVE_BUILDER_ROOT", mine.string());
    BuilderLookup lookup;
    const fs::path data = paths::data_dir();
    EXPECT_EQ(lookup.find(data, default_builder_search), mine);
    EXPECT_EQ(lookup.find(data, default_builder_search), mine);
    fs::path revision = mine / "builder-revision.json";
    // Moved away rather than deleted, so the same file with the same modification time can be put
    // back later.
    fs::rename(revision, home.path() / "revision.json");
    auto fallback = lookup.find(data, default_builder_search);
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fs::equivalent(*fallback, stand_in_tree())) << "the checkout's tree comes next";
    fs::rename(home.path() / "revision.json", revision);
    // `mine` is valid again and comes earlier in the search order, but the lookup searches anew
    // only when the tree it last returned has changed.
    EXPECT_EQ(lookup.find(data, default_builder_search), fallback) << "the tree found is still there and unchanged";
}

// A command's folders are resolved afresh: a deleted data folder is made again, and a changed active
// release is seen by the next command.
TEST(Folders, AreResolvedAfreshForEachCommand) {
    DataHome home;
    auto first = paths::resolve_folders();
    EXPECT_TRUE(fs::is_directory(first.data));
    // A fresh data folder names no active release, and KXVP4A is what applies then.
    EXPECT_EQ(first.release.disc_id, "KXVP4A");
    fs::remove_all(first.data);
    auto second = paths::resolve_folders();
    EXPECT_TRUE(fs::is_directory(second.data));
    // The name is stored with a newline, which must not become part of the disc id or of the
    // folder built from it.
    put_file(second.game_root() / paths::k_active_release_name, "KXVE4A\n");
    auto third = paths::resolve_folders();
    EXPECT_EQ(third.release.disc_id, "KXVE4A");
    EXPECT_EQ(third.game(), third.data / "game" / "KXVE4A");
    EXPECT_EQ(first.release.disc_id, "KXVP4A") << "an earlier command's value is its own";
}

TEST(FindFunctionIndex, PalLooksInThreePlacesOtherReleasesInTheirOwn) {
    DataHome home;
    fs::path root = home.path() / "pack" / "native-builder";
    fs::create_directories(root);
    disc::SupportedRelease pal{"KXVP4A", "PAL", "", "data/function-index.tsv"};
    disc::SupportedRelease usa{"KXVE4A", "USA", "", "data/regions/KXVE4A/function-index.tsv"};
    // The places are filled from the lowest rank to the highest, so each new file must win over
    // those already there: first export beside the tree, then export inside it, then data.
    EXPECT_EQ(find_function_index(root, pal), std::nullopt);
    put_file(home.path() / "pack" / "export" / "index.tsv", "x");
    EXPECT_EQ(find_function_index(root, pal), home.path() / "pack" / "export" / "index.tsv");
    put_file(root / "export" / "index.tsv", "x");
    EXPECT_EQ(find_function_index(root, pal), root / "export" / "index.tsv");
    put_file(root / "data" / "function-index.tsv", "x");
    EXPECT_EQ(find_function_index(root, pal), root / "data" / "function-index.tsv");
    // All three PAL files exist by now, so the empty answer shows that the USA release looks only
    // at its own path.
    EXPECT_EQ(find_function_index(root, usa), std::nullopt) << "the PAL places do not serve other releases";
    put_file(root / "data" / "regions" / "KXVE4A" / "function-index.tsv", "x");
    EXPECT_EQ(find_function_index(root, usa), root / "data" / "regions" / "KXVE4A" / "function-index.tsv");
}

TEST(BuilderArguments, JobsAndExitStatusText) {
    struct JobsCase {
        unsigned processors, jobs;
    };
    // A processor count of 0 gives 4 jobs; otherwise the count is used as it is, up to 10, so 11
    // and 16 both give 10.
    for (auto [processors, jobs] : std::vector<JobsCase>{{0, 4}, {1, 1}, {4, 4}, {10, 10}, {11, 10}, {16, 10}})
        EXPECT_EQ(builder_jobs(processors), jobs) << processors;
    struct StatusCase {
        std::uint32_t code;
        const char* text;
    };
    // Codes up to 0x7fffffff are printed in decimal. From 0x80000000 on, where the top bit is set,
    // they appear in hex, the usual form for Windows status codes, so 0xc0000005 is not shown as
    // 3221225477.
    for (auto [code, text] : std::vector<StatusCase>{{0, "exit code: 0"},
                                                     {1, "exit code: 1"},
                                                     {255, "exit code: 255"},
                                                     {0x7fffffff, "exit code: 2147483647"},
                                                     {0x80000000, "exit code: 0x80000000"},
                                                     {0xc0000005, "exit code: 0xc0000005"},
                                                     {0xffffffff, "exit code: 0xffffffff"}})
        EXPECT_EQ(exit_code_text(code), text) << code;
}

}  // namespace
}  // namespace quarn::build
