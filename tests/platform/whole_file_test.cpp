// Whole-file reads meet what a hostile or unlucky data folder holds under a file's name, and the
// start-up tidying of temporary files meets what killed writers (and planted links) leave.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include "platform/files.h"
#include "platform/random_access_file.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testsupport::put_file;
using testsupport::read_file;

// 1 MiB, or 1,048,576 bytes: above the small texts written here and below both oversized entries.
constexpr std::uint64_t k_bound = 1024 * 1024;

// One thing that may sit under a file's name. The plant function gets a path where nothing exists
// yet, and the error is compared word for word; ArchiveOpen also uses that text to choose its
// cases.
struct Hostile {
    const char* name;
    std::function<void(const fs::path&)> plant;
    const char* error;  // what a whole-file read and an archive open say
};

// The fixed seed gives the same bytes on each run. Each draw has 32 bits, of which the cast keeps
// the low 8.
std::string random_bytes(std::size_t size) {
    std::mt19937 generator(25);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(generator());
    return bytes;
}

std::vector<Hostile> hostile_entries() {
    std::vector<Hostile> cases{
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "Is a directory"},
        {"10 MB of random bytes", [](const fs::path& p) { put_file(p, random_bytes(10'000'000)); }, "File too large"},
        {"a sparse 3 GB file",
         [](const fs::path& p) {
             // Created empty first, as resize_file needs an existing file. 3ull << 30 is
             // 3,221,225,472; a size squeezed into a signed 32-bit number would turn into
             // -1,073,741,824 and pass under the bound.
             put_file(p, "");
             fs::resize_file(p, 3ull << 30);
         },
         "File too large"},
    };
#ifndef _WIN32
    // MinGW's runtime makes neither named pipes nor symbolic links; Windows keeps pipes out of folders.
    cases.push_back(
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "Not a regular file"});
    // The device never reaches an end and reports a size of 0, so a check of size alone would let
    // it through; the kind of file has to be checked too.
    cases.push_back(
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "Not a regular file"});
#endif
    return cases;
}

// Nobody writes to the planted pipe, so a plain blocking open would hang here and no assertion
// would fail. The text and the binary reader are held to the same error texts.
TEST(WholeFileRead, RefusesWhatIsNoFileOrTooLargeWithoutWaitingOrReadingIt) {
    for (const auto& c : hostile_entries()) {
        // A new folder for each case, so every plant finds the name free.
        testsupport::TempFolder folder;
        fs::path path = folder.path() / "settings.json";
        c.plant(path);
        auto text = read_text_file(path, k_bound);
        ASSERT_FALSE(text) << c.name;
        EXPECT_EQ(text.error(), c.error) << c.name;
        auto bytes = read_binary_file(path, k_bound);
        ASSERT_FALSE(bytes) << c.name;
        EXPECT_EQ(bytes.error(), c.error) << c.name;
    }
}

TEST(WholeFileRead, ReadsAFileUpToItsBoundAndAFileThroughALink) {
    testsupport::TempFolder folder;
    fs::path path = folder.path() / "marker";
    put_file(path, std::string(100, 'a'));
    EXPECT_EQ(read_text_file(path, 100).value(), std::string(100, 'a'));
    // The bound is inclusive: 100 bytes pass with a bound of 100 and are refused with 99. Likewise
    // an empty file passes with a bound of 0.
    EXPECT_EQ(read_text_file(path, 99).error(), "File too large");
    put_file(path, "");
    EXPECT_EQ(read_text_file(path, 0).value(), "");
#ifndef _WIN32
    // The folder "dotfiles" is not made beforehand; the tests rely on put_file to create it.
    put_file(folder.path() / "dotfiles" / "settings.json", "{}");
    fs::create_symlink(folder.path() / "dotfiles" / "settings.json", folder.path() / "settings.json");
    EXPECT_EQ(read_text_file(folder.path() / "settings.json", k_bound).value(), "{}");
#endif
    EXPECT_FALSE(read_text_file(folder.path() / "missing", k_bound));
}

