// Replays the fuzz seeds and every committed fuzz finding through the reader in the normal build.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "disc_reader/builders.h"
#include "exercise.h"
#include "platform/system.h"

namespace {

namespace fs = std::filesystem;
using namespace discbuild;
using quarn::fuzz::ImageKind;

// Feeds image bytes to the disc reader as files on disk, with one numbered subfolder per input
// under a temporary folder that each test creates and removes. Both tests go through replay(),
// which writes the bytes in the form of the given kind and runs the reader over the result. One
// test builds its inputs in memory and also cuts them short; the other reads them from the source
// tree.
class SeedReplay : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        m_folder = fs::temp_directory_path() / ("quarn-seed-replay-" + std::to_string(quarn::platform::process_id()));
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    void replay(ImageKind kind, const Bytes& input) {
        fs::path sub = m_folder / std::to_string(m_count++);
        fs::create_directories(sub);
        quarn::fuzz::exercise_image(quarn::fuzz::write_image(kind, input.data(), input.size(), sub));
    }
    fs::path m_folder;
    int m_count = 0;
};

TEST_F(SeedReplay, GeneratedSeedsAndTheirTruncationsRunCleanly) {
    const Bytes gc = gamecube_disc(tiny_tree());
    const Bytes wii = wii_disc(tiny_tree()).image;
    std::vector<std::pair<ImageKind, Bytes>> seeds = {
        {ImageKind::Iso, gc},
        {ImageKind::Iso, wii},
        {ImageKind::Wbfs, wbfs(gc)},
        {ImageKind::Ciso, ciso(gc)},
        {ImageKind::Gcz, gcz(gc)},
        {ImageKind::Wia, wia(gc, Method::Lzma, false)},
        {ImageKind::Wia, wia(gc, Method::Purge, false)},
        {ImageKind::Rvz, wia(gc, Method::Zstd, true, 0x8000)},
        {ImageKind::Nfs, nfs(gc).parts.at(0)},
        {ImageKind::Fst, make_fst(tiny_tree(), std::vector<std::uint64_t>(tiny_tree().size(), 0x4000), 0)},
    };
    for (const auto& [kind, bytes] : seeds) {
        replay(kind, bytes);
        // Cut short at a few places: every reader must fail cleanly on a truncated file.
        for (std::size_t cut : {std::size_t{3}, std::size_t{0x50}, bytes.size() / 2, bytes.size() - 1}) {
            // The min keeps the end iterator inside the input: a 40-byte seed with the cut at 0x50
            // (80) is replayed whole instead of being read past its end.
            replay(kind, Bytes(bytes.begin(), bytes.begin() + std::min(cut, bytes.size())));
        }
    }
}

TEST_F(SeedReplay, CommittedCorpusAndFindingsRunCleanly) {
    // fuzz/disc_image/{corpus,findings}/<kind>/<file>: small inputs the fuzzers found that reach
    // deep error paths, and inputs that once made a target fail.
    const char* source = std::getenv("QUARN_SOURCE_DIR");
    // Building a path from a null pointer is undefined, so an unset variable ends the test here as
    // a failure, not a skip.
    ASSERT_NE(source, nullptr);
    int replayed = 0;
    for (const char* set : {"corpus", "findings"}) {
        fs::path root = fs::path(source) / "fuzz" / "disc_image" / set;
        // Either set may be absent; the count at the end fails the test when nothing was replayed
        // from both.
        if (!fs::exists(root)) continue;
        for (const auto& folder : fs::directory_iterator(root)) {
            ImageKind kind;
            // The folder name alone selects the kind, so an unknown name stops the test before
            // kind is used unset.
            ASSERT_TRUE(quarn::fuzz::image_kind_named(folder.path().filename().string(), kind)) << folder.path();
            for (const auto& file : fs::directory_iterator(folder.path())) {
                std::ifstream in(file.path(), std::ios::binary);
                Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                SCOPED_TRACE(file.path().string());
                replay(kind, input);
                ++replayed;
            }
        }
    }
    EXPECT_GT(replayed, 0) << "the committed fuzz corpus is missing";
}

}  // namespace
