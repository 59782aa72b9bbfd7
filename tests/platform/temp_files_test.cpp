// Temporary files in folders someone else could write to: a link planted under a temporary name,
// pointing at a file or at a name where nothing is yet, never takes the write. Each writer of the
// file seam is driven the way its callers drive it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/bulk_file.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool is_link(const fs::path& path) { return fs::is_symlink(fs::symlink_status(path)); }

const std::string k_bytes = "the new content\n";

// The temporary names write_file_replacing picks by itself: the path, then this process's id and
// a counter. Links go under the first of them, more than any one test process takes.
std::vector<std::string> process_temporary_names(const std::string& file) {
    std::vector<std::string> names;
    for (int n = 0; n < 64; ++n) names.push_back(file + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n));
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
        for (const auto& name : writer.planted) fs::create_symlink(victim, folder.path() / name);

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
            EXPECT_EQ(fs::read_symlink(planted), victim);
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
    fs::create_symlink(real, folder.path() / "settings.json");
    const fs::path victim = folder.path() / "victim";
    put(victim, "precious");
    for (const auto& name : process_temporary_names("settings.json"))
        fs::create_symlink(victim, folder.path() / "dotfiles" / name);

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
    EXPECT_EQ(written.error(), "Is a directory");
    EXPECT_EQ(contents(folder.path() / "theme.wav"), "earlier");
    EXPECT_TRUE(fs::exists(folder.path() / ".theme.wav.partial" / "inside"));
}

// A temporary folder is made new: a link to a folder elsewhere cannot stand in for it.
TEST(PlantedLink, ANewFolderRefusesAnythingAlreadyUnderItsName) {
    testsupport::TempFolder folder("quarn-planted");
    fs::create_directory(folder.path() / "elsewhere");
    fs::create_directory_symlink(folder.path() / "elsewhere", folder.path() / "extract-1-2");
    auto made = create_new_folder(folder.path() / "extract-1-2");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "File exists");
    EXPECT_TRUE(create_new_folder(folder.path() / "extract-1-3"));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder.path() / "extract-1-3")));
}

}  // namespace
}  // namespace quarn