// The game's archives are opened the same careful way: a pipe under their name must not hold the open.
TEST(ArchiveOpen, RefusesWhatIsNoFileWithoutWaiting) {
    for (const auto& c : hostile_entries()) {
        if (std::string(c.error) == "File too large") continue;  // an archive may be as large as it likes
        // Both modes matter for the pipe: on Linux opening it for reading alone waits for a
        // writer, while opening it for both does not, so a refusal in one mode says nothing about
        // the other.
        for (auto access : {platform::RandomAccessFile::Access::Read, platform::RandomAccessFile::Access::ReadWrite}) {
            testsupport::TempFolder folder;
            fs::path path = folder.path() / "sound.rcf";
            c.plant(path);
            auto opened = platform::RandomAccessFile::open(path, access);
            ASSERT_FALSE(opened) << c.name;
#ifdef _WIN32
            if (std::string(c.name) == "a folder") continue;  // refused by the system with its own text
#endif
            // Only read access has its text pinned. With write access the refusal is enough, as
            // the system may object first and in other words.
            if (access == platform::RandomAccessFile::Access::Read) {
                EXPECT_EQ(opened.error(), c.error) << c.name;
            }
        }
    }
}

#ifndef _WIN32
// A link to a file is followed (a dotfile manager's setup); a link to anything else is replaced
// itself, so no write lands on a device, in a pipe or in a folder elsewhere.
TEST(ReplacingWrite, FollowsALinkOnlyToAFile) {
    testsupport::TempFolder folder;
    const fs::path elsewhere = folder.path() / "elsewhere";
    fs::create_directories(elsewhere / "folder");
    ASSERT_EQ(::mkfifo((elsewhere / "pipe").c_str(), 0600), 0);
    put_file(elsewhere / "file", "old");
    for (const char* target : {"folder", "pipe", "file"}) {
        fs::path link = folder.path() / (std::string("to-") + target);
        fs::create_symlink(elsewhere / target, link);
        ASSERT_TRUE(write_file_replacing(link, "new")) << target;
        // Only to-file is still a link afterwards. to-folder and to-pipe have become plain files,
        // yet all three read back as "new".
        EXPECT_EQ(fs::is_symlink(link), std::string(target) == "file") << target;
        EXPECT_EQ(read_file(link), "new") << target;
    }
    // Replacing a link must leave its target alone, so the folder and the pipe are still what they
    // were, while the linked file took the new text.
    EXPECT_TRUE(fs::is_directory(elsewhere / "folder"));
    EXPECT_TRUE(fs::is_fifo(elsewhere / "pipe"));
    EXPECT_EQ(read_file(elsewhere / "file"), "new");
}
#endif

TEST(TemporaryNames, OnlyTheExactFormOfAReplacingWriteCounts) {
    struct Case {
        const char* name;
        bool temporary;
    };
    // The form is a file's name, ".tmp-", digits, "-", digits, and then the end. So "tmp--1" lacks
    // its first number, "tmp-42x-1" has a letter in it, ".bak" follows the end, and ".tmp-1-2" has
    // no file name before it. Accepting one of these would let the tidying delete a player's file.
    for (auto c :
         {Case{"settings.json.tmp-4242-0", true}, Case{"prompt-mode.txt.tmp-1-17", true},
          Case{"render-wait.txt.tmp-99-3", true}, Case{"settings.json", false}, Case{"settings.json.tmp-", false},
          Case{"settings.json.tmp-4242", false}, Case{"settings.json.tmp-4242-", false},
          Case{"settings.json.tmp--1", false}, Case{"settings.json.tmp-42x-1", false},
          Case{"settings.json.tmp-1-2.bak", false}, Case{".tmp-1-2", false}, Case{"my save.tmp-notes", false}}) {
        EXPECT_EQ(is_temporary_name(c.name), c.temporary) << c.name;
    }
    fs::path made = temporary_path_for(fs::path("profile") / "render-wait.txt");
    EXPECT_EQ(made.parent_path(), fs::path("profile"));
    // Ties the two halves together: a name the writer makes must be one the tidying recognises, or
    // leftovers would pile up.
    EXPECT_TRUE(is_temporary_name(path_string(made.filename()))) << made;
    // The same path asked for twice gives two names, so two writes of one file do not share a
    // temporary.
    EXPECT_NE(temporary_path_for("a"), temporary_path_for("a"));
}

