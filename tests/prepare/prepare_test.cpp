// Game preparation end to end on synthetic discs in several containers, the switch into place,
// the free-space refusal, the refusals and the reset.
#include "app/app_state.h"
#include "disc/prepare/prepare.h"
#include "disc/prepare/game_check.h"
#include "game_files/game_files.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "paths/paths.h"
#include "build/build_test_support.h"
#include "build/identity/builder_identity.h"
#include "settings/settings.h"
#include "platform/crypto.h"
#include "support/release_table.h"

namespace quarn::disc {
namespace {

using namespace quarn::testing;
namespace fs = std::filesystem;

const fs::path k_fixtures = PREPARE_FIXTURES;

// Registered while the program's globals are initialised, so it is in place before any test runs.
// It sits below `k_fixtures` because globals in one source file are initialised in order and the
// table's path is built from it. GoogleTest owns the environment and deletes it, so the pointer is
// kept only to make the call.
[[maybe_unused]] auto* const g_table =
    ::testing::AddGlobalTestEnvironment(new testsupport::NamedReleaseTable(k_fixtures / "releases.json"));

// Reads the whole file into memory, then hashes it as unsigned bytes; the cast changes the view of
// the data, not the data.
std::string digest_of(const fs::path& file) {
    auto bytes = read_file(file);
    return platform::sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A sink that can act in the middle of a preparation, on its final event.
class Sink : public RecordingSink {
public:
    // Runs inside `emit`, so `prepare_game` has not returned yet and its claim on
    // `state.preparing` still stands. Left empty, the sink only records.
    std::function<void()> on_finish;
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        RecordingSink::emit(event, payload);
        // The default "" lets an object without a phase pass through as an ordinary event. The
        // event is recorded before the hook runs, so a hook that looks at the sink already sees
        // it.
        if (on_finish && payload.value("phase", "") == "finish") on_finish();
    }
};

// Every file of `expected` has the same bytes at the same place under `actual`.
void expect_same_tree(const fs::path& expected, const fs::path& actual, const std::set<std::string>& edited = {}) {
    // Counted so that an empty or wrong `expected` folder fails at the end instead of passing with
    // nothing compared. The comparison goes one way: files found only under `actual`, such as the
    // ready marker and the title art, are not reported.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(expected)) {
        if (!entry.is_regular_file()) continue;  // folders come with their files; empty ones are not made
        auto rel = fs::relative(entry.path(), expected);
        // A failed ASSERT leaves this helper only; the calling test goes on with its next line.
        ASSERT_TRUE(fs::exists(actual / rel)) << rel;
        ++files;
        // An edited file must keep its size but may differ in content. The tests pass
        // files/default.rcf here, since the title logo is written into it without changing its
        // length.
        if (edited.contains(rel.generic_string()))
            EXPECT_EQ(fs::file_size(actual / rel), entry.file_size()) << rel;
        else
            EXPECT_EQ(digest_of(actual / rel), digest_of(entry.path())) << rel;
    }
    EXPECT_GT(files, 0u);
}

// GoogleTest builds a new fixture for each test, so flags, settings and recorded events start
// fresh. `home` is declared first, so it is set up before `state` and outlives it on the way down.
class Prepare : public ::testing::Test {
protected:
    DataHome home;
    app::AppState state;
    Sink sink;
    // Names the PAL folder whatever release is active, so a test can still look at it after
    // preparing the USA disc. `paths::game_dir()` is the one that follows the active release.
    fs::path game() { return paths::game_root() / "KXVP4A"; }
    // The digest of the main.dol a correct PAL disc must give. The same text is expected in the
    // ready marker, in the refusal of a wrong main.dol and in the name of the build folder.
    std::string pal_digest() { return digest_of(k_fixtures / "pal-dump" / "sys" / "main.dol"); }
};

TEST_F(Prepare, EveryContainerGivesTheDiscsFilesAndWellFormedEvents) {
    // Only the files folder counts towards the progress total. The sys folder is extracted too,
    // but its bytes must not appear in `total`, or the equality below fails.
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(k_fixtures / "pal-dump" / "files"))
        if (entry.is_regular_file()) total += entry.file_size();

