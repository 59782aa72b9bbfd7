// Windows: the known Downloads, Desktop and Documents folders, %USERPROFILE%\Games, and the root of
// every removable drive.
#include "platform/disc_places.h"

#include "platform/win32_util.h"

#include <shlobj.h>

#include <optional>

namespace quarn::platform {
namespace fs = std::filesystem;

namespace {

// Gathers candidate folders in a fixed order: the known folders that resolve, then Games under the
// user's profile, then removable drive roots by letter. A known folder that cannot be resolved is
// left out without an error. Paths are not checked for existence here, so an entry may name a
// missing folder.
std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR text = nullptr;
    std::optional<fs::path> found;
    if (::SHGetKnownFolderPath(id, 0, nullptr, &text) == S_OK && text) found = fs::path(text);
    ::CoTaskMemFree(text);
    return found;
}

}  // namespace

std::vector<fs::path> disc_place_candidates() {
    std::vector<fs::path> places;
    for (REFKNOWNFOLDERID id : {FOLDERID_Downloads, FOLDERID_Desktop, FOLDERID_Documents}) {
        if (auto folder = known_folder(id)) places.push_back(*folder);
    }
    if (auto profile = known_folder(FOLDERID_Profile)) places.push_back(*profile / "Games");
    DWORD drives = ::GetLogicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
        // Bit 0 stands for A:, so a mask of binary 1100 means C: and D:.
        if (!(drives & (1u << letter))) continue;
        wchar_t root[] = {wchar_t(L'A' + letter), L':', L'\\', 0};
        if (::GetDriveTypeW(root) == DRIVE_REMOVABLE) places.push_back(fs::path(root));
    }
    return places;
}

}  // namespace quarn::platform
