// Exporting tracks as WAV files: the folder layout, names, collisions, progress and failures.
#include <gtest/gtest.h>

#include "soundtrack/sound_fixture.h"
#include "soundtrack/soundtrack.h"
#include "support/files.h"
#include "support/recording_events.h"

namespace quarn::soundtrack {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using soundtest::track;

// Exports tracks from a generated sound archive into a temporary folder and checks the files, the
// progress events and the error text. The archive described by export_layout is built by
// GameFolder, run_export calls export_tracks with a recording sink, and the files are compared
// with what decode_track gives for the same id. An id is the position of a member in that archive,
// so the order of the layout decides expected names such as theme-1.wav.
constexpr const char* k_music = "d:\\velmora\\sounds\\music\\";

// Members 0 and 1 are music tracks sharing the stem "theme"; 2 is ambience "theme"; 3 has "?" and
// ":" in its stem; 4 is not a track.
json export_layout() {
    // A std::string, since adding a literal to the char pointer k_music would not compile.
    std::string m = k_music;
    return {{"members", json::array({
                            track("sound\\music\\a.rsd", m + "theme.wav", {{"frames", 3}, {"seed", 1}}),
                            track("sound\\music\\b.rsd", m + "theme.wav", {{"frames", 5}, {"seed", 2}}),
                            track("sound\\ambience\\c.rsd", "d:\\sounds\\ambience\\theme", {{"channels", 1}}),
                            track("sound\\music\\d.rsd", m + "what?now:.wav"),
                            {{"name", "sound\\banks\\e.p3d"}, {"fill", {1, 3000}}},
                        })}};
}

struct Exported {
    Result<std::uint64_t> count;
    std::vector<json> events;
};

// A failed export is left in count for the caller to judge, so tests of successes and of errors
// share this.
Exported run_export(const soundtest::GameFolder& game, const fs::path& folder, std::vector<std::uint64_t> ids) {
    testsupport::RecordingEvents events;
    Exported out{export_tracks(game.game(), folder, ids, events), {}};
    for (auto& [name, payload] : events.events()) {
        EXPECT_EQ(name, "export-progress");
        // The sink keeps ordered_json; plain json sorts its keys, so comparisons do not depend on
        // the order in which the exporter set them.
        out.events.push_back(payload);
    }
    return out;
}

// done counts the files finished before the one named: the first event has 0, and the closing one
// has done equal to total and an empty name.
json progress(std::uint64_t done, std::uint64_t total, const std::string& file) {
    return {{"done", done}, {"total", total}, {"file", file}};
}

class Export : public ::testing::Test {
protected:
    soundtest::GameFolder game{export_layout()};
    testsupport::TempFolder out{"quarn-soundexport"};
    std::vector<std::uint8_t> wav_of(std::uint64_t id) {
        auto wav = decode_track(game.game(), id);
        // EXPECT, because ASSERT cannot be used in a function that returns a value; after a
        // failure the caller gets an empty vector.
        EXPECT_TRUE(wav) << (wav ? "" : wav.error());
        return wav ? *wav : std::vector<std::uint8_t>{};
    }
};

TEST_F(Export, TracksSharingAStemAndRepeatedIdsGetTheIdInTheirName) {
    // A folder name no encoding guess could pass by accident: accents, CJK, and a byte that is not UTF-8.
    fs::path folder = out.path() / "Müzik 音楽 \xff";
    fs::create_directories(folder);
    // 0 takes theme.wav, 1 finds that name taken and becomes theme-1.wav, the second 0 becomes
    // theme-0.wav, 2 goes to Ambience where theme.wav is still free, 99 names no member and is
    // skipped, and 3 has its "?" and ":" replaced. Six ids give five files.
    auto result = run_export(game, folder, {0, 1, 0, 2, 99, 3});
    ASSERT_TRUE(result.count) << result.count.error();
    EXPECT_EQ(*result.count, 5u);

    fs::path music = folder / "Velmora Soundtrack" / "Music";
    fs::path ambience = folder / "Velmora Soundtrack" / "Ambience";
    EXPECT_TRUE(soundtest::bytes_of(music / "theme.wav") == wav_of(0));
    EXPECT_TRUE(soundtest::bytes_of(music / "theme-1.wav") == wav_of(1));
    EXPECT_TRUE(soundtest::bytes_of(music / "theme-0.wav") == wav_of(0));
    EXPECT_TRUE(soundtest::bytes_of(ambience / "theme.wav") == wav_of(2));
    EXPECT_TRUE(soundtest::bytes_of(music / "what_now_.wav") == wav_of(3));
    // Counted through the whole tree, so a leftover temporary file or one in an unexpected folder
    // would raise the number.
    std::size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(folder)) files += e.is_regular_file();
    EXPECT_EQ(files, 5u);

