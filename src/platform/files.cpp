// The portable half of the file helpers.
#include "platform/files.h"

#include <atomic>

#include "platform/system.h"
#include "util/text.h"

namespace quarn {
namespace fs = std::filesystem;

// Turns standard library error codes into either a Status carrying the system's text or a plain
// "no". Temporary names tie several functions together: one builds them, one recognises their
// exact shape, and the cleanup takes a recogniser to choose what it deletes. The builder and the
// recogniser must change together, or leftovers would no longer be found.
std::string os_error_text(const std::error_code& ec) { return ec.message(); }

Result<std::vector<std::uint8_t>> read_binary_file(const fs::path& path, std::uint64_t max_bytes) {
    // Going through the text reader applies the same size bound and refusals; the content is held
    // twice while it is copied.
    TRY_ASSIGN(std::string text, read_text_file(path, max_bytes));
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

fs::path absolute_path(const fs::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? fs::path() : absolute;
}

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

fs::path temporary_path_for(const fs::path& path) {
    static std::atomic<unsigned long> counter{0};
    fs::path temp = path;
    // For a.json in process 812 the first call gives a.json.tmp-812-0, the next one ends in -1.
    temp += ".tmp-" + std::to_string(platform::process_id()) + "-" + std::to_string(counter.fetch_add(1));
    return temp;
}

bool is_temporary_name(std::string_view name) {
    // The last tag decides, so a.tmp-1-2.tmp-3-4 is judged by 3-4. A tag at position 0 has no file
    // name before it and is refused.
    auto tag = name.rfind(".tmp-");
    if (tag == std::string_view::npos || tag == 0) return false;
    std::string_view numbers = name.substr(tag + 5);
    auto dash = numbers.find('-');
    return dash != std::string_view::npos && all_digits(numbers.substr(0, dash)) &&
           all_digits(numbers.substr(dash + 1));
}

void remove_leftover_temporaries(const fs::path& folder, bool (*is_leftover)(std::string_view)) {
    std::error_code ec;
    // A failure to list the folder ends the loop through ec, while a failure on one entry goes to
    // a separate code and the sweep goes on.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (!is_leftover(path_string(it->path().filename())) ||
            it->symlink_status(ignored).type() == fs::file_type::directory)
            continue;
        fs::remove(it->path(), ignored);
    }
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
