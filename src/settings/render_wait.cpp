// Writes "render-wait.txt" through a temporary file and a rename, so the running game never reads half a value.
#include "settings/render_wait.h"

#include "texts/texts.h"

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "platform/system.h"
#include "platform/files.h"
#include "util/text.h"

namespace quarn::settings {
namespace fs = std::filesystem;

namespace {

// Shared by the launch and the frame-pacing command, so two writers never pick the same temporary name.
std::atomic<unsigned long long> g_temp_counter{0};

constexpr int k_rename_attempts = 50;
constexpr auto k_rename_pause = std::chrono::milliseconds(5);

bool access_denied(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

// A reader holding the file open can deny the rename for a moment on some systems; those denials pass quickly.
std::error_code rename_with_retries(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (int attempt = 1; attempt <= k_rename_attempts; ++attempt) {
        fs::rename(from, to, ec);
        if (!ec || !access_denied(ec) || attempt == k_rename_attempts) break;
        std::this_thread::sleep_for(k_rename_pause);
    }
    return ec;
}

}  // namespace

bool is_render_wait_temporary(std::string_view name) {
    constexpr std::string_view head = ".render-wait-", tail = ".tmp";
    if (!name.starts_with(head) || !name.ends_with(tail) || name.size() < head.size() + tail.size()) return false;
    std::string_view numbers = name.substr(head.size(), name.size() - head.size() - tail.size());
    auto dash = numbers.find('-');
    return dash != std::string_view::npos && all_digits(numbers.substr(0, dash)) &&
           all_digits(numbers.substr(dash + 1));
}

Result<fs::path> write_render_wait(const fs::path& profile_dir, bool frame_pacing) {
    TRY(create_folders(profile_dir));
    fs::path target = profile_dir / "render-wait.txt";
    fs::path temp = profile_dir / (".render-wait-" + std::to_string(platform::process_id()) + "-" +
                                   std::to_string(g_temp_counter.fetch_add(1)) + ".tmp");
    // The temporary name is easy to guess: a link planted under it is replaced, not written through.
    Status written = write_new_file(temp, frame_pacing ? "timer\n" : "cv\n");
    if (written) {
        if (std::error_code ec = rename_with_retries(temp, target)) written = fail(os_error_text(ec));
    }
    if (!written) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return fail(texts::tr("Could not update frame pacing: {error}", {{"error", written.error()}}));
    }
    return target;
}

}  // namespace quarn::settings