    // The total is already 5 in the first event, so the unknown id is left out before writing
    // starts.
    EXPECT_EQ(result.events, (std::vector<json>{progress(0, 5, "theme.wav"), progress(1, 5, "theme-1.wav"),
                                                progress(2, 5, "theme-0.wav"), progress(3, 5, "theme.wav"),
                                                progress(4, 5, "what_now_.wav"), progress(5, 5, "")}));
}

TEST(ExportCase, StemsThatDifferOnlyInCaseGetTheIdSoNeitherReplacesTheOther) {
    std::string m = k_music;
    soundtest::GameFolder game{{{"members", json::array({
                                                track("sound\\music\\a.rsd", m + "Harbour.wav", {{"seed", 1}}),
                                                track("sound\\music\\b.rsd", m + "harbour.wav", {{"seed", 2}}),
                                            })}}};
    testsupport::TempFolder out{"quarn-soundexport-case"};
    // Where the file system ignores case, both stems would name one file and the second track
    // would overwrite the first.
    auto result = run_export(game, out.path(), {0, 1});
    ASSERT_TRUE(result.count) << result.count.error();
    fs::path music = out.path() / "Velmora Soundtrack" / "Music";
    EXPECT_TRUE(fs::is_regular_file(music / "Harbour.wav"));
    EXPECT_TRUE(fs::is_regular_file(music / "harbour-1.wav"));
    EXPECT_EQ(result.events,
              (std::vector<json>{progress(0, 2, "Harbour.wav"), progress(1, 2, "harbour-1.wav"), progress(2, 2, "")}));
}

TEST_F(Export, AnEmptyListWritesNothingAndReportsOnce) {
    auto result = run_export(game, out.path(), {});
    ASSERT_TRUE(result.count) << result.count.error();
    EXPECT_EQ(*result.count, 0u);
    EXPECT_EQ(result.events, (std::vector<json>{progress(0, 0, "")}));
    // Not even the Velmora Soundtrack folder is made.
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(Export, AnEarlierFileOfTheSameNameIsReplaced) {
    fs::path target = out.path() / "Velmora Soundtrack" / "Music" / "theme.wav";
    // Longer than the three-frame track, so writing over the start without truncating would leave
    // a tail of "x" and fail the comparison. This call also makes the Music folder that the link
    // below needs.
    testsupport::put_file(target, std::string(100000, 'x'));
#ifndef _WIN32  // MinGW's C++ library cannot make symbolic links
    // A link under the export's name is replaced, not written through.
    fs::path elsewhere = out.path() / "elsewhere.txt";
    testsupport::put_file(elsewhere, "keep me");
    fs::create_symlink(elsewhere, out.path() / "Velmora Soundtrack" / "Music" / "what_now_.wav");
#endif
    auto result = run_export(game, out.path(), {0, 3});
    ASSERT_TRUE(result.count) << result.count.error();
    EXPECT_TRUE(soundtest::bytes_of(target) == wav_of(0));
#ifndef _WIN32
    // This is what tells replacing from writing through: reading what_now_.wav follows a link, so
    // the byte comparison below would pass in both cases.
    EXPECT_EQ(testsupport::read_file(elsewhere), "keep me");
#endif
    EXPECT_TRUE(soundtest::bytes_of(out.path() / "Velmora Soundtrack" / "Music" / "what_now_.wav") == wav_of(3));
}

// The temporary file's name is easy to guess; a link planted under it must not take the write,
// whether it points at a file or at a name where nothing is yet. (Linux only: MinGW's C++ library
// cannot make symbolic links.)
#ifndef _WIN32
TEST_F(Export, ALinkPlantedUnderTheTemporaryNameIsNotFollowed) {
    fs::path music = out.path() / "Velmora Soundtrack" / "Music";
    fs::create_directories(music);
    fs::path victim = out.path() / "victim.txt";
    testsupport::put_file(victim, "keep me");
    fs::path nowhere = out.path() / "not-there-yet";
    fs::create_symlink(victim, music / ".theme.wav.partial");
    // A dangling link: opening it for writing in the usual way would create the file it points at.
    fs::create_symlink(nowhere, music / ".what_now_.wav.partial");
    auto result = run_export(game, out.path(), {0, 3});
    ASSERT_TRUE(result.count) << result.count.error();
    EXPECT_EQ(testsupport::read_file(victim), "keep me");
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    EXPECT_TRUE(soundtest::bytes_of(music / "theme.wav") == wav_of(0));
    EXPECT_TRUE(soundtest::bytes_of(music / "what_now_.wav") == wav_of(3));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(music / "theme.wav")));
    // symlink_status looks at the link itself; a plain exists follows it and would call a leftover
    // dangling link absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(music / ".theme.wav.partial")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(music / ".what_now_.wav.partial")));
}
#endif