    // The three rounds share one data folder, so the second and third replace a game that is
    // already there. The checks for leftover .partial and .old folders therefore cover a
    // replacement as well as a first preparation.
    for (const char* image : {"pal.iso", "pal.wbfs", "pal.rvz"}) {
        SCOPED_TRACE(image);
        Sink events;
        auto result = prepare_game(state.prepare(), events, k_fixtures / image);
        ASSERT_TRUE(result) << result.error();
        EXPECT_FALSE(state.preparing.load());

        expect_same_tree(k_fixtures / "pal-dump", game(), {"files/default.rcf"});
        EXPECT_EQ(fs::file_size(game() / "files" / "empty.bin"), 0u);
        EXPECT_EQ(read_file(game() / ".quarn-launcher-ready"), pal_digest());
        EXPECT_TRUE(fs::is_regular_file(game() / ".title-art" / "logo.png"));
        EXPECT_EQ(read_file(game() / ".title-art-version"), "4");
        // `expect_same_tree` compared only the size of this archive, so its content needs a check
        // of its own: it must differ from the disc's copy.
        EXPECT_NE(digest_of(game() / "files" / "default.rcf"), digest_of(k_fixtures / "pal-dump/files/default.rcf"))
            << "the title logo is written into the archive";
        EXPECT_EQ(read_file(paths::game_root() / "active-release"), "KXVP4A");
        EXPECT_FALSE(fs::exists(paths::game_root() / "KXVP4A.partial"));
        EXPECT_FALSE(fs::exists(paths::game_root() / "KXVP4A.old"));
        EXPECT_TRUE(paths::game_ready());

        auto recorded = events.events();
        // This small disc copies within one reporting interval: its first chunk is still shown.
        ASSERT_GE(recorded.size(), 2u) << "no progress before the end";
        EXPECT_EQ(recorded.front().second.at("phase"), "extract");
        // Progress may repeat a figure but not go back, so each event is compared with the one
        // before it. The final event is checked apart: it carries the full total and an empty file
        // name.
        std::uint64_t last_done = 0;
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            const auto& [name, p] = recorded[i];
            EXPECT_EQ(name, "prepare-progress");
            // The payload is an ordered JSON object, so its text keeps the order in which keys
            // were added. The first eight characters are the brace, the quoted key (six
            // characters) and the colon, which is enough to show that `done` comes first.
            EXPECT_EQ(p.dump().substr(0, 8), "{\"done\":") << "key order done, total, file, phase";
            EXPECT_EQ(p.at("total"), total);
            bool last = i + 1 == recorded.size();
            EXPECT_EQ(p.at("phase"), last ? "finish" : "extract");
            if (last) {
                EXPECT_EQ(p.at("done"), total);
                EXPECT_EQ(p.at("file"), "");
            } else {
                EXPECT_GE(p.at("done").get<std::uint64_t>(), last_done);
                EXPECT_LE(p.at("done").get<std::uint64_t>(), total);
                EXPECT_NE(p.at("file"), "empty.bin") << "an empty file has no chunk and no event";
                last_done = p.at("done");
            }
        }
    }
}

TEST_F(Prepare, WrongMainDolFailsBeforeAnyWriteAndKeepsTheEarlierGame) {
    ASSERT_TRUE(prepare_game(state.prepare(), sink, k_fixtures / "pal.iso"));
    // This file is not on the disc, so it would vanish if the folder were replaced, even by an
    // identical game. Finding it afterwards shows that the earlier folder itself was left in
    // place.
    put_file(game() / "player-note.txt", "mine");
    auto marker = read_file(game() / ".quarn-launcher-ready");
    Sink events;
    auto result = prepare_game(state.prepare(), events, k_fixtures / "pal-bad-dol.iso");
    ASSERT_FALSE(result);
    // The message is checked from both ends because the part between them is the digest of the bad
    // disc's own main.dol. The expected digest is cut to its first 12 characters, followed by an
    // ellipsis.
    EXPECT_TRUE(result.error().starts_with("This disc's main.dol does not match the supported PAL release (disc "))
        << result.error();
    EXPECT_TRUE(
        result.error().ends_with(", expected " + pal_digest().substr(0, 12) + "\u2026). Use a clean KXVP4A dump."))
        << result.error();
    // No event at all means the refusal came before the first chunk was copied, not partway
    // through the extraction.
    EXPECT_TRUE(events.events().empty());
    EXPECT_FALSE(fs::exists(paths::game_root() / "KXVP4A.partial"));
    EXPECT_EQ(read_file(game() / "player-note.txt"), "mine");
    EXPECT_EQ(read_file(game() / ".quarn-launcher-ready"), marker);
    EXPECT_TRUE(paths::game_ready());
}

// Each container the damaged discs come in, as a player would pick it.
const char* const k_containers[] = {"pal.iso", "split/pal.part0.iso",        "pal.wbfs", "pal.ciso",
                                    "pal.gcz", "nfs/content/hif_000000.nfs", "pal.rvz"};

// The MiB of the disc where two images of the same size first differ.
std::uint64_t first_difference_mib(const fs::path& a, const fs::path& b) {
    // Both images are read whole, and the comparison stops at the first unequal byte or at the end
    // of the shorter one. Shifting right by 20 divides by 1,048,576 and rounds down, so a
    // difference at byte 5,300,000 gives 5. Equal images would give their own size in MiB, so the
    // two must really differ.
    std::string x = read_file(a), y = read_file(b);
    auto at = std::mismatch(x.begin(), x.end(), y.begin(), y.end()).first - x.begin();
    return static_cast<std::uint64_t>(at) >> 20;
}

