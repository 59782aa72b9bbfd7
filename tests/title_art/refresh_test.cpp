// Tests of refresh_title_art: when it recomposes, from which tiles, and the disc path.
#include "title_art/title_art.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "title_art/compose.h"
#include "title_art_fixtures.h"
#include "platform/system.h"

namespace {

using namespace quarn::testing;
using namespace quarn::title_art;
namespace fs = std::filesystem;

// The archive and logo as a first composition leaves them, made once.
struct FirstComposition {
    std::vector<std::uint8_t> archive;
    std::vector<std::uint8_t> logo;
};

// The reference comes from compose_title_art directly, so the tests compare refresh_title_art with
// a result it did not produce itself. The static is filled on the first call and kept for the
// process; if the lambda throws, it stays unset and the next call tries again.
const FirstComposition& first_composition() {
    static FirstComposition first = [] {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        auto dir = fresh_test_dir("refresh-reference-" + std::to_string(quarn::platform::process_id()));
        fs::create_directories(dir / "files");
        fs::copy_file(title_fixtures() / "pal.rcf", archive_path(dir));
        auto composed = compose_title_art(archive_path(dir), std::nullopt, logo_path(dir), release_facts());
        // ASSERT macros need a function returning void, so a failure is thrown here and becomes a
        // failure of the calling test.
        if (!composed) throw std::runtime_error(composed.error());
        return FirstComposition{read_bytes(archive_path(dir)), read_bytes(logo_path(dir))};
    }();
    return first;
}

void write_text(const fs::path& path, const std::string& text) {
    write_bytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

class RefreshTest : public ::testing::Test {
protected:
    // Also called by hand in a test that needs a new game folder for each round of its loop.
    void SetUp() override { dir = game_folder_with("pal.rcf"); }
    quarn::Status refresh(std::optional<std::string> iso = std::nullopt) {
        return refresh_title_art(dir, iso, release_facts());
    }
    // A game folder as a first refresh leaves it, with the version text then set to `version`.
    void compose_then_set_version(const std::string& version) {
        // The refresh has to come first, because it writes the version file itself and would
        // replace a text set earlier.
        ASSERT_EQ(refresh(), quarn::Status{});
        write_text(version_path(dir), version);
    }
    // Takes away the six saved originals, so an out-of-date game can only be recomposed from a
    // disc.
    void remove_source_tiles() {
        for (int i = 0; i < 6; ++i) fs::remove(source_tile_path(logo_path(dir), i));
    }
    fs::path dir;
};

TEST_F(RefreshTest, FreshGameIsComposedFromItsArchiveAndMarked) {
    ASSERT_EQ(refresh(), quarn::Status{});
    EXPECT_EQ(read_bytes(archive_path(dir)), first_composition().archive);
    EXPECT_EQ(read_bytes(logo_path(dir)), first_composition().logo);
    EXPECT_EQ(read_bytes(version_path(dir)), (std::vector<std::uint8_t>{'4'}));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(fs::exists(source_tile_path(logo_path(dir), i)));

    auto logo = read_logo(dir);
    ASSERT_TRUE(logo) << logo.error();
    EXPECT_EQ(*logo, first_composition().logo);
}

TEST_F(RefreshTest, CurrentArtIsLeftAlone) {
    // Space around the number is accepted: " 4\n" still counts as version 4.
    compose_then_set_version(" 4\n");
    // Damage the archive's tiles: a refresh that recomposed would fail on them.
    auto archive = read_bytes(archive_path(dir));
    write_text(archive_path(dir), "not an archive any more");
    EXPECT_EQ(refresh(), quarn::Status{});
    EXPECT_EQ(read_bytes(archive_path(dir)),
              std::vector<std::uint8_t>({'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i',
                                         'v', 'e', ' ', 'a', 'n', 'y', ' ', 'm', 'o', 'r', 'e'}));
}

TEST_F(RefreshTest, SavedSourceTilesAreUsedWhenOutOfDate) {
    // Version 4 without the logo, and an older version: both recompose from the saved source tiles
    // and reach exactly the first composition, not a composition of the composed tiles.
    for (std::string version : {"4", "3"}) {
        SCOPED_TRACE(version);
        // The previous round has already changed the folder, so each version starts from a new one
        // holding the plain fixture.
        SetUp();
        compose_then_set_version(version);
        // With version 4 the missing logo is the only reason to recompose; with version 3 the logo
        // stays and the number is the reason.
        if (version == "4") fs::remove(logo_path(dir));
        ASSERT_EQ(refresh(), quarn::Status{});
        EXPECT_EQ(read_bytes(archive_path(dir)), first_composition().archive);
        EXPECT_EQ(read_bytes(logo_path(dir)), first_composition().logo);
        EXPECT_EQ(read_bytes(version_path(dir)), (std::vector<std::uint8_t>{'4'}));
    }
}

TEST_F(RefreshTest, OutOfDateWithoutSourceTilesNeedsTheDisc) {
    compose_then_set_version("3");
    remove_source_tiles();
    const auto archive = read_bytes(archive_path(dir));

    EXPECT_EQ(refresh(), quarn::Status{});  // no disc chosen: nothing to do
    EXPECT_EQ(read_bytes(archive_path(dir)), archive);
    // The old version must stay, so that a later refresh with a disc still sees the art as out of
    // date.
    EXPECT_EQ(read_bytes(version_path(dir)), (std::vector<std::uint8_t>{'3'}));

    auto missing = refresh((dir / "gone.iso").string());
    ASSERT_FALSE(missing);
    // rfind with position 0 matches only at the start, which makes this a prefix check; the rest
    // of the message is left open.
    EXPECT_EQ(missing.error().rfind("Could not read the disc image: ", 0), 0u) << missing.error();
    EXPECT_EQ(read_bytes(archive_path(dir)), archive);
}

TEST_F(RefreshTest, LogoBeforeAnyCompositionIsMissing) {
    auto logo = read_logo(dir);
    ASSERT_FALSE(logo);
    EXPECT_EQ(logo.error(), "No composed logo yet.");
}

#ifdef QUARN_DISCGEN
// Runs the disc generator with a file tree holding `files`; returns the image path.
fs::path make_disc(const fs::path& work, const fs::path& tree) {
    // The name is fixed, so a second disc in the same work folder gets the same path, and the
    // caller removes the first one beforehand.
    fs::path iso = work / "velmora.iso";
    std::string command = std::string("'") + QUARN_DISCGEN + "' --id KXVP4A --files '" + tree.string() + "' --iso '" +
                          iso.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("disc generator failed: " + command);
    return iso;
}

TEST_F(RefreshTest, TilesComeFromTheDiscWhenTheArchiveWasRewritten) {
    auto work = fresh_test_dir("refresh-disc");
    fs::create_directories(work / "tree" / "movies");
    // The capitals check that the archive is found in a different letter case. This is the
    // untouched fixture, while the game's own archive already holds composed tiles.
    fs::copy_file(title_fixtures() / "pal.rcf", work / "tree" / "Default.RCF");
    write_text(work / "tree" / "movies" / "intro.bik", "BIKi");
    fs::path iso = make_disc(work, work / "tree");

    compose_then_set_version("3");
    remove_source_tiles();
    ASSERT_EQ(refresh(iso.string()), quarn::Status{});
    EXPECT_EQ(read_bytes(archive_path(dir)), first_composition().archive);
    EXPECT_EQ(read_bytes(logo_path(dir)), first_composition().logo);
    EXPECT_EQ(read_bytes(version_path(dir)), (std::vector<std::uint8_t>{'4'}));
    // The disc's tiles are now saved for next time.
    EXPECT_EQ(read_bytes(source_tile_path(logo_path(dir), 0)),
              read_bytes(title_fixtures() / "pal-tiles" / "tile-0.png"));
}

TEST_F(RefreshTest, DiscWithoutUsableArchive) {
    auto work = fresh_test_dir("refresh-disc-bad");
    fs::create_directories(work / "none");
    // An .rcf file under another name must not be taken for the archive.
    write_text(work / "none" / "other.rcf", "x");
    fs::create_directories(work / "short");
    // Found by name, but its 8 bytes end inside the header, so the failure comes from reading the
    // archive instead of the lookup.
    write_text(work / "short" / "default.rcf", "ATG CORE");

    compose_then_set_version("3");
    remove_source_tiles();
    const auto archive = read_bytes(archive_path(dir));

    auto no_rcf = refresh(make_disc(work, work / "none").string());
    ASSERT_FALSE(no_rcf);
    EXPECT_EQ(no_rcf.error(), "The disc has no default.rcf.");

    fs::remove(work / "velmora.iso");
    auto short_rcf = refresh(make_disc(work, work / "short").string());
    ASSERT_FALSE(short_rcf);
    EXPECT_EQ(short_rcf.error(), "Could not read the resource archive header: Reached the end of the file.");
    // Compared once after both failures: neither refresh may have touched the composed archive.
    EXPECT_EQ(read_bytes(archive_path(dir)), archive);
}
#endif

}  // namespace
