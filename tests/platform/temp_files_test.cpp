// Temporary files in folders someone else could write to: what is already under a temporary name
// (a file an earlier crash left, a link someone planted, pointing at a file or at a name where
// nothing is yet) is replaced as an entry, never written through. Each writer of the file seam is
// driven the way its callers drive it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/bulk_file.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/temp_folder.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

#ifdef _WIN32
bool is_link(const fs::path& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
#else
bool is_link(const fs::path& path) { return fs::is_symlink(fs::symlink_status(path)); }
#endif

// Plants a symbolic link at `at`; false where the system made none, which the caller skips on.
// Windows makes one through the system, MinGW's C++ library cannot; Wine answers success without
// making it.
bool plant_link(const fs::path& target, const fs::path& at, bool folder = false) {
#ifdef _WIN32
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!::CreateSymbolicLinkW(at.c_str(), target.c_str(), flags)) {
        ADD_FAILURE() << "no symbolic link could be made at " << at.string();
        return false;
    }
    return is_link(at);
#else
    std::error_code error;
    if (folder)
        fs::create_directory_symlink(target, at, error);
    else
        fs::create_symlink(target, at, error);
    if (error) ADD_FAILURE() << "no symbolic link could be made at " << at.string() << ": " << error.message();
    return !error;
#endif
}

// Where the planted link at `at` points; Windows keeps no target a test can read back simply, so
// there the link's being a link is what is checked.
void expect_points_at(const fs::path& at, const fs::path& target) {
#ifdef _WIN32
    (void)target;
    EXPECT_TRUE(is_link(at));
#else
    EXPECT_EQ(fs::read_symlink(at), target);
#endif
}

#define PLANT_OR_SKIP(...) \
    if (!plant_link(__VA_ARGS__)) GTEST_SKIP() << "this system made no symbolic link (Wine does not)"

const std::string k_bytes = "the new content\n";

// The temporary names write_file_replacing picks by itself: the path, then this process's id and
// a counter. Links go under the first of them, more than any one test process takes.
std::vector<std::string> process_temporary_names(const std::string& file) {
    std::vector<std::string> names;
    for (int n = 0; n < 64; ++n)
        names.push_back(file + ".tmp-" + std::to_string(platform::process_id()) + "-" + std::to_string(n));
    return names;
}

Status bulk_write(const fs::path& path) {
    TRY_ASSIGN(auto file, platform::BulkFile::create(path, k_bytes.size(), UINT64_MAX));
    TRY(file.append({reinterpret_cast<const std::uint8_t*>(k_bytes.data()), k_bytes.size()}));
    return file.close();
}

struct Writer {
    const char* name;
    std::string final_name;                        // where the bytes must end up (relative to the folder)
    std::vector<std::string> planted;              // temporary names that get a link
    std::function<Status(const fs::path&)> write;  // given the folder
};

std::vector<Writer> writers() {
    return {
        {"direct-start record (a named temporary file)",
         "default.rcf.direct",
         {"default.rcf.direct.tmp"},
         [](const fs::path& f) {
             return write_file_replacing(f / "default.rcf.direct", k_bytes, f / "default.rcf.direct.tmp");
         }},
        {"soundtrack export (a named temporary file)",
         "theme.wav",
         {".theme.wav.partial"},
         [](const fs::path& f) { return write_file_replacing(f / "theme.wav", k_bytes, f / ".theme.wav.partial"); }},
        {"prompts record (a temporary name of this process)", "default.rcf.prompts",
         process_temporary_names("default.rcf.prompts"),
         [](const fs::path& f) { return write_file_replacing(f / "default.rcf.prompts", k_bytes); }},
        {"frame pacing's temporary file (a new file)",
         ".render-wait-1-0.tmp",
         {".render-wait-1-0.tmp"},
         [](const fs::path& f) { return write_new_file(f / ".render-wait-1-0.tmp", k_bytes); }},
        {"builder download (a bulk file)",
         "download-1-2.zip",
         {"download-1-2.zip"},
         [](const fs::path& f) { return bulk_write(f / "download-1-2.zip"); }},
    };
}

enum class Target { file, nothing };

class PlantedLink : public testing::TestWithParam<Target> {};

