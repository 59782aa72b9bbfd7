// The episode catalogue and the menu start episode edit.
#include "episodes/chapters.h"

#include "texts/texts.h"

#include <algorithm>
#include <cstring>

#include "archive/archive.h"
#include "episodes/menu_script.h"
#include "util/text.h"

namespace quarn::episodes {
namespace detail {

Result<MenuScriptMember> find_menu_script(const std::filesystem::path& archive) {
    TRY_ASSIGN(auto members, archive::list_archive_members(archive));
    const archive::ArchiveMember* script = archive::find_member(members, k_menu_script_name);
    if (!script) return fail(texts::tr("The game's menu script was not found in default.rcf."));
    archive::ArchiveMember found = *script;
    return MenuScriptMember{std::move(members), std::move(found)};
}

Result<std::vector<std::uint8_t>> read_member(archive::ArchiveFile& file, const archive::ArchiveMember& member) {
    // A size beyond the file cannot be read anyway; refuse it before allocating for it.
    TRY_ASSIGN(std::uint64_t length, file.length());
    if (member.offset > length || member.size > length - member.offset)
        return fail(std::string(archive::k_end_of_file_text));
    std::vector<std::uint8_t> bytes(member.size);
    TRY(file.seek(member.offset));
    TRY(file.read_exact(bytes));
    return bytes;
}

}  // namespace detail

namespace {

constexpr std::uint64_t k_max_menu_script_size = 8388608;
constexpr std::string_view k_title_marker{
    "\x83\xA9\x36\x33\x00\x00\x00\x0B"
    "TitleScreen",
    19};
constexpr std::string_view k_call_word = "StartLevelByName";
constexpr std::size_t k_argument_size = 13;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::uint32_t world_of(std::string_view code) {
    return code.size() > 1 && code[1] >= '0' && code[1] <= '9' ? static_cast<std::uint32_t>(code[1] - '0') : 0;
}

// The 13-byte call argument naming an episode.
std::string menu_argument(std::string_view code) {
    if (code.size() == 5) return "( [[" + std::string(code) + "]] )";
    return "([[" + std::string(code) + "]] )";
}

}  // namespace

bool is_known_episode(std::string_view code) { return is_one_of(k_episode_codes, code); }
bool is_test_level(std::string_view name) { return is_one_of(k_test_levels, name); }

std::vector<Chapter> list_chapters(const std::filesystem::path& archive) {
    std::vector<Chapter> chapters;
    std::uint32_t number = 0;
    for (std::string_view code : k_episode_codes)
        chapters.push_back({std::string(code), ++number, world_of(code), false});
    auto members = archive::list_archive_members(archive);
    if (!members) return chapters;
    for (std::string_view level : k_test_levels) {
        const std::string prefix = ascii_lower("levels\\" + std::string(level) + "\\");
        bool present = std::any_of(members->begin(), members->end(), [&](const archive::ArchiveMember& m) {
            return ascii_lower(m.name).starts_with(prefix);
        });
        if (present) chapters.push_back({std::string(level), 0, 0, true});
    }
    return chapters;
}

nlohmann::ordered_json chapters_json(const std::vector<Chapter>& chapters) {
    auto out = nlohmann::ordered_json::array();
    for (const Chapter& c : chapters)
        out.push_back({{"id", c.id}, {"number", c.number}, {"world", c.world}, {"dev", c.dev}});
    return out;
}

Status set_menu_start_episode(const std::filesystem::path& archive, std::string_view episode) {
    if (!is_known_episode(episode)) return fail(texts::tr("Unknown episode {episode}.", {{"episode", episode}}));
    TRY_ASSIGN(auto found, detail::find_menu_script(archive));
    const archive::ArchiveMember& member = found.script;
    if (member.size > k_max_menu_script_size) return fail(texts::tr("The game's menu script has an unexpected size."));

    std::vector<std::uint8_t> script;
    {
        auto file = archive::ArchiveFile::open(archive, archive::ArchiveFile::Mode::Read);
        if (!file) return fail(file.error());
        TRY_ASSIGN(script, detail::read_member(*file, member));
    }
    const std::string_view text = as_text(script);

    std::size_t search = text.find(k_title_marker);
    if (search == std::string_view::npos) search = 0;
    std::vector<std::size_t> arguments;  // positions of the recorded arguments
    std::string first_code;
    for (std::size_t p = text.find(k_call_word, search); p != std::string_view::npos;
         p = text.find(k_call_word, p + k_call_word.size())) {
        if (p + 29 > text.size()) break;
        std::string_view code;
        if (text.substr(p + 16, 4) == "( [[" && text.substr(p + 25, 4) == "]] )")
            code = text.substr(p + 20, 5);
        else if (text.substr(p + 16, 3) == "([[" && text.substr(p + 25, 4) == "]] )")
            code = text.substr(p + 19, 6);
        if (code.empty() || !is_known_episode(code)) continue;
        if (arguments.empty()) first_code = code;
        arguments.push_back(p + 16);
    }
    if (arguments.size() < 2 || first_code != "L1_E3")
        return fail(
            texts::tr("The game's menu script has an unexpected layout, so the starting episode cannot be changed."));

    // The first call is the game's own fixed one; the ones after it start a new game.
    const std::string argument = menu_argument(episode);
    std::vector<std::uint8_t> edited = script;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        std::memcpy(&edited[arguments[i]], argument.data(), k_argument_size);
    return archive::patch_member(archive, member, script, edited);
}

}  // namespace quarn::episodes
