// The search for disc images in the places players keep them: bounded in depth and time, reading
// names and, of the files whose names fit, the container header only.
#include <algorithm>
#include <chrono>
#include <set>

#include "disc/inspect/inspect.h"
#include "disc/releases/releases.h"
#include "platform/files.h"
#include "util/text.h"

namespace quarn::disc {
namespace fs = std::filesystem;

namespace {

bool number_text(std::string_view text) { return !text.empty() && all_digits(text); }

// A name the picker's filter accepts whose file is where an image starts: the first part of a
// split image stands for all of them ("x.part1.iso", "x.iso.2", "hif_000001.nfs" are not listed).
bool first_part_of_an_image(const fs::path& path) {
    std::string name = ascii_lower(path_string(path.filename()));
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string extension = name.substr(dot + 1);
    if (!is_one_of(k_disc_extensions, extension)) return false;
    std::string stem = name.substr(0, dot);
    if (extension == "nfs") return stem == "hif_000000";
    if (extension == "iso") {
        auto part = stem.rfind(".part");
        if (part != std::string::npos && number_text(std::string_view(stem).substr(part + 5)))
            return std::string_view(stem).substr(part + 5) == "0";
    }
    return true;
}

class Search {
public:
    Search(const DiscSearchLimits& limits)
        : m_limits(limits), m_deadline(std::chrono::steady_clock::now() + limits.time) {}

    bool out_of_time() {
        if (std::chrono::steady_clock::now() < m_deadline) return false;
        m_result.complete = false;
        return true;
    }

    void place(const fs::path& root) {
        std::error_code ec;
        fs::path canonical_root = fs::canonical(root, ec);
        if (ec) return;
        folder(canonical_root, canonical_root, 1);
    }

    DiscSearch take() { return std::move(m_result); }

private:
    void folder(const fs::path& root, const fs::path& dir, int level) {
        if (!m_entered.insert(dir).second) return;  // places may nest: each folder is looked at once
        std::error_code ec;
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        std::vector<fs::path> subfolders;
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (out_of_time()) return;
            std::error_code status_error;
            auto status = it->symlink_status(status_error);
            if (status_error) continue;
            const fs::path& path = it->path();
            if (fs::is_directory(status)) {
                if (level < m_limits.folder_levels) subfolders.push_back(path);
                continue;
            }
            if (!first_part_of_an_image(path)) continue;
            if (fs::is_symlink(status) && !inside(root, path)) continue;
            consider(path);
        }
        std::sort(subfolders.begin(), subfolders.end());
        for (const fs::path& sub : subfolders) {
            if (out_of_time()) return;
            folder(root, sub, level + 1);
        }
    }

    // A link is followed only when what it names lies in the same place.
    static bool inside(const fs::path& root, const fs::path& link) {
        std::error_code ec;
        fs::path target = fs::canonical(link, ec);
        if (ec) return false;
        auto rel = target.lexically_relative(root);
        return !rel.empty() && *rel.begin() != "..";
    }

    void consider(const fs::path& path) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return;  // a pipe named like an image is never opened
        auto info = inspect_disc(path);
        if (!info || !info->supported) return;
        m_result.found.push_back(std::move(*info));
    }

    DiscSearchLimits m_limits;
    std::chrono::steady_clock::time_point m_deadline;
    std::set<fs::path> m_entered;
    DiscSearch m_result;
};

}  // namespace

DiscSearch find_discs(const std::vector<fs::path>& places, const DiscSearchLimits& limits) {
    Search search(limits);
    for (const fs::path& place : places) {
        if (search.out_of_time()) break;
        search.place(place);
    }
    return search.take();
}

nlohmann::ordered_json disc_search_json(const DiscSearch& search) {
    nlohmann::ordered_json found = nlohmann::ordered_json::array();
    for (const IsoInfo& info : search.found) {
        auto entry = iso_info_json(info);
        if (auto release = find_release(info.game_id)) entry["region"] = release->region;
        found.push_back(std::move(entry));
    }
    return nlohmann::ordered_json{{"discs", std::move(found)}, {"complete", search.complete}};
}

}  // namespace quarn::disc
