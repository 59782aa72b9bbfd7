// Writing chosen tracks as WAV files into the player's folder, with names safe on every system.
#include <set>

#include "platform/files.h"

#include "texts/texts.h"
#include "soundtrack/soundtrack.h"
#include "util/text.h"

namespace quarn::soundtrack {
namespace fs = std::filesystem;

namespace {

void report(EventSink& events, std::uint64_t done, std::uint64_t total, const std::string& file) {
    nlohmann::ordered_json payload;
    payload["done"] = done;
    payload["total"] = total;
    payload["file"] = file;
    events.emit("export-progress", payload);
}

std::string category_folder(const std::string& category) { return category == "music" ? "Music" : "Ambience"; }

}  // namespace

std::string sanitise_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // U+0080 to U+009F, the second block of control characters, is C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += '_';
                ++i;
                continue;
            }
        }
        const bool refused =
            c < 32 || c == 127 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
        out += refused ? '_' : static_cast<char>(c);
    }
    return out;
}

Result<std::uint64_t> export_tracks(const fs::path& game_dir, const fs::path& folder,
                                    std::span<const std::uint64_t> ids, EventSink& events) {
    TRY_ASSIGN(auto catalogue, read_catalogue(game_dir));
    std::vector<const TrackInfo*> chosen;
    for (auto id : ids) {
        for (const auto& t : catalogue) {
            if (t.id == id) {
                chosen.push_back(&t);
                break;
            }
        }
    }

    const std::uint64_t total = chosen.size();
    // Paths compared without ASCII case: on Windows and on many USB sticks "Harbour.wav" and
    // "harbour.wav" are one file, and the second track would replace the first.
    std::set<std::string> written;
    auto key = [](const fs::path& path) { return ascii_lower(path_string(path)); };
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const TrackInfo& track = *chosen[i];
        const fs::path target = folder / "Velmora Soundtrack" / category_folder(track.category);
        if (auto made = create_folders(target); !made)
            return fail(
                texts::tr("Could not create {path}: {error}", {{"path", path_text(target)}, {"error", made.error()}}));

        auto dot = track.file.rfind('.');
        const std::string stem = sanitise_file_name(dot == std::string::npos ? track.file : track.file.substr(0, dot));
        std::string name = stem + ".wav";
        if (written.contains(key(target / name))) name = stem + "-" + std::to_string(track.id) + ".wav";
        written.insert(key(target / name));

        report(events, i, total, name);
        TRY_ASSIGN(auto wav, track_wav_stream(game_dir, track.id));
        // Written as it is decoded, through a temporary file and a rename: a failed write leaves an
        // earlier export of the same name whole, and a link planted under that name or the temporary
        // one is replaced rather than written through (the form with a named temporary file never
        // follows a link).
        fs::path temp = target / ("." + name + ".partial");
        auto stored = write_file_replacing(target / name, wav.produce, temp);
        if (!stored)
            return fail(texts::tr("Could not write {file}: {error}", {{"file", name}, {"error", stored.error()}}));
    }
    report(events, total, total, "");
    return total;
}

}  // namespace quarn::soundtrack
