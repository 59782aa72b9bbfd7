// Choosing prompt pictures, finding the game's own in its font, and building the runtime's prompt pack.
#include "prompts/prompts.h"

#include "texts/texts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "archive/archive.h"
#include "platform/files.h"
#include "title_art/png_codec.h"
#include "util/text.h"

namespace quarn::prompts {
namespace fs = std::filesystem;

namespace {

// The position is meaningful: entry i belongs to the texture numbered first_counter + i. In the
// first group "a" is texture 4 and "one" is texture 11; in the second they are 2 and 9. Reordering
// this list would pair pictures with the wrong inputs.
constexpr std::array<std::string_view, 8> k_prompt_wii_keys = {"a", "two", "b", "z", "minus", "plus", "c", "one"};

struct PromptGroup {
    std::string_view prefix;
    int first_counter;
};
// Two groups of eight keys give the 16 prompts that k_game_prompt_count and the pack size are
// computed from, so a change here must be matched there.
constexpr std::array<PromptGroup, 2> k_prompt_groups = {{{"Gorvas_v3_48_texture_", 4}, {"Gorvas_v3_32_texture_", 2}}};

constexpr std::array<std::uint8_t, 8> k_png_signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// The texture's own fields sit between its name and its picture; anything farther is not its picture.
constexpr std::uint64_t k_max_signature_distance = 160;

// Built byte by byte, so neither the alignment of the pointer nor the host's byte order matters.
// The caller must make sure four bytes are readable.
std::uint32_t read_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The result is an offset from the start of the haystack, not from `from`, so it can be passed
// back in as the next starting point. A start beyond the end gives npos instead of forming an
// invalid iterator.
std::size_t find_bytes(std::span<const std::uint8_t> haystack, std::span<const std::uint8_t> needle, std::size_t from) {
    if (from > haystack.size()) return std::string_view::npos;
    auto it =
        std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(), needle.begin(), needle.end());
    return it == haystack.end() ? std::string_view::npos : static_cast<std::size_t>(it - haystack.begin());
}

// Only a view: the text must outlive every use of the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Covers just the keypad names that end in punctuation. Others, such as "Keypad 7" or "Keypad
// Enter", return none here and become library names when keyboard_picture_key replaces the space.
std::optional<std::string> keypad_word(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> words = {{
        {"Keypad /", "Keypad_Divide"},
        {"Keypad *", "Keypad_Multiply"},
        {"Keypad -", "Keypad_Minus"},
        {"Keypad +", "Keypad_Plus"},
        {"Keypad .", "Keypad_Period"},
        {"Keypad =", "Keypad_Equals"},
    }};
    for (const auto& [from, to] : words)
        if (name == from) return std::string(to);
    return std::nullopt;
}

// Letters and digits fall through unchanged; their case doesn't matter because library_picture
// ignores it.
std::string character_word(char c) {
    switch (c) {
    case '\'': return "Quote";
    case ',': return "Comma";
    case '-': return "Minus";
    case '.': return "Period";
    case '/': return "Slash";
    case ';': return "Semicolon";
    case '=': return "Equals";
    case '[': return "LeftBracket";
    case '\\': return "Backslash";
    case ']': return "RightBracket";
    case '`': return "Backquote";
    default: return std::string(1, c);
    }
}

// The picture's pixels when it is a 32 x 32 PNG.
Result<std::vector<std::uint8_t>> decode_prompt_picture(std::span<const std::uint8_t> png) {
    TRY_ASSIGN(title_art::RgbaImage image, title_art::decode_tile(png));
    // The size check protects later steps: to_rgba8_tiles reads 32 x 32 x 4 = 4096 bytes without
    // checking, and the pack's fixed offsets need pictures of exactly that length.
    if (image.width != k_picture_size || image.height != k_picture_size)
        return fail(texts::tr("Unexpected button prompt dimensions."));
    return std::move(image.pixels);
}

}  // namespace

// An explicit setting wins over the input mode, and the input mode wins over the connected pads. A
// setting not named here falls through to the last two.
std::optional<PadFamily> choose_prompt_family(std::string_view button_prompts, std::uint32_t input_mode,
                                              std::span<const PadSeen> pads) {
    if (button_prompts == "wii" || button_prompts == "auto" || button_prompts == "follow") return std::nullopt;
    if (button_prompts == "xbox") return PadFamily::Xbox;
    if (button_prompts == "playstation") return PadFamily::PlayStation;
    if (button_prompts == "keyboard") return PadFamily::Keyboard;
    constexpr std::uint32_t k_keyboard_and_mouse = 6;
    if (input_mode == k_keyboard_and_mouse) return PadFamily::Keyboard;
    return controls::player_one_family(pads);
}