TEST_F(Export, AFolderThatCannotBeMadeEndsTheExportAndKeepsWhatWasWritten) {
    // The Ambience folder's place is taken by a file.
    testsupport::put_file(out.path() / "Velmora Soundtrack" / "Ambience", "a file");
    // Track 0 is written, 2 fails on its folder, and 1 is not reached although Music could still
    // take it.
    auto result = run_export(game, out.path(), {0, 2, 1});
    ASSERT_FALSE(result.count);
    EXPECT_EQ(result.count.error(),
              "Could not create " + (out.path() / "Velmora Soundtrack" / "Ambience").string() + ": Not a directory");
    EXPECT_TRUE(fs::exists(out.path() / "Velmora Soundtrack" / "Music" / "theme.wav"));
    EXPECT_FALSE(fs::exists(out.path() / "Velmora Soundtrack" / "Music" / "theme-1.wav"));
    // No event names the track that failed and no closing event follows, so progress alone does
    // not tell that an export ended.
    EXPECT_EQ(result.events, (std::vector<json>{progress(0, 3, "theme.wav")}));
}

TEST_F(Export, AFileThatCannotBeWrittenNamesIt) {
    // A folder with something in it stands where the file should go, so it can be neither renamed
    // over nor removed like an empty one.
    fs::create_directories(out.path() / "Velmora Soundtrack" / "Music" / "theme.wav" / "inside");
    auto result = run_export(game, out.path(), {0});
    ASSERT_FALSE(result.count);
#ifdef _WIN32
    EXPECT_EQ(result.count.error(), "Could not write theme.wav: Access denied.");  // the system's text for a folder
#else
    EXPECT_EQ(result.count.error(), "Could not write theme.wav: Is a directory");
#endif
    EXPECT_TRUE(fs::exists(out.path() / "Velmora Soundtrack" / "Music" / "theme.wav" / "inside"));
}

TEST(ExportNames, Sanitising) {
    // Each forbidden character becomes one underscore. The C1 controls U+0080 to U+009F take two
    // bytes in UTF-8 but also give one underscore, while U+00A0, just past that range, is kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
        {"tab\there\x1f\x7f", "tab_here__"},
        {"c1 \xc2\x80 \xc2\x9f end", "c1 _ _ end"},
        {"keep \xc2\xa0 é ü 音 ♪ . - ' ()", "keep \xc2\xa0 é ü 音 ♪ . - ' ()"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(sanitise_file_name(in), want) << in;
}

}  // namespace
}  // namespace quarn::soundtrack
