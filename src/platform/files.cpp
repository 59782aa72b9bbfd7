// The portable half of the file helpers.
#include "platform/files.h"

namespace quarn {
namespace fs = std::filesystem;

std::string os_error_text(const std::error_code& ec) { return ec.message(); }

Status create_folders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(os_error_text(ec));
    return {};
}

Status create_new_folder(const fs::path& path) {
    std::error_code ec;
    // False without an error when a folder, or a link to one, is already there.
    if (!fs::create_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    if (ec) return fail(os_error_text(ec));
    return {};
}

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool folder_exists(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace quarn