std::optional<std::string> keyboard_picture_key(std::string_view input_name) {
    if (input_name.starts_with("Mouse:")) return "Mouse_" + std::string(input_name.substr(6));
    if (!input_name.starts_with("Key:")) return std::nullopt;
    std::string_view name = input_name.substr(4);
    std::string word;
    // The order matters for punctuation: a single character is translated first, so "Key:-"
    // becomes "Key_Minus", while the longer "Key:Keypad -" goes through the keypad table to
    // "Key_Keypad_Minus".
    if (name.size() == 1) {
        word = character_word(name[0]);
    } else if (auto keypad = keypad_word(name)) {
        word = *keypad;
    } else {
        word = name;
    }
    std::replace(word.begin(), word.end(), ' ', '_');
    return "Key_" + word;
}

std::optional<std::string> replacement_key(PadFamily family, const controls::Controls& player1,
                                           std::string_view wii_key) {
    // Inputs are tried in the order given and the first one with a picture wins; one without a
    // picture doesn't end the search.
    for (const std::string& input : controls::effective_inputs(player1, wii_key)) {
        std::optional<std::string> key;
        if (family == PadFamily::Keyboard) {
            key = keyboard_picture_key(input);
        } else if (input.find(':') == std::string::npos) {
            key = input;
        }
        // Because only keys with picture bytes are returned, build_prompt_pack can fetch the
        // picture again without checking for an empty one.
        if (key && !library_picture(family, *key).empty()) return key;
    }
    return std::nullopt;
}

controls::Controls player_one_layout(const controls::RawSetup& setup) {
    auto pad = setup.pads.find("0");
    return pad != setup.pads.end() ? pad->second : controls::Controls{};
}

// Prompts come out group by group, and within a group in key order; build_prompt_pack writes its
// entries in that same order. One missing or malformed prompt fails the whole search, so callers
// never get a partial list.
Result<std::vector<GamePrompt>> find_game_prompts(std::span<const std::uint8_t> font) {
    std::vector<GamePrompt> prompts;
    for (const auto& group : k_prompt_groups) {
        for (std::size_t i = 0; i < k_prompt_wii_keys.size(); ++i) {
            std::string name = std::string(group.prefix) + std::to_string(group.first_counter + static_cast<int>(i));
            std::size_t at = find_bytes(font, bytes_of(name), 0);
            if (at == std::string_view::npos)
                return fail(
                    texts::tr("The game font has an unexpected layout, so its button prompts cannot be changed."));
            // The distance is measured from the start of the name, so the name's own length counts
            // towards the limit. The signature can't lie inside the ASCII name, which also keeps
            // the subtraction of 4 below from going under zero.
            std::size_t signature = find_bytes(font, k_png_signature, at);
            if (signature == std::string_view::npos || signature - at >= k_max_signature_distance)
                return fail(texts::tr("A button prompt in the game font is not a PNG image."));
            std::uint64_t length = read_le32(font.data() + signature - 4);
            // The sum is done in 64 bits, so a damaged length near the 32-bit maximum is caught
            // here instead of wrapping round to a small value.
            if (signature + length > font.size())
                return fail(texts::tr("A button prompt in the game font is damaged."));
            // Position and size include the length word. A signature at 1000 with a length of 500
            // is stored as position 996 and size 504.
            prompts.push_back({std::move(name), std::string(k_prompt_wii_keys[i]), signature - 4, length + 4});
        }
    }
    return prompts;
}

// The picture is cut into 4 x 4 pixel tiles, eight to a row, of 64 bytes each. The first 32 bytes
// of a tile hold alpha and red pairs, the other 32 green and blue pairs. The input must hold 4096
// bytes.
std::vector<std::uint8_t> to_rgba8_tiles(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> tiles(k_pack_picture_bytes);
    for (int y = 0; y < k_picture_size; ++y) {
        for (int x = 0; x < k_picture_size; ++x) {
            const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * k_picture_size + x) * 4];
            // For x = 5, y = 2 the tile is number 1, starting at 64, and the pixel is the tenth in
            // it, adding 18. So alpha goes to 82, red to 83, green to 114 and blue to 115.
            std::size_t at = static_cast<std::size_t>(((y / 4) * 8 + (x / 4)) * 64 + ((y % 4) * 4 + (x % 4)) * 2);
            tiles[at] = p[3];
            tiles[at + 1] = p[0];
            tiles[at + 32] = p[1];
            tiles[at + 33] = p[2];
        }
    }
    return tiles;
}

