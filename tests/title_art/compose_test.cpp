// Tests of compose_title_art on synthetic default.rcf files: tiles, launcher logo, ladder and failures.
#include "title_art/compose.h"

#include <gtest/gtest.h>

#include <map>

#include "archive/archive.h"
#include "title_art/canvas.h"
#include "title_art_fixtures.h"
#include "platform/crypto.h"

namespace {

using namespace quarn::testing;
using namespace quarn::title_art;
namespace fs = std::filesystem;

// Runs compose_title_art on generated archives and checks what it leaves on disk: the tiles inside
// the package, the launcher logo and the saved source tiles. A test gets its archive from
// ComposeTest::game, composes, then reads the archive again through package_of and decodes the
// tiles found there. Expected pictures come from compose_final_image and encode_tile, fed with the
// same source tiles. Since logo() derives from the folder that game() sets, game() has to be
// called first. Failure tests compare the archive's hash before and after and check that no output
// folder appeared.
std::vector<std::vector<std::uint8_t>> fixture_tiles() {
    std::vector<std::vector<std::uint8_t>> tiles;
    for (int i = 0; i < 6; ++i)
        tiles.push_back(read_bytes(title_fixtures() / "pal-tiles" / ("tile-" + std::to_string(i) + ".png")));
    return tiles;
}

// A snapshot of the package as it was when read. It owns its bytes, so one taken before composing
// can be compared with one taken after. Slot positions count from the start of the package; add
// member.offset to get a position in the archive file.
struct PackageView {
    quarn::archive::ArchiveMember member;
    std::vector<std::uint8_t> bytes;
    std::vector<TileSlot> slots;
};

// Lists the archive's members, finds the package, cuts its bytes out of the file and looks for the
// tile slots in them.
PackageView package_of(const fs::path& archive) {
    auto members = quarn::archive::list_archive_members(archive);
    EXPECT_TRUE(members) << members.error();
    const auto* m = quarn::archive::find_member(*members, "package\\cdd70a8c.p3d");
    EXPECT_NE(m, nullptr);
    auto all = read_bytes(archive);
    PackageView view{
        *m, {all.begin() + static_cast<long>(m->offset), all.begin() + static_cast<long>(m->offset + m->size)}, {}};
    auto slots = find_title_tiles(view.bytes);
    EXPECT_TRUE(slots) << slots.error();
    // When the search fails, slots stays empty and the failure is already recorded above.
    if (slots) view.slots = *slots;
    return view;
}

RgbaImage decode_or_fail(std::span<const std::uint8_t> png) {
    auto image = decode_tile(png);
    EXPECT_TRUE(image) << image.error();
    // A failed decode yields an empty image, so size checks in the caller fail too.
    return image ? *image : RgbaImage{};
}

// Lies under the build folder and not in a test's own folder, so the pictures are still there
// after the run.
fs::path artifacts_dir() {
    auto dir = binary_dir() / "test-artifacts";
    fs::create_directories(dir);
    return dir;
}

class ComposeTest : public ::testing::Test {
protected:
    // Points dir at the current fixture's folder, which also moves logo(). A test that calls this
    // again gets paths for the new fixture.
    fs::path game(const std::string& fixture) {
        dir = game_folder_with(fixture);
        return archive_path(dir);
    }
    fs::path logo() const { return logo_path(dir); }
    fs::path dir;
};

TEST_F(ComposeTest, WritesEveryTileIntoItsSlotAndNothingElse) {
    auto archive = game("pal.rcf");
    const auto before = read_bytes(archive);
    // Taken before composing, because the archive is rewritten in place.
    const PackageView old_view = package_of(archive);

    // With nullopt the source tiles are read from the package itself. A default Status stands for
    // success.
    ASSERT_EQ(compose_title_art(archive, std::nullopt, logo(), release_facts()), quarn::Status{});

    const auto after = read_bytes(archive);
    ASSERT_EQ(after.size(), before.size());
    const PackageView view = package_of(archive);
    // The package keeps its place and size in the archive, so slot positions can be compared
    // between the two views.
    ASSERT_EQ(view.member, old_view.member);
    // Outside the six slots (length field to end of capacity) every byte is as it was.
    std::vector<bool> in_slot(after.size(), false);
    // The length field is marked along with the data, since it changes with the size of the new
    // PNG. The loop runs to the end of the capacity, not of the PNG, because the padding is
    // rewritten too.
    for (const TileSlot& s : view.slots)
        for (std::uint64_t i = s.length_position; i < s.data_position + s.capacity; ++i)
            in_slot[view.member.offset + i] = true;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (!in_slot[i]) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i << " outside the tile slots changed";
        }
    }

    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const TileSlot& s = view.slots[i];
        EXPECT_EQ(s.capacity, old_view.slots[i].capacity);
        ASSERT_LE(s.length, s.capacity);
        std::span<const std::uint8_t> png(view.bytes.data() + s.data_position, s.length);
        RgbaImage tile = decode_or_fail(png);
        EXPECT_EQ(tile.width, 256u);
        EXPECT_EQ(tile.height, static_cast<std::uint32_t>(k_tile_layout[i].height));
        // A new PNG shorter than the old one must not leave the old one's tail behind it.
        for (std::uint64_t k = s.data_position + s.length; k < s.data_position + s.capacity; ++k)
            ASSERT_EQ(view.bytes[k], 0) << "padding after the PNG is not zero";
        // Byte 25 is the colour type: 8 bytes of signature, 8 of chunk length and type, 4 each of
        // width and height, then bit depth at 24. Type 3 means a palette.
        EXPECT_EQ(png[25], 3) << "tiles are indexed-colour PNGs";
    }

    // The source tiles are saved byte for byte.
    auto tiles = fixture_tiles();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(read_bytes(source_tile_path(logo(), i)), tiles[i]);

    // Keep the result for people to look at.
    // Removed first: MinGW's copy_file refuses to overwrite even when asked to.
    fs::remove(artifacts_dir() / "launcher-logo.png");
    fs::copy_file(logo(), artifacts_dir() / "launcher-logo.png");
    // The tiles are laid side by side in a 512 x 352 RGBA image, row by row: a row of 256 pixels
    // is 1024 bytes and starts at ((r.y + y) * 512 + r.x) * 4.
    RgbaImage whole{512, 352, std::vector<std::uint8_t>(512 * 352 * 4)};
    for (std::size_t i = 0; i < 6; ++i) {
        const TileSlot& s = view.slots[i];
        RgbaImage tile = decode_or_fail(std::span<const std::uint8_t>(view.bytes.data() + s.data_position, s.length));
        const TileRect& r = k_tile_layout[i];
        for (int y = 0; y < r.height; ++y)
            std::copy_n(&tile.pixels[static_cast<std::size_t>(y) * 256 * 4], 256 * 4,
                        &whole.pixels[((static_cast<std::size_t>(r.y) + y) * 512 + r.x) * 4]);
    }
    auto whole_png = encode_rgba_png(whole);
    ASSERT_TRUE(whole_png);
    write_bytes(artifacts_dir() / "composed-title-tiles.png", *whole_png);
}