TEST_F(Prepare, CleanDiscPassesTheHashCheckInEveryContainer) {
    for (const char* image : k_containers) {
        SCOPED_TRACE(image);
        fs::path path = k_fixtures / "clean" / image;
        // `filename()` drops any folder in the entry, so the fallback looks for the image directly
        // under the fixtures.
        if (!fs::exists(path)) path = k_fixtures / fs::path(image).filename();  // the WBFS and RVZ of the clean disc
        auto result = prepare_game(state.prepare(), sink, path);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(paths::game_ready());
    }
}

TEST_F(Prepare, DamagedDiscIsRefusedNamingTheFileAndKeepsTheEarlierGame) {
    ASSERT_TRUE(prepare_game(state.prepare(), sink, k_fixtures / "pal.iso"));
    put_file(game() / "player-note.txt", "mine");
    const std::string marker = read_file(game() / ".quarn-launcher-ready");
    // Each row is a folder of fixtures and the text its damage must produce. The first two name a
    // game file; the third names none, because there the table of checksums itself fails against
    // the disc's record of it.
    const struct {
        const char* folder;
        std::string names;
    } damages[] = {
        {"damaged-data", "files/sound.rcf does not match the disc's own checksums"},
        {"damaged-hash", "files/audio/bgm/title.brstm does not match the disc's own checksums"},
        {"damaged-h3", "its table of the game's checksums does not match the disc's own record of it"},
    };
    // The place is worked out from the plain ISO pair and expected unchanged for every container.
    // The message must give a position on the disc, not an offset in the picked file, which
    // differs once the data is split or compressed.
    for (const auto& damage : damages) {
        const std::string where =
            " (at " +
            std::to_string(first_difference_mib(k_fixtures / "pal.iso", k_fixtures / damage.folder / "pal.iso")) +
            " MiB). Make a new dump of your disc.";
        // Three kinds of damage in seven containers make 21 refusals against one earlier game,
        // which is never prepared again in between. Harm done by one round would therefore show in
        // the next as well.
        for (const char* image : k_containers) {
            SCOPED_TRACE(std::string(damage.folder) + "/" + image);
            auto result = prepare_game(state.prepare(), sink, k_fixtures / damage.folder / image);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "Your disc image is damaged: " + damage.names + where);
            EXPECT_FALSE(fs::exists(paths::game_root() / "KXVP4A.partial"));
            EXPECT_FALSE(fs::exists(paths::game_root() / "KXVP4A.old"));
            EXPECT_EQ(read_file(game() / "player-note.txt"), "mine");
            EXPECT_EQ(read_file(game() / ".quarn-launcher-ready"), marker);
            EXPECT_TRUE(paths::game_ready());
            EXPECT_FALSE(state.preparing.load());
        }
    }
}