// The exact inverse of to_rgba8_tiles; the offset formula is the same in both and must change in
// both together.
std::vector<std::uint8_t> from_rgba8_tiles(std::span<const std::uint8_t> tiles) {
    std::vector<std::uint8_t> rgba(k_pack_picture_bytes);
    for (int y = 0; y < k_picture_size; ++y) {
        for (int x = 0; x < k_picture_size; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * k_picture_size + x) * 4];
            std::size_t at = static_cast<std::size_t>(((y / 4) * 8 + (x / 4)) * 64 + ((y % 4) * 4 + (x % 4)) * 2);
            p[3] = tiles[at];
            p[0] = tiles[at + 1];
            p[1] = tiles[at + 32];
            p[2] = tiles[at + 33];
        }
    }
    return rgba;
}

// After the 8-byte marker, each prompt takes four pictures of 4096 bytes: the game's own in tile
// order, then one per family in plain rows. With 16 prompts that is 8 + 16 x 16384 = 262152 bytes.
// Everything is decoded in memory first, so a bad font or picture leaves the existing pack
// untouched.
Status build_prompt_pack(const fs::path& archive_path, const controls::Controls& player1, const fs::path& pack_path) {
    TRY_ASSIGN(std::vector<archive::ArchiveMember> members, archive::list_archive_members(archive_path));
    const archive::ArchiveMember* member = archive::find_member(members, k_font_member);
    if (!member) return fail(texts::tr("The game font was not found."));
    TRY_ASSIGN(archive::ArchiveFile file, archive::ArchiveFile::open(archive_path, archive::ArchiveFile::Mode::Read));
    std::vector<std::uint8_t> font(member->size);
    TRY(file.seek(member->offset));
    TRY(file.read_exact(font));
    TRY_ASSIGN(std::vector<GamePrompt> prompts, find_game_prompts(font));

    std::string pack(k_pack_marker);
    pack.reserve(k_pack_size);
    auto append = [&pack](std::span<const std::uint8_t> bytes) {
        pack.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    for (const GamePrompt& prompt : prompts) {
        // Skips the four-byte length so that the decoder sees only the PNG.
        auto chunk = std::span<const std::uint8_t>(font).subspan(prompt.chunk_position + 4, prompt.chunk_size - 4);
        TRY_ASSIGN(std::vector<std::uint8_t> own, decode_prompt_picture(chunk));
        append(to_rgba8_tiles(own));
        for (PadFamily family : k_prompt_families) {
            std::optional<std::string> key = replacement_key(family, player1, prompt.wii_key);
            if (!key) {
                // The game's own picture fills the slot, this time in rows like the other family
                // pictures. Leaving the slot out would shift everything after it.
                append(own);
                continue;
            }
            TRY_ASSIGN(std::vector<std::uint8_t> picture, decode_prompt_picture(library_picture(family, *key)));
            append(picture);
        }
    }

    // The pending file sits in the same folder as the pack, so the rename stays on one file
    // system. "button-prompts.bin" is written as "button-prompts.pending".
    fs::path pending = pack_path;
    pending.replace_extension("pending");
    // As a new file: whatever an earlier run left under the name is replaced, never written through,
    // and a write cut short (a full disk) leaves nothing behind.
    if (auto written = write_new_file(pending, pack); !written) {
        std::error_code ignored;
        fs::remove(pending, ignored);
        return fail(texts::tr("Could not write runtime button prompts: {error}", {{"error", written.error()}}));
    }
    std::error_code ec;
    // Until this succeeds the previous pack keeps its name and content, so a failure costs only
    // the update.
    fs::rename(pending, pack_path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(pending, ignored);
        return fail(texts::tr("Could not publish runtime button prompts: {error}", {{"error", os_error_text(ec)}}));
    }
    return {};
}

Status refresh_prompt_pack(const fs::path& game_dir, const fs::path& profile_dir, const controls::RawSetup& setup) {
    fs::path archive = game_dir / "files" / "default.rcf";
    // A game folder without the archive counts as success, and any pack already in the profile
    // stays as it is.
    if (!file_exists(archive)) return {};
    return build_prompt_pack(archive, player_one_layout(setup), profile_dir / "button-prompts.bin");
}

}  // namespace quarn::prompts
