// The two supported releases; the testing build can swap in a table for synthetic discs.
#include "disc/releases/releases.h"

#include "texts/texts.h"

#include <cstdlib>
#include <vector>

#ifdef QUARN_TESTING
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "util/test_switches.h"
#endif

namespace quarn::disc {
namespace {

const std::vector<SupportedRelease>& installed_table() {
    static const std::vector<SupportedRelease> table{
        {"KXVP4A", "PAL", "a6119a43aa2bf2ce88c54142f106c04b65c9d3abd8d9258729d0adda7b0a676a", "data/function-index.tsv",
         0x803B9574, 0x2950, 1632026},
        {"KXVE4A", "USA", "7e562fcce7113b7fe55dff35c1872d8289ce7db3cf4e117067001e6e06875e8d",
         "data/regions/KXVE4A/function-index.tsv", 0x803B7EE4, 0x2A28, 1603285},
    };
    return table;
}

#ifdef QUARN_TESTING
// Synthetic discs cannot carry the real program digests, so tests name a table of their own
// (a JSON array of rows). Read once: the table is fixed for the process.
std::vector<SupportedRelease> read_test_table(const std::filesystem::path& path) {
    auto text = read_text_file(path, 16 * k_mib);
    if (!text) return installed_table();
    try {
        auto rows = nlohmann::json::parse(*text);
        std::vector<SupportedRelease> out;
        for (const auto& row : rows) {
            out.push_back(SupportedRelease{
                row.at("disc_id").get<std::string>(), row.at("region").get<std::string>(),
                row.at("dol_sha256").get<std::string>(), row.at("function_index").get<std::string>(),
                row.at("ext_interrupt_dispatch").get<std::uint32_t>(), row.at("sched_lock_offset").get<std::uint32_t>(),
                row.at("frontend_package_size").get<std::uint64_t>()});
        }
        if (!out.empty()) return out;
    } catch (const nlohmann::json::exception&) {}
    return installed_table();
}
#endif

const std::vector<SupportedRelease>& table() {
#ifdef QUARN_TESTING
    static const std::vector<SupportedRelease> chosen = [] {
        const auto& path = test_switches().release_table;
        return path.empty() ? installed_table() : read_test_table(path);
    }();
    return chosen;
#else
    return installed_table();
#endif
}

}  // namespace

std::span<const SupportedRelease> supported_releases() { return table(); }

std::optional<SupportedRelease> find_release(std::string_view disc_id) {
    for (const auto& row : table())
        if (row.disc_id == disc_id) return row;
    return std::nullopt;
}

std::string release_list_text() {
    std::string out;
    for (const auto& row : table()) {
        std::string release = row.region + " (" + row.disc_id + ")";
        // Translators: joins the supported releases: "PAL (KXVP4A) or USA (KXVE4A)".
        out = out.empty() ? release : texts::tr("{list} or {release}", {{"list", out}, {"release", release}});
    }
    return out;
}

const SupportedRelease& default_release() { return table().front(); }

}  // namespace quarn::disc