TEST_F(Prepare, RefusalsAndUnsupportedDiscs) {
    // The refusal for a running build must leave `preparing` clear, or no preparation could start
    // once the build has ended.
    state.building->store(true);
    EXPECT_EQ(prepare_game(state.prepare(), sink, k_fixtures / "pal.iso").error(),
              "Wait for the runtime build to finish before preparing another disc.");
    EXPECT_FALSE(state.preparing.load());
    state.building->store(false);

    // Setting the flag by hand stands for a preparation in progress. The flag belongs to whoever
    // set it, so the refused call must leave it set and the test clears it.
    state.preparing.store(true);
    EXPECT_EQ(prepare_game(state.prepare(), sink, k_fixtures / "pal.iso").error(), "Already preparing");
    EXPECT_TRUE(state.preparing.load()) << "the refusal must not clear the running preparation's flag";
    state.preparing.store(false);

    EXPECT_EQ(prepare_game(state.prepare(), sink, k_fixtures / "other.iso").error(),
              "This disc is not PAL (KXVP4A) or USA (KXVE4A).");
    // A path with no file behind it must come back as an error with this opening; the reason after
    // the colon is not compared.
    auto missing = prepare_game(state.prepare(), sink, home.path() / "no such disc.iso");
    EXPECT_TRUE(missing.error().starts_with("Could not read this disc image: ")) << missing.error();
    EXPECT_FALSE(fs::exists(paths::game_root() / "KXVP4A"));
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(Prepare, SecondPreparationWhileOneRunsIsRefused) {
    Status second;
    // The second call is made from within the first, at its finish event, when the files are
    // copied but the claim is still held. It uses the same sink: were it let through, its own
    // finish event would run this hook again.
    sink.on_finish = [&] { second = prepare_game(state.prepare(), sink, k_fixtures / "pal.iso"); };
    auto first = prepare_game(state.prepare(), sink, k_fixtures / "pal.iso");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(second.error(), "Already preparing");
    EXPECT_TRUE(paths::game_ready());
}

TEST_F(Prepare, LeftoversAreRemovedAndTheOtherReleaseLivesBeside) {
    // Imitates a preparation cut short. The junk file is on no disc, so it would turn up in the
    // finished game if the new extraction were laid over the old .partial folder instead of
    // starting from an empty one.
    put_file(paths::game_root() / "KXVP4A.partial" / "sys" / "junk.bin", "left over");
    ASSERT_TRUE(prepare_game(state.prepare(), sink, k_fixtures / "pal.iso"));
    EXPECT_FALSE(fs::exists(paths::game_root() / "KXVP4A.partial"));
    EXPECT_FALSE(fs::exists(game() / "sys" / "junk.bin"));

    // Each release has its own folder, and active-release names the one in use. Preparing the
    // second disc moves that name, and `game_dir()` with it, without touching the first folder.
    ASSERT_TRUE(prepare_game(state.prepare(), sink, k_fixtures / "usa.iso"));
    EXPECT_EQ(read_file(paths::game_root() / "active-release"), "KXVE4A");
    EXPECT_EQ(paths::game_dir(), paths::game_root() / "KXVE4A");
    EXPECT_TRUE(paths::game_ready());
    EXPECT_EQ(read_file(game() / ".quarn-launcher-ready"), pal_digest()) << "the PAL folder stays";
}

TEST_F(Prepare, AdoptsACurrentBuildUnlessTheRuntimeIsThePlayersOwn) {
    // The folder name is derived from the main.dol digest, so a build is found again from the disc
    // alone.
    fs::path exe =
        paths::builds_dir() / build::build_folder_name(pal_digest()) / "storage" / "toolchain" / "QuarnNative.exe";
    put_file(exe, "x");
    // The revision and patch identity come from the running code, so this record stays current
    // when either changes and the test needs no update.
    put_file(exe.parent_path() / "runtime-build.json",
             nlohmann::json{{"builder_revision", build::embedded_revision()},
                            {"builder_inputs", build::compiled_patch_identity()},
                            {"dol_sha256", pal_digest()},
                            {"executable_sha256", std::string(64, 'e')}}
                 .dump());

    // Nothing is created at this path: lying outside the builds folder is enough for the setting
    // to be kept as the player's own. As nothing changes, no settings file is written either.
    fs::path own = home.path() / "own.exe";
    state.settings.value.runtime_override = own.string();
    ASSERT_TRUE(prepare_game(state.prepare(), sink, k_fixtures / "pal.iso"));
    EXPECT_EQ(state.settings_copy().runtime_override, own.string());
    EXPECT_FALSE(fs::exists(paths::settings_path()));

    // A stale build inside the builds folder is replaced by the current one.
    state.settings.value.runtime_override = (paths::builds_dir() / "old" / "QuarnNative.exe").string();
    ASSERT_TRUE(prepare_game(state.prepare(), sink, k_fixtures / "pal.iso"));
    // The new path must reach both the settings in memory and the file on disk, or the next start
    // would go back to the stale build.
    EXPECT_EQ(state.settings_copy().runtime_override, exe.string());
    EXPECT_EQ(settings::load_settings(paths::settings_path()).runtime_override, exe.string());
}

TEST_F(Prepare, RecordListsEveryGameFileAsWrittenTheComposedArchiveIncluded) {
    ASSERT_TRUE(prepare_game(state.prepare(), sink, k_fixtures / "pal.wbfs"));
    auto record = game_files::read_record(game());
    // Two questions are asked in turn: whether reading went well, then whether there was a record
    // at all. A missing record is an empty value, not an error, so the first check alone would let
    // it through.
    ASSERT_TRUE(record) << record.error();
    ASSERT_TRUE(record->has_value()) << "a preparation writes the record";
    std::set<std::string> listed;
    for (const auto& file : (*record)->files) {
        SCOPED_TRACE(file.path);
        listed.insert(file.path);
        // The digest is taken from the disk as it is now. For files/default.rcf this matters: the
        // archive changes when the logo goes in, so a record made from the disc's bytes would not
        // match it.
        auto now = game_files::digest_file(game(), file.path);
        ASSERT_TRUE(now) << now.error();
        EXPECT_EQ(now->size, file.size);
        EXPECT_EQ(now->digest, file.digest);
    }
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(game()))
        if (entry.is_regular_file()) {
            auto rel = fs::relative(entry.path(), game()).generic_string();
            // The ready marker and the title art lie in the same folder but belong to the
            // launcher, not to the disc, so they are left out before the comparison. Comparing
            // whole sets catches both a file missing from the record and a record of a file that
            // is not there.
            if (rel.starts_with("sys/") || rel.starts_with("files/")) on_disk.insert(rel);
        }
    EXPECT_EQ(listed, on_disk);
    EXPECT_TRUE(listed.contains("files/default.rcf"));
}

