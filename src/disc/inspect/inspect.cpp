// Reads a disc image's header and describes it for the disc page.
#include "disc/inspect/inspect.h"

#include <algorithm>

#include "disc/releases/releases.h"
#include "disc_image/disc_image.h"
#include "platform/files.h"
#include "texts/texts.h"
#include "util/text.h"

namespace quarn::disc {
namespace fs = std::filesystem;

namespace {

// Stands in for header text that is not valid UTF-8. The JSON library throws when it serializes
// such bytes, so they must not reach `iso_info_json`.
constexpr std::string_view k_invalid = "[invalid]";

std::string text_or_invalid(std::string_view bytes) {
    return is_valid_utf8(bytes) ? std::string(bytes) : std::string(k_invalid);
}

// The field must hold a terminating zero: 64 bytes without one give the placeholder, while a zero
// in the first byte gives an empty title.
std::string title_from(std::string_view field) {
    auto zero = field.find('\0');
    if (zero == std::string_view::npos) return std::string(k_invalid);
    auto title = field.substr(0, zero);
    if (!is_valid_utf8(title)) return std::string(k_invalid);
    return std::string(trim_unicode(title));
}

// The text after the last dot of the file name; a name whose only dot leads has none.
std::string format_of(const fs::path& path) {
    std::string name = path_string(path.filename());
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    // "game.part0.iso" gives "iso", returned as "ISO"; a name ending in a dot gives an empty
    // format.
    std::string ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return {};
    return ascii_upper(ext);
}

// Needs `game_id` and `supported` filled in first: the release is dereferenced unchecked, on the
// strength of `supported` alone.
std::string message_for(const IsoInfo& info) {
    using texts::tr;
    if (info.supported)
        return tr("{region} release. Ready to prepare.", {{"region", find_release(info.game_id)->region}});
    if (info.game_id.size() >= 3 && info.game_id.compare(0, 3, "KXV") == 0)
        return tr("This is a different region/version of the game ({id}). This build supports {releases}.",
                  {{"id", info.game_id}, {"releases", release_list_text()}});
    return tr("This is not Velmora (disc ID {id}). This build supports {releases}.",
              {{"id", info.game_id}, {"releases", release_list_text()}});
}

std::string unreadable(const std::string& error) {
    return texts::tr("Could not read this disc image: {error}", {{"error", error}});
}

}  // namespace

std::string disc_filter_name() { return texts::tr("Wii disc images"); }

// Fails only when the image cannot be opened or its header read. An unsupported disc is still a
// success, with `supported` false and a message saying why, so callers must test the flag.
Result<IsoInfo> inspect_disc(const fs::path& path) {
    auto disc = disc_image::Disc::open(path);
    if (!disc) return fail(unreadable(disc.error()));
    auto header = (*disc)->header();
    if (!header) return fail(unreadable(header.error()));
    std::string_view bytes(reinterpret_cast<const char*>(header->data()), header->size());

    IsoInfo info;
    info.game_id = text_or_invalid(bytes.substr(0, 6));
    info.title = title_from(bytes.substr(0x20, 0x40));
    // Only reported: neither `supported` nor the message depends on it.
    info.is_wii = bytes.substr(0x18, 4) == std::string_view("\x5D\x1C\x9E\xA3", 4);
    info.format = format_of(path);
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // The size of this one file as stored, so a split image counts only the part at `path`; 0 when
    // it cannot be read, which does not fail the inspection.
    info.size = ec ? 0 : size;
    info.supported = find_release(info.game_id).has_value();
    info.message = message_for(info);
    info.path = path_text(path);
    return info;
}

// Keys keep the order they are added in; `disc_search_json` appends "region" after them.
nlohmann::ordered_json iso_info_json(const IsoInfo& info) {
    nlohmann::ordered_json out;
    out["path"] = info.path;
    out["game_id"] = info.game_id;
    out["title"] = info.title;
    out["format"] = info.format;
    out["size"] = info.size;
    out["is_wii"] = info.is_wii;
    out["supported"] = info.supported;
    out["message"] = info.message;
    return out;
}

}  // namespace quarn::disc