// A set, because directory_iterator gives no fixed order. It lists one level and counts the
// entries themselves, so a link to nothing still shows up.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(path_string(entry.path().filename()));
    return names;
}

TEST(TemporaryNames, LeftoversAreRemovedAndEverythingElseKept) {
    testsupport::TempFolder folder;
    fs::path data = folder.path() / "data";
    put_file(data / "settings.json", "{}");
    put_file(data / "settings.json.tmp-4242-0", "{\"half");
    put_file(data / "settings.json.tmp-4242-1", "");
    put_file(data / "notes.tmp-later", "the player's");
    put_file(data / "settings.json.tmp-1-2.bak", "the player's");
    // This folder's name has the exact temporary form, yet it must stay: the name alone is not
    // enough for removal.
    fs::create_directories(data / "saves.tmp-1-2" / "inside");
    std::set<std::string> kept{"settings.json", "notes.tmp-later", "settings.json.tmp-1-2.bak", "saves.tmp-1-2"};
#ifndef _WIN32
    // A link under a leftover's name goes; what it points to stays.
    put_file(folder.path() / "elsewhere.txt", "not ours");
    fs::create_symlink(folder.path() / "elsewhere.txt", data / "prompt-mode.txt.tmp-7-7");
    // This link's target does not exist. A check that follows links would take the entry for
    // absent and leave it behind.
    fs::create_symlink(folder.path() / "gone", data / "prompt-mode.txt.tmp-7-8");
#endif
    remove_leftover_temporaries(data);
    EXPECT_EQ(names_in(data), kept);
    EXPECT_EQ(read_file(data / "settings.json"), "{}");
#ifndef _WIN32
    EXPECT_EQ(read_file(folder.path() / "elsewhere.txt"), "not ours");
#endif
    remove_leftover_temporaries(folder.path() / "missing");  // nothing to do, nothing to report
}

TEST(AbsolutePath, ARelativePathNamesTheSameFileWhereverItIsUsedLater) {
    EXPECT_EQ(absolute_path(fs::path("nb") / "native-builder"), fs::current_path() / "nb" / "native-builder");
    EXPECT_EQ(absolute_path(fs::current_path()), fs::current_path());
    // An empty path stays empty and does not turn into the current folder.
    EXPECT_EQ(absolute_path(fs::path()), fs::path());
}

#ifndef _WIN32
// Windows keeps the per-user folders private by their access lists; the modes are Linux's.
TEST(PrivateFolder, IsMadeOrNarrowedToItsOwner) {
    testsupport::TempFolder folder;
    ::umask(022);
    // Neither folder exists yet, so the call has to make both. Under the umask of 022 an ordinary
    // new folder gets 0777 less 022, which is 0755; only the last one is to be 0700.
    fs::path fresh = folder.path() / "share" / "io.quarn.launcher";
    ASSERT_TRUE(create_private_folder(fresh));
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(fresh.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "the folders above are not ours to narrow";

    // Widened on purpose: the second call meets an existing folder and must narrow it back to 0700
    // without touching what it holds.
    ASSERT_EQ(::chmod(fresh.c_str(), 0755), 0);
    put_file(fresh / "settings.json", "{}");
    ASSERT_TRUE(create_private_folder(fresh));
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(read_file(fresh / "settings.json"), "{}");

    put_file(folder.path() / "a-file", "");
    // A file already under the name is a failure, not something to replace or accept as the
    // folder.
    EXPECT_FALSE(create_private_folder(folder.path() / "a-file"));
}
#endif

}  // namespace
}  // namespace quarn
