// Private to episodes: finding and reading the menu script member, shared by both of its edits.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/archive.h"
#include "util/result.h"

namespace quarn::episodes::detail {

struct MenuScriptMember {
    std::vector<archive::ArchiveMember> members;  // the whole list, which bounds the script's slot
    archive::ArchiveMember script;
};

// Lists the archive and finds the menu script in it.
Result<MenuScriptMember> find_menu_script(const std::filesystem::path& archive);

// The member's bytes; read failures carry the system's text alone.
Result<std::vector<std::uint8_t>> read_member(archive::ArchiveFile& file, const archive::ArchiveMember& member);

}  // namespace quarn::episodes::detail
