// Temporary files on Windows: what is already under a temporary name (a file an earlier crash
// left, a link someone planted) is replaced as an entry, never written through.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/bulk_file.h"
#include "platform/files.h"
#include "platform/win32_util.h"
#include "support/temp_folder.h"

namespace {
namespace fs = std::filesystem;
using namespace quarn;

// Binary mode matters on Windows: text mode would turn CRLF into LF while reading and could hide a
// difference from k_bytes. A file that cannot be opened reads as an empty string, so the
// comparison fails instead of throwing.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates whatever is at the path. The unnamed stream closes at the end of the statement, so no
// handle is still open when the code under test touches the file.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const std::string k_bytes = "the new content\n";

TEST(WindowsTemporaryFiles, AFileLeftUnderTheTemporaryNameIsReplaced) {
    testsupport::TempFolder folder("quarn-wintemp");
    // This text is longer than the 16 bytes of k_bytes, so writing over it without truncating
    // would leave a tail that the content check sees.
    put(folder.path() / "default.rcf.direct.tmp", "torn record from an earlier run, longer than the new one");
    auto written =
        write_file_replacing(folder.path() / "default.rcf.direct", k_bytes, folder.path() / "default.rcf.direct.tmp");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(contents(folder.path() / "default.rcf.direct"), k_bytes);
    EXPECT_FALSE(fs::exists(folder.path() / "default.rcf.direct.tmp"));
}

TEST(WindowsTemporaryFiles, ABulkFileReplacesAnEarlierFileWhole) {
    testsupport::TempFolder folder("quarn-wintemp");
    const fs::path path = folder.path() / "download-1-2.zip";
    // 10000 bytes give way to 16; a single leftover 'x' would make the final comparison fail.
    put(path, std::string(10000, 'x'));
    auto file = platform::BulkFile::create(path, k_bytes.size(), 0);  // uncached where the drive allows
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->append({reinterpret_cast<const std::uint8_t*>(k_bytes.data()), k_bytes.size()}));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(contents(path), k_bytes);
}

TEST(WindowsTemporaryFiles, AFolderUnderTheTemporaryNameFailsAndKeepsTheFile) {
    testsupport::TempFolder folder("quarn-wintemp");
    put(folder.path() / "theme.wav", "earlier");
    // The inner folder keeps the temporary name from being an empty directory, which a plain
    // directory removal could clear away.
    fs::create_directories(folder.path() / ".theme.wav.partial" / "inside");
    auto written = write_file_replacing(folder.path() / "theme.wav", k_bytes, folder.path() / ".theme.wav.partial");
    EXPECT_FALSE(written);
    EXPECT_EQ(contents(folder.path() / "theme.wav"), "earlier");
    EXPECT_TRUE(fs::exists(folder.path() / ".theme.wav.partial" / "inside"));
}

TEST(WindowsTemporaryFiles, ALinkPlantedUnderTheTemporaryNameIsNotFollowed) {
    testsupport::TempFolder folder("quarn-wintemp");
    const fs::path victim = folder.path() / "victim.txt";
    put(victim, "keep me");
    const fs::path temp = folder.path() / ".theme.wav.partial";
    ASSERT_TRUE(::CreateSymbolicLinkW(temp.c_str(), victim.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        << "no symbolic link could be made: " << platform::win32::last_error_text();
    // Wine answers success without making the link.
    DWORD attributes = ::GetFileAttributesW(temp.c_str());
    // The invalid value has all bits set, so the reparse bit alone would look present for a
    // missing entry; it has to be ruled out first.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system made no symbolic link (Wine does not)";
    auto written = write_file_replacing(folder.path() / "theme.wav", k_bytes, temp);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(contents(victim), "keep me");
    EXPECT_EQ(contents(folder.path() / "theme.wav"), k_bytes);
    // This call looks at the link itself, not its target, so the invalid value shows that the
    // entry is gone.
    EXPECT_EQ(::GetFileAttributesW(temp.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