// The visible box of an image: the smallest rectangle of pixels with alpha above 8.
struct Box {
    // Because right and bottom are part of the box, its width is right - left + 1.
    int left, top, right, bottom;  // inclusive
};

Box visible_box(const RgbaImage& image) {
    // The start values are beyond any pixel on the wrong side, so the first visible pixel sets all
    // four edges. An image without one keeps left greater than right.
    Box b{1 << 30, 1 << 30, -1, -1};
    for (int y = 0; y < static_cast<int>(image.height); ++y)
        for (int x = 0; x < static_cast<int>(image.width); ++x)
            if (image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3] > 8) {
                b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
            }
    return b;
}

TEST_F(ComposeTest, LauncherLogoIsTheShrunkLogoAndWordmarkCropped) {
    // The source is an opaque rectangle over x 100..411, y 60..299: after the shrink to 489 x 336
    // and the move by (14, -25) its edges land at about x 109.5..407.5 and y 32.3..261.4.
    auto archive = game("rectangle.rcf");
    ASSERT_EQ(compose_title_art(archive, std::nullopt, logo(), release_facts()), quarn::Status{});
    RgbaImage launcher = decode_or_fail(read_bytes(logo()));

    RgbaImage wordmark = decode_or_fail(wordmark_png());
    ASSERT_EQ(wordmark.width, 189u);
    ASSERT_EQ(wordmark.height, 43u);
    Box w = visible_box(wordmark);
    // The expected box is the union of the logo's and the wordmark's. With the wordmark at (149,
    // 272) and 189 wide, the logo decides the left, top and right edges (109, 32 and 407), and the
    // wordmark, starting below row 261, decides the bottom.
    const int left = std::min(109, k_wordmark_x + w.left), right = std::max(407, k_wordmark_x + w.right);
    const int top = std::min(32, k_wordmark_y + w.top), bottom = std::max(261, k_wordmark_y + w.bottom);
    // Two pixels of play, because resampling softens the rectangle's edges and faint pixels may
    // fall on either side of the alpha threshold.
    EXPECT_NEAR(launcher.width, right - left + 1, 2);
    EXPECT_NEAR(launcher.height, bottom - top + 1, 2);

    // The wordmark lies over the logo at (149, 272): its opaque pixels show unchanged in the final image.
    std::vector<std::vector<std::uint8_t>> source;
    // Composing saved the source tiles beside the logo; they are enough to rebuild the uncropped
    // picture without the archive.
    for (int i = 0; i < 6; ++i) source.push_back(read_bytes(source_tile_path(logo(), i)));
    auto final_image = compose_final_image(source);
    ASSERT_TRUE(final_image) << final_image.error();
    int opaque = 0;
    for (int y = 0; y < 43; ++y)
        for (int x = 0; x < 189; ++x) {
            const std::uint8_t* wp = &wordmark.pixels[(static_cast<std::size_t>(y) * 189 + x) * 4];
            // A partly transparent wordmark pixel is blended with the logo below it, so just the
            // opaque ones can be compared byte for byte.
            if (wp[3] != 255) continue;
            ++opaque;
            const std::uint8_t* fp = &final_image->pixels[((static_cast<std::size_t>(y) + 272) * 512 + x + 149) * 4];
            ASSERT_EQ(std::vector<std::uint8_t>(fp, fp + 4), std::vector<std::uint8_t>(wp, wp + 4)) << x << "," << y;
        }
    // Guards against a loop that compared next to nothing: the wordmark has 189 * 43 = 8127
    // pixels.
    EXPECT_GT(opaque, 1000);
    // And the crop is where the final image's visible box says.
    Box f = visible_box(*final_image);
    EXPECT_EQ(launcher, copy_rect(*final_image, f.left, f.top, f.right - f.left + 1, f.bottom - f.top + 1));
    EXPECT_EQ(f.left, left);
    EXPECT_EQ(f.bottom, bottom);
}