TEST_F(Prepare, VerifyGameReportsDamageAndKeepsExtraFiles) {
    ASSERT_TRUE(prepare_game(state.prepare(), sink, k_fixtures / "pal.iso"));
    {
        // Opening for both reading and writing keeps the rest of the file; writing alone would
        // empty it. Only one byte changes and the size stays, so a check by size could not find
        // this. The block closes the file, and so writes it out, before the check reads it.
        std::fstream f(game() / "files" / "sound.rcf", std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(100);
        f.put('\x7f');
    }
    fs::remove(game() / "files" / "notes.txt");
    // A file the player added is reported as extra, but the check must neither delete it nor count
    // it as damage.
    put_file(game() / "files" / "mods" / "mine.txt", "mine");
    Sink events;
    auto check = verify_game(state.prepare(), events);
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(check->damaged, std::vector<std::string>{"files/sound.rcf"});
    EXPECT_EQ(check->missing, std::vector<std::string>{"files/notes.txt"});
    EXPECT_EQ(check->extra, std::vector<std::string>{"files/mods/mine.txt"});
    EXPECT_EQ(read_file(game() / "files" / "mods" / "mine.txt"), "mine");
    EXPECT_FALSE(state.preparing.load());
    auto recorded = events.events();
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back().first, "verify-progress");
    EXPECT_EQ(recorded.back().second.dump().substr(0, 8), "{\"done\":");
    EXPECT_EQ(recorded.back().second.at("phase"), "finish");
    EXPECT_EQ(recorded.back().second.at("done"), recorded.back().second.at("total"));
}

TEST_F(Prepare, VerifyGameRefusesWhileTheFolderIsInUse) {
    // With no game there is nothing to check, so this case has to come before the preparation
    // below.
    EXPECT_EQ(verify_game(state.prepare(), sink).error(),
              "The game is not prepared yet: prepare it from your disc first.");
    ASSERT_TRUE(prepare_game(state.prepare(), sink, k_fixtures / "pal.iso"));
    state.building->store(true);
    EXPECT_EQ(verify_game(state.prepare(), sink).error(),
              "Wait for the runtime build to finish before checking game files.");
    state.building->store(false);
    state.preparing.store(true);
    EXPECT_EQ(verify_game(state.prepare(), sink).error(),
              "Wait for the preparation to finish before checking game files.");
    EXPECT_TRUE(state.preparing.load()) << "the refusal leaves the running preparation's flag alone";
    state.preparing.store(false);

    // A check and a launch exclude each other whichever comes first.
    state.game_process->launch_pending = true;
    EXPECT_EQ(verify_game(state.prepare(), sink).error(), "Close the game first.");
    EXPECT_EQ(repair_game(state.prepare(), sink).error(), "Close the game first.");
    state.game_process->launch_pending = false;
    // The refused check and repair must not leave their own flag set, since a set flag blocks
    // launching, as the next lines show.
    EXPECT_FALSE(state.checking_files.load());
    state.checking_files.store(true);
    EXPECT_EQ(launch::launch_game(state.game(), sink, {}).error(),
              "Wait for the check of the game files to finish before launching.");
    EXPECT_FALSE(state.game_process->launch_pending) << "the refused launch gives its claim back";
    state.checking_files.store(false);
}

// Flips one byte of a file in place.
void flip_byte(const fs::path& file, std::uint64_t at) {
    // Both modes are needed to change a byte in place without emptying the file. Reading moves the
    // position on by one, so it is set back before writing; a file stream also needs a seek when
    // going from reading to writing.
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(static_cast<std::streamoff>(at));
    char c = 0;
    f.get(c);
    f.seekp(static_cast<std::streamoff>(at));
    // Exclusive-or with 0x20 turns over a single bit, so the new byte differs whatever the old one
    // was: 0x41 becomes 0x61. A second flip at the same place would restore it.
    f.put(static_cast<char>(c ^ 0x20));
}

class Repair : public Prepare {
protected:
    // A failed ASSERT here keeps the test body from running on a half-made game. The four files
    // are those `damage()` harms, and their bytes are kept as prepared, with the logo already in
    // the archive, because that is the state a repair must bring back.
    void SetUp() override {
        ASSERT_TRUE(prepare_game(state.prepare(), sink, k_fixtures / "pal.iso"));
        choose(k_fixtures / "pal.iso");
        for (const char* file : {"files/sound.rcf", "files/default.rcf", "files/notes.txt", "sys/main.dol"})
            prepared[file] = read_file(game() / file);
    }
    // `repair_game` takes no path: it reads the disc image from the settings, so a test picks a
    // disc by setting it here.
    void choose(const fs::path& iso) { state.settings.value.iso_path = iso.string(); }
    // Covers a changed byte in a plain file and in the composed archive, a file cut to three
    // bytes, a deleted file and a file that was never on the disc. The flips keep the sizes as
    // they were. The offset 0x30000 is byte 196,608, so the archive has to be longer than that.
    void damage() {
        flip_byte(game() / "files" / "sound.rcf", 5000);
        flip_byte(game() / "files" / "default.rcf", 0x30000);
        fs::resize_file(game() / "files" / "notes.txt", 3);
        fs::remove(game() / "sys" / "main.dol");
        put_file(game() / "files" / "mods" / "mine.txt", "mine");
    }
    std::map<std::string, std::string> prepared;
};

