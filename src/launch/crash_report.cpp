// The crash report a player can attach to a bug report: what ran, on what, with which settings,
// and the game's last output. It names no folder of the player's outside the data folder.
#include <algorithm>
#include <cctype>

#include "launch/launch.h"

#include "texts/texts.h"
#include "platform/files.h"
#include "util/text.h"

namespace quarn::launch {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* k_outside = "<a path outside the data folder>";

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

bool ends_path(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == ','; }

// Rewrites paths in free text: the player's own paths the settings name become a mark, the data
// folder is written from "~" when it lies in the home folder, and any other path in the home
// folder becomes a mark too.
class Redactor {
public:
    explicit Redactor(const CrashReportFacts& facts) {
        m_data = path_string(facts.data_dir);
        if (facts.home) m_home = path_string(*facts.home);
        while (m_home.size() > 1 && (m_home.back() == '/' || m_home.back() == '\\')) m_home.pop_back();
        m_data_shown = m_data;
        if (!m_home.empty() && m_data.starts_with(m_home)) m_data_shown = "~" + m_data.substr(m_home.size());
        for (const auto& value : {facts.settings.iso_path, facts.settings.runtime_override})
            if (value && !inside_data(*value)) m_outside.push_back(*value);
        // Longest first, so a path is replaced before a folder holding it.
        std::sort(m_outside.begin(), m_outside.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    }

    bool inside_data(const std::string& path) const {
        return path.starts_with(m_data) &&
               (path.size() == m_data.size() || path[m_data.size()] == '/' || path[m_data.size()] == '\\');
    }

    std::string operator()(std::string text) const {
        for (const auto& path : m_outside) replace_all(text, path, k_outside);
        replace_all(text, m_data, m_data_shown);
        if (m_home.size() <= 1) return text;
        for (auto at = text.find(m_home); at != std::string::npos; at = text.find(m_home, at + 1)) {
            auto end = at + m_home.size();
            if (end == text.size() || ends_path(text[end])) {
                text.replace(at, m_home.size(), "~");
                continue;
            }
            if (text[end] != '/' && text[end] != '\\') continue;  // a longer name that only begins the same
            while (end < text.size() && !ends_path(text[end])) ++end;
            std::string shown = std::string("~") + text[at + m_home.size()] + k_outside;
            text.replace(at, end - at, shown);
        }
        return text;
    }

    std::string setting_path(const std::optional<std::string>& value) const {
        if (!value) return {};
        return inside_data(*value) ? (*this)(*value) : std::string("<set, outside the data folder>");
    }

private:
    std::string m_data, m_data_shown, m_home;
    std::vector<std::string> m_outside;
};

std::string runtime_build_lines(const std::optional<std::string>& record) {
    if (!record) return texts::tr("Runtime build: no build record beside the runtime") + "\n";
    Json json = Json::parse(*record, nullptr, false);
    if (!json.is_object()) return texts::tr("Runtime build: its build record cannot be read") + "\n";
    std::string out = texts::tr("Runtime build:") + "\n";
    for (const char* key : {"builder_revision", "builder_inputs", "dol_sha256", "executable_sha256"}) {
        auto it = json.find(key);
        out += std::string("  ") + key + ": " + (it != json.end() && it->is_string() ? it->get<std::string>() : "-") +
               "\n";
    }
    return out;
}

}  // namespace

std::string crash_report_text(const CrashReportFacts& facts) {
    Redactor redact(facts);
    std::string out;
    // The headings are the player's language; the facts under them stay as the system gives them.
    out += texts::tr("Velmora Launcher crash report") + "\n";
    out += texts::tr("Written on this computer and sent nowhere. Attach it to a bug report to help find the fault.") +
           "\n\n";
    out += texts::tr("Launcher version: {version}", {{"version", facts.launcher_version}}) + "\n";
    out += texts::tr("The game crashed: {cause}, exit code {code}, at {time}",
                     {{"cause", facts.crash.cause},
                      {"code", std::to_string(facts.crash.code)},
                      {"time", utc_timestamp(facts.crash.ended_ms)}}) +
           "\n";
    out += texts::tr("Operating system: {system}", {{"system", facts.system}}) + "\n";
    out += texts::tr("Processor: {processor}", {{"processor", facts.processor}}) + "\n";
    out += texts::tr("Data folder: {path}", {{"path", redact(path_string(facts.data_dir))}}) + "\n";
    out += runtime_build_lines(facts.runtime_build);
    if (facts.game_files_check)
        out += texts::tr("Game files check: {outcome}", {{"outcome", redact(*facts.game_files_check)}}) + "\n";

    Json settings = settings::settings_to_json(facts.settings);
    settings["iso_path"] = facts.settings.iso_path ? Json(redact.setting_path(facts.settings.iso_path)) : Json(nullptr);
    settings["runtime_override"] =
        facts.settings.runtime_override ? Json(redact.setting_path(facts.settings.runtime_override)) : Json(nullptr);
    out += "\n" + texts::tr("Settings:") + "\n" + redact(settings.dump(2, ' ', false, Json::error_handler_t::replace)) +
           "\n";

    out += "\n" + texts::trn("The game's last output line:", "The game's last {n} output lines:", facts.output.size()) +
           "\n";
    for (const auto& line : facts.output) out += redact(line) + "\n";
    return out;
}

}  // namespace quarn::launch