TEST_F(ComposeTest, RecomposingFromSavedSourceTilesGivesTheSamePicture) {
    auto archive = game("pal.rcf");
    ASSERT_EQ(compose_title_art(archive, std::nullopt, logo(), release_facts()), quarn::Status{});
    const auto first_archive = read_bytes(archive);
    const auto first_logo = read_bytes(logo());

    std::vector<std::vector<std::uint8_t>> saved;
    // Read into memory first, since the later run without source tiles overwrites these files.
    for (int i = 0; i < 6; ++i) saved.push_back(read_bytes(source_tile_path(logo(), i)));
    ASSERT_EQ(compose_title_art(archive, saved, logo(), release_facts()), quarn::Status{});
    // Equal bytes, not just equal pictures: palette choice and PNG encoding must give the same
    // result for the same input.
    EXPECT_EQ(read_bytes(archive), first_archive);
    EXPECT_EQ(read_bytes(logo()), first_logo);

    // Without source tiles a second run composes the composed logo: a different picture, and the
    // saved source tiles are now the composed ones. refresh_title_art exists to avoid this.
    ASSERT_EQ(compose_title_art(archive, std::nullopt, logo(), release_facts()), quarn::Status{});
    RgbaImage twice = decode_or_fail(read_bytes(logo()));
    RgbaImage once = decode_or_fail(first_logo);
    EXPECT_NE(twice, once);
    // The originals are gone from disk at this point; saved holds the last copy in this test.
    EXPECT_NE(read_bytes(source_tile_path(logo(), 0)), saved[0]);
    write_bytes(artifacts_dir() / "launcher-logo-composed-twice.png", read_bytes(logo()));
}