TEST_F(Repair, ReExtractsOnlyWhatIsDamagedOrMissingAndComposesTheTitleArtAgain) {
    damage();
    const auto untouched = fs::last_write_time(game() / "files" / "audio" / "bgm" / "title.brstm");
    Sink events;
    auto repaired = repair_game(state.prepare(), events);
    ASSERT_TRUE(repaired) << repaired.error();
    // `intact()` holds although an extra file is listed on the next line, so extras do not count
    // against the game.
    EXPECT_TRUE(repaired->intact());
    EXPECT_EQ(repaired->extra, std::vector<std::string>{"files/mods/mine.txt"});
    // Comparing inside EXPECT_TRUE keeps the binary content of a whole archive out of the log when
    // a file differs; the file's name is printed instead.
    for (const auto& [file, bytes] : prepared) EXPECT_TRUE(read_file(game() / file) == bytes) << file;
    EXPECT_EQ(fs::last_write_time(game() / "files" / "audio" / "bgm" / "title.brstm"), untouched)
        << "an intact file is not rewritten";
    EXPECT_EQ(read_file(game() / "files" / "mods" / "mine.txt"), "mine");
    EXPECT_FALSE(fs::exists(game() / ".quarn-repair"));
    ASSERT_FALSE(events.events().empty());
    EXPECT_EQ(events.events().back().first, "repair-progress");
    EXPECT_EQ(events.events().back().second.at("phase"), "finish");
    EXPECT_FALSE(state.preparing.load());
}

TEST_F(Repair, AWrongOrMissingDiscIsRefusedWithAWayToChooseAgainAndChangesNothing) {
    damage();
    // The damaged bytes are the reference here. A refused repair must leave even the broken file
    // exactly as it was, not half mended.
    const std::string damaged_sound = read_file(game() / "files" / "sound.rcf");
    const struct {
        fs::path iso;
        std::string starts;
    } cases[] = {
        {k_fixtures / "moved-away.iso", "Your disc image is no longer at "},
        {k_fixtures / "usa.iso",
         "This disc image holds KXVE4A, not the PAL release (KXVP4A) this game was prepared from."},
        {k_fixtures / "other.iso", "This disc image holds RZZE01, not the PAL release (KXVP4A)"},
        {k_fixtures / "damaged-data" / "pal.wbfs",
         "Your disc image is damaged: files/sound.rcf does not match the disc's own checksums (at "},
    };
    // The damage is done once and every case runs against it, so a case that repaired anything
    // would make its own checks fail. sys/main.dol was deleted by `damage()`, and its absence
    // shows that nothing was restored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iso.filename().string());
        choose(c.iso);
        auto refused = repair_game(state.prepare(), sink);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with(c.starts)) << refused.error();
        // The damaged image is of the right release, so its message does not end with the advice
        // to choose another image.
        if (!c.starts.starts_with("Your disc image is damaged")) {
            EXPECT_TRUE(refused.error().ends_with("Choose your disc image again on the Disc page, then repair."))
                << refused.error();
        }
        EXPECT_EQ(read_file(game() / "files" / "sound.rcf"), damaged_sound);
        EXPECT_FALSE(fs::exists(game() / "sys" / "main.dol"));
        EXPECT_FALSE(fs::exists(game() / "files" / "sound.rcf.quarn-repair-new"));
        EXPECT_FALSE(state.preparing.load());
    }
    state.settings.value.iso_path.reset();
    EXPECT_EQ(repair_game(state.prepare(), sink).error(),
              "No disc image is chosen to repair from. Choose your disc image again on the Disc page, then repair.");
}