TEST_P(PlantedLink, IsNeverWrittenThrough) {
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        testsupport::TempFolder folder("quarn-planted");
        const fs::path victim = folder.path() / "victim";
        if (GetParam() == Target::file) put(victim, "precious");
        for (const auto& name : writer.planted) PLANT_OR_SKIP(victim, folder.path() / name);

        auto written = writer.write(folder.path());
        ASSERT_TRUE(written) << written.error();

        if (GetParam() == Target::file)
            EXPECT_EQ(contents(victim), "precious");
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
        const fs::path final_path = folder.path() / writer.final_name;
        EXPECT_FALSE(is_link(final_path));
        EXPECT_EQ(contents(final_path), k_bytes);
        // A planted link is removed or left alone; one still there points where it pointed.
        for (const auto& name : writer.planted) {
            const fs::path planted = folder.path() / name;
            if (planted == final_path || !is_link(planted)) continue;
            expect_points_at(planted, victim);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, PlantedLink, testing::Values(Target::file, Target::nothing),
                         [](const auto& info) { return info.param == Target::file ? "AtAFile" : "AtNothingYet"; });

// A settings file that is itself a link is written through it (dotfile managers keep the real file
// elsewhere); the temporary file beside the real one still refuses a planted link.
TEST(PlantedLink, ALinkedFileIsWrittenThroughItsLinkButNotThroughAPlantedTemporary) {
    testsupport::TempFolder folder("quarn-planted");
    fs::create_directory(folder.path() / "dotfiles");
    const fs::path real = folder.path() / "dotfiles" / "settings.json";
    put(real, "{}");
    PLANT_OR_SKIP(real, folder.path() / "settings.json");
    const fs::path victim = folder.path() / "victim";
    put(victim, "precious");
    for (const auto& name : process_temporary_names("settings.json"))
        PLANT_OR_SKIP(victim, folder.path() / "dotfiles" / name);

    auto written = write_file_replacing(folder.path() / "settings.json", k_bytes);
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(is_link(folder.path() / "settings.json"));
    EXPECT_EQ(contents(real), k_bytes);
    EXPECT_FALSE(is_link(real));
    EXPECT_EQ(contents(victim), "precious");
}

// What cannot be cleared from under the temporary name (a folder) is a clear failure, and the file
// keeps its earlier content.
TEST(PlantedLink, AFolderUnderTheTemporaryNameFailsAndKeepsTheFile) {
    testsupport::TempFolder folder("quarn-planted");
    put(folder.path() / "theme.wav", "earlier");
    fs::create_directories(folder.path() / ".theme.wav.partial" / "inside");
    auto written = write_file_replacing(folder.path() / "theme.wav", k_bytes, folder.path() / ".theme.wav.partial");
    ASSERT_FALSE(written);
#ifndef _WIN32
    EXPECT_EQ(written.error(), "Is a directory");  // Windows says it in the player's language
#endif
    EXPECT_EQ(contents(folder.path() / "theme.wav"), "earlier");
    EXPECT_TRUE(fs::exists(folder.path() / ".theme.wav.partial" / "inside"));
}

// A temporary folder is made new: a link to a folder elsewhere cannot stand in for it.
TEST(PlantedLink, ANewFolderRefusesAnythingAlreadyUnderItsName) {
    testsupport::TempFolder folder("quarn-planted");
    fs::create_directory(folder.path() / "elsewhere");
    PLANT_OR_SKIP(folder.path() / "elsewhere", folder.path() / "extract-1-2", true);
    auto made = create_new_folder(folder.path() / "extract-1-2");
    ASSERT_FALSE(made);
#ifndef _WIN32
    EXPECT_EQ(made.error(), "File exists");
#endif
    EXPECT_TRUE(create_new_folder(folder.path() / "extract-1-3"));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder.path() / "extract-1-3")));
}

TEST(TemporaryFiles, AFileLeftUnderTheTemporaryNameIsReplaced) {
    testsupport::TempFolder folder("quarn-planted");
    put(folder.path() / "default.rcf.direct.tmp", "torn record from an earlier run, longer than the new one");
    auto written =
        write_file_replacing(folder.path() / "default.rcf.direct", k_bytes, folder.path() / "default.rcf.direct.tmp");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(contents(folder.path() / "default.rcf.direct"), k_bytes);
    EXPECT_FALSE(fs::exists(folder.path() / "default.rcf.direct.tmp"));
}

TEST(TemporaryFiles, ABulkFileReplacesAnEarlierFileWhole) {
    testsupport::TempFolder folder("quarn-planted");
    const fs::path path = folder.path() / "download-1-2.zip";
    put(path, std::string(10000, 'x'));
    auto file = platform::BulkFile::create(path, k_bytes.size(), 0);  // uncached where the drive allows
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->append({reinterpret_cast<const std::uint8_t*>(k_bytes.data()), k_bytes.size()}));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(contents(path), k_bytes);
}

TEST(TemporaryFiles, ALinkPlantedUnderTheTemporaryNameIsNotFollowedAndIsGoneAfterwards) {
    testsupport::TempFolder folder("quarn-planted");
    const fs::path victim = folder.path() / "victim.txt";
    put(victim, "keep me");
    const fs::path temp = folder.path() / ".theme.wav.partial";
    PLANT_OR_SKIP(victim, temp);
    auto written = write_file_replacing(folder.path() / "theme.wav", k_bytes, temp);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(contents(victim), "keep me");
    EXPECT_EQ(contents(folder.path() / "theme.wav"), k_bytes);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

}  // namespace
}  // namespace quarn