TEST_F(ComposeTest, UsaPackageAndUpperCaseMemberNameAreAccepted) {
    // The two fixtures cover the second supported release and a member name that differs in case
    // from the one looked up.
    for (const char* fixture : {"usa.rcf", "upper.rcf"}) {
        SCOPED_TRACE(fixture);
        auto archive = game(fixture);
        EXPECT_EQ(compose_title_art(archive, std::nullopt, logo(), release_facts()), quarn::Status{});
    }
}

TEST_F(ComposeTest, FailuresChangeNothingOnDisk) {
    // One message serves three fixtures: a wrong hash, a wrong size and a truncated package are
    // all reported as an unsupported release.
    const std::string releases =
        "The frontend asset package does not match a supported release (PAL (KXVP4A) or USA (KXVE4A)).";
    // An error ending in ": " is followed by the decoder's own words, which are not pinned here;
    // the others must match in full.
    struct Case {
        const char* fixture;
        std::string error;  // a prefix when it ends in ": "
    } cases[] = {
        {"transparent.rcf", "The disc's title logo is empty."},
        {"corrupt.rcf", "Could not decode a title logo tile: "},
        {"wrongsize.rcf", "Title logo tile is 16x8, expected 256x256."},
        {"badhash.rcf", releases},
        {"badsize.rcf", releases},
        {"truncated.rcf", releases},
        {"noname.rcf", "The disc is missing its frontend asset package."},
        {"duplicate.rcf", "The frontend package has more than one title logo group."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        auto archive = game(c.fixture);
        const std::string before = quarn::platform::sha256_hex(read_bytes(archive));
        auto result = compose_title_art(archive, std::nullopt, logo(), release_facts());
        ASSERT_FALSE(result);
        if (c.error.ends_with(": ")) {
            // rfind from position 0 can match just at the start, so this tests for a prefix.
            EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
        } else {
            EXPECT_EQ(result.error(), c.error);
        }
        EXPECT_EQ(quarn::platform::sha256_hex(read_bytes(archive)), before);
        // The logo's folder must not exist at all, so composing has to finish its checks before it
        // makes folders or writes files.
        EXPECT_FALSE(fs::exists(logo().parent_path())) << "wrote the title art folder";
    }
}

TEST_F(ComposeTest, ArgumentsThatCannotWork) {
    // game() has not run yet, so dir is empty and both paths are relative to the working
    // directory.
    auto missing = compose_title_art(dir / "nowhere.rcf", std::nullopt, dir / "logo.png", release_facts());
    ASSERT_FALSE(missing);
#ifdef _WIN32
    EXPECT_EQ(missing.error(), "Could not open the game's resource archive: File not found.");
#else
    EXPECT_EQ(missing.error(), "Could not open the game's resource archive: No such file or directory");
#endif

    auto archive = game("pal.rcf");
    auto tiles = fixture_tiles();
    // Five tiles with an archive that is otherwise good, so the count is what gets refused.
    tiles.pop_back();
    auto five = compose_title_art(archive, tiles, logo(), release_facts());
    ASSERT_FALSE(five);
    EXPECT_EQ(five.error(), "Expected six title logo tiles.");
}

TEST_F(ComposeTest, ColourLadderFallsThroughToSixtyFour) {
    // Find a composed tile whose 64-colour PNG is smaller than with any larger palette, and give its
    // slot exactly that capacity. The source tile is stored as a small indexed PNG so it fits that slot.
    const int index = 2;
    const TileRect& r = k_tile_layout[index];
    auto tiles = fixture_tiles();
    auto source_image = decode_or_fail(tiles[index]);
    // Reducing the source to 64 colours changes its pixels, so the composed picture must be worked
    // out from this version and not from the fixture's.
    auto small_source = encode_tile(source_image, 64);
    ASSERT_TRUE(small_source) << small_source.error();
    tiles[index] = *small_source;

    auto final_image = compose_final_image(tiles);
    ASSERT_TRUE(final_image) << final_image.error();
    // The same cut and encoding that composing applies to this tile, which lets the test know the
    // PNG sizes before it builds the archives.
    RgbaImage pixels = copy_rect(*final_image, r.x, r.y, r.width, r.height);
    std::map<int, std::size_t> sizes;
    for (int colours : k_colour_ladder) {
        auto png = encode_tile(pixels, colours);
        ASSERT_TRUE(png) << png.error();
        sizes[colours] = png->size();
    }
    // 64 colours must give the strictly smallest PNG. If 128 gave the same size, it would fit the
    // slot as well and the last step would not be reached.
    for (int colours : {256, 192, 128}) ASSERT_GT(sizes[colours], sizes[64]) << "fixture does not exercise the ladder";
    // Measured against the tighter of the two slots built below, which has one byte less.
    ASSERT_LE(tiles[index].size(), sizes[64] - 1) << "the source tile must fit the tight slot";

    auto work = fresh_test_dir("ladder");
    write_bytes(work / "tile-2.png", tiles[index]);
    const std::string tile_arg = "2=" + generator_path(work / "tile-2.png");
    // Two archives that differ in the capacity of slot 2: exactly the size of the 64-colour PNG,
    // and one byte less.
    Rcfgen(work)
        .job({"default-rcf", "--release", "PAL", "--tile-png", tile_arg, "--capacity", "2=" + std::to_string(sizes[64]),
              "--out", generator_path(work / "fits.rcf")})
        .job({"default-rcf", "--release", "PAL", "--tile-png", tile_arg, "--capacity",
              "2=" + std::to_string(sizes[64] - 1), "--out", generator_path(work / "tight.rcf")})
        .run();

    // The logos go to separate folders, a and b, so that the missing b at the end proves the
    // failed run wrote nothing.
    ASSERT_EQ(compose_title_art(work / "fits.rcf", std::nullopt, work / "a" / "logo.png", release_facts()),
              quarn::Status{});
    PackageView view = package_of(work / "fits.rcf");
    const TileSlot& s = view.slots[index];
    EXPECT_EQ(s.length, sizes[64]);
    // The PNG fills the slot to the last byte, so a length equal to the capacity has to be
    // accepted.
    EXPECT_EQ(s.length, s.capacity);
    // PLTE's length field: 64 colours of three bytes.
    const std::uint8_t* plte = view.bytes.data() + s.data_position + 33;
    // The palette chunk starts at 33, after 8 bytes of signature and the 25 of the header chunk
    // (length 4, type 4, data 13, checksum 4). Its own type follows its four length bytes.
    EXPECT_EQ(std::string(plte + 4, plte + 8), "PLTE");
    // Chunk lengths are big-endian. The low two bytes are enough, as even 256 colours take just
    // 768 bytes.
    EXPECT_EQ((plte[2] << 8) | plte[3], 64 * 3);

    const std::string before = quarn::platform::sha256_hex(read_bytes(work / "tight.rcf"));
    // One byte short of the smallest PNG, so no step of the ladder fits and composing fails
    // without touching the archive.
    auto tight = compose_title_art(work / "tight.rcf", std::nullopt, work / "b" / "logo.png", release_facts());
    ASSERT_FALSE(tight);
    EXPECT_EQ(tight.error(), "Title logo tile 2 does not fit its slot (" + std::to_string(sizes[64] - 1) + " bytes).");
    EXPECT_EQ(quarn::platform::sha256_hex(read_bytes(work / "tight.rcf")), before);
    EXPECT_FALSE(fs::exists(work / "b"));
}

}  // namespace