TEST_F(Prepare, ResetDeletesOnlyTheGameFolder) {
    // Run before any preparation, when there is no game folder yet: a reset then succeeds instead
    // of reporting an error.
    EXPECT_TRUE(reset_game_files(state.prepare())) << "nothing to delete is fine";
    ASSERT_TRUE(prepare_game(state.prepare(), sink, k_fixtures / "pal.iso"));
    state.settings.value.iso_path = "disc.iso";
    // Written to disk so that the end of the test can read it back and show that a reset leaves
    // the settings file alone.
    ASSERT_TRUE(settings::write_settings_file(paths::settings_path(), state.settings.value));

    state.building->store(true);
    EXPECT_EQ(reset_game_files(state.prepare()).error(),
              "Wait for the runtime build to finish before resetting game files.");
    state.building->store(false);
    state.preparing.store(true);
    EXPECT_EQ(reset_game_files(state.prepare()).error(),
              "Wait for the preparation to finish before resetting game files.");
    state.preparing.store(false);

    // A real process is needed, because the refusal rests on `game_process` holding one, not on
    // whether it still runs. It is waited for first, so it has certainly ended when the reset is
    // tried, and only letting go of it lifts the refusal.
    platform::ProcessOptions quick;
#ifdef _WIN32
    quick.program = "cmd.exe";  // a program that ends at once and is on every Windows PATH
    quick.arguments = {"/c", "exit 0"};
#else
    quick.program = "true";
#endif
    auto ended = platform::Process::spawn(quick);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(ended->wait());
    state.game_process->process = std::move(*ended);
    EXPECT_EQ(reset_game_files(state.prepare()).error(), "Close the game first.") << "even a game that has ended";
    EXPECT_TRUE(paths::game_ready());
    EXPECT_FALSE(state.preparing.load()) << "a refused reset lets preparations start again";
    state.game_process->process.reset();

    EXPECT_TRUE(reset_game_files(state.prepare()));
    EXPECT_FALSE(state.preparing.load());
    EXPECT_FALSE(fs::exists(game()));
    // The name of the active release outlives its folder, so the launcher still knows which
    // release was in use.
    EXPECT_EQ(read_file(paths::game_root() / "active-release"), "KXVP4A");
    EXPECT_EQ(settings::load_settings(paths::settings_path()).iso_path, "disc.iso");
}

// Marks a file undeletable for one scope: immutable on Linux, so not even root can delete it; on
// Windows read-only, which DeleteFile refuses.
class Immutable {
public:
    // Failure is kept in `m_ok` instead of being raised, because the attribute needs rights and a
    // file system that not every machine offers. Callers ask `ok()` and skip the test.
    explicit Immutable(fs::path file) : m_file(std::move(file)) {
#ifdef _WIN32
        std::error_code ec;
        fs::permissions(m_file, fs::perms::all, fs::perm_options::remove, ec);
        m_ok = !ec;
#else
        m_ok = std::system(("chattr +i '" + m_file.string() + "' 2>/dev/null").c_str()) == 0;
#endif
    }
    ~Immutable() { release(); }
    // The file may have moved to `place` with its folder: it is released wherever it is, so the
    // test's folder can be cleaned up.
    void may_move_to(fs::path place) { m_moved = std::move(place); }
    bool ok() const { return m_ok; }

private:
    // Both the first and the moved path are tried, since the test may end before or after the
    // folder moves. The one that is not there fails, and that is ignored. A file that was never
    // locked is left alone.
    void release() {
        if (!m_ok) return;
#ifdef _WIN32
        std::error_code ignored;
        for (const auto& file : {m_file, m_moved})
            if (!file.empty()) fs::permissions(file, fs::perms::owner_all, fs::perm_options::add, ignored);
#else
        for (const auto& file : {m_file, m_moved})
            if (!file.empty()) ignore_failure(std::system(("chattr -i '" + file.string() + "' 2>/dev/null").c_str()));
#endif
    }

    fs::path m_file;
    fs::path m_moved;
    bool m_ok = false;
};

TEST_F(Prepare, AnOldGameFolderThatCannotBeDeletedDoesNotStopTheSwitch) {
    ASSERT_TRUE(prepare_game(state.prepare(), sink, k_fixtures / "pal.iso"));
    put_file(game() / "locked" / "held.bin", "held by another program");
    Immutable lock(game() / "locked" / "held.bin");
    if (!lock.ok()) GTEST_SKIP() << "a file cannot be made undeletable on " << home.path();
    std::error_code ec;
    // Tries the deletion first, so the test cannot pass merely because the lock had no effect.
    fs::remove_all(game() / "locked", ec);
    ASSERT_TRUE(ec) << "the folder must really be undeletable for this test";
    // Told before the switch, because a failed ASSERT after it would leave the test at once.
    // `lock` is local and so is destroyed before the fixture's `home`, which means the file is
    // released before its folder is cleaned up.
    lock.may_move_to(set_aside_path(game()) / "locked" / "held.bin");

    auto result = prepare_game(state.prepare(), sink, k_fixtures / "pal.iso");
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(paths::game_ready());
    EXPECT_FALSE(fs::exists(game() / "locked")) << "the new folder is the extracted disc only";
    expect_same_tree(k_fixtures / "pal-dump", game(), {"files/default.rcf"});
    EXPECT_TRUE(fs::exists(set_aside_path(game()) / "locked" / "held.bin")) << "the old folder waits aside";
}

TEST(SwitchIntoPlace, PutsTheOldFolderBackWhenTheNewOneCannotMoveIn) {
    DataHome home;
    fs::path game = home.path() / "game" / "KXVP4A";
    put_file(game / "sys" / "main.dol", "old");
    // The source folder was never made, so the move in has to fail. The old game must then be at
    // its usual place with nothing left aside.
    auto result = switch_into_place(home.path() / "game" / "missing.partial", game);
    EXPECT_FALSE(result);
    EXPECT_EQ(read_file(game / "sys" / "main.dol"), "old");
    EXPECT_FALSE(fs::exists(set_aside_path(game)));
}

TEST(SwitchIntoPlace, RecoversAFolderLeftAsideByAnInterruptedSwitch) {
    DataHome home;
    fs::path game = home.path() / "game" / "KXVP4A";
    // This is the state between the two moves of a switch: the old game is aside, the new one is
    // still in .partial and the usual place is empty. A fresh call has to finish the job and clear
    // the old folder away.
    put_file(set_aside_path(game) / "sys" / "main.dol", "old");
    put_file(home.path() / "game" / "KXVP4A.partial" / "sys" / "main.dol", "new");
    ASSERT_TRUE(switch_into_place(home.path() / "game" / "KXVP4A.partial", game));
    EXPECT_EQ(read_file(game / "sys" / "main.dol"), "new");
    EXPECT_FALSE(fs::exists(set_aside_path(game)));
}

// tmpfs mounts are Linux's; the Windows build of the tests leaves these cases out.
#ifndef _WIN32
// A small tmpfs as the data folder; skipped where mounting is not allowed.
class SmallDataDrive {
public:
    // The folder must exist before it can be mounted on, and the mount hides whatever was in it. A
    // refused mount only clears `ok()`, so callers can skip.
    SmallDataDrive(const fs::path& at, const char* size) : m_at(at) {
        fs::create_directories(at);
        m_ok = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallDataDrive() {
        // A detached unmount takes the folder out of the tree at once, even while a file in it is
        // still open, so the temporary home can be removed afterwards.
        if (m_ok) ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool ok() const { return m_ok; }

private:
    fs::path m_at;
    bool m_ok = false;
};

TEST_F(Prepare, RefusesUpFrontWhenTheDiscCannotFit) {
    // Mounted over the launcher's data folder before anything is written there, so all of the
    // preparation's output would land on these 2 MiB.
    SmallDataDrive drive(home.path() / "io.quarn.launcher", "2m");
    if (!drive.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    auto result = prepare_game(state.prepare(), sink, k_fixtures / "pal.iso");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Not enough free space to prepare this disc: the game files need "))
        << result.error();
    EXPECT_NE(result.error().find("MiB free."), std::string::npos) << result.error();
    EXPECT_TRUE(sink.events().empty());
    // Not even the root folder for games is made, so the space is checked before the first write.
    EXPECT_FALSE(fs::exists(paths::game_root()));
}

TEST_F(Prepare, AWriteFailingMidwayReportsTheSystemTextAndKeepsTheEarlierGame) {
    fs::path data = home.path() / "io.quarn.launcher";
    SmallDataDrive drive(data, "64m");
    if (!drive.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    ASSERT_TRUE(prepare_game(state.prepare(), sink, k_fixtures / "pal.iso"));
    // Leave room for only a few more files: bytes still fit, so the up-front check passes and
    // the failure comes from the file system in the middle of the extraction.
    struct statvfs info {};
    ASSERT_EQ(::statvfs(data.c_str(), &info), 0);
    // Each file or folder takes one inode, so the limit is set by count. With 40 in use the new
    // limit is 46, which leaves room for six more. Remounting changes the limit and keeps the game
    // already there.
    auto used = info.f_files - info.f_ffree;
    auto options = "size=64m,nr_inodes=" + std::to_string(used + 6);
    ASSERT_EQ(::mount("tmpfs", data.c_str(), "tmpfs", MS_REMOUNT, options.c_str()), 0);

    auto result = prepare_game(state.prepare(), sink, k_fixtures / "pal.iso");
    ASSERT_FALSE(result);
    // The system uses the same text for running out of inodes as for running out of bytes, so it
    // is what the player sees here although space remains.
    EXPECT_NE(result.error().find("No space left on device"), std::string::npos) << result.error();
    EXPECT_FALSE(fs::exists(paths::game_root() / "KXVP4A.partial"));
    EXPECT_TRUE(paths::game_ready());
    expect_same_tree(k_fixtures / "pal-dump", game(), {"files/default.rcf"});
}

#endif

TEST(SizeText, ReadableFigures) {
    // Bytes are given whole, MiB with one decimal and GiB with two. Three MiB and 400 KiB is 3.39
    // MiB, shown as 3.4; 2,252,341,248 bytes is 2,148 MiB, or 2.098 GiB, shown as 2.10 with its
    // last zero kept.
    EXPECT_EQ(size_text(512), "512 bytes");
    EXPECT_EQ(size_text(3 * 1024 * 1024 + 400 * 1024), "3.4 MiB");
    EXPECT_EQ(size_text(2252341248ull), "2.10 GiB");
}

}  // namespace
}  // namespace quarn::disc
