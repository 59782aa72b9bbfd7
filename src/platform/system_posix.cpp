// POSIX and XDG side of the system facts seam.
#include "platform/system.h"

#include <sys/utsname.h>

#include <fstream>

#include "util/text.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <algorithm>
#include <cstdlib>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "platform/posix.h"

namespace quarn::platform {
namespace fs = std::filesystem;

// Answers each question about the process, its user and the machine afresh from environment
// variables, /proc, /etc/os-release or system calls, caching nothing. An environment variable set
// to an empty string counts as unset. The one piece of shared state is the termination pipe:
// catch_termination_requests creates it and installs the handler, the handler writes a byte to it,
// and wait_for_termination blocks reading that byte, so catching must come first.
std::optional<fs::path> user_data_folder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local" / "share";
    return std::nullopt;
}

Result<std::vector<std::uint8_t>> secure_random(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked, so each round continues after those already
    // filled. A count of 0 skips the loop and gives an empty vector.
    while (filled < count) {
        ssize_t n = posix::retry_on_signal([&] { return ::getrandom(out.data() + filled, count - filled, 0); });
        if (n < 0) return fail(posix::last_error_text());
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

std::vector<std::string> preferred_ui_languages() {
    auto variable = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value ? value : "";
    };
    std::string locale = variable("LC_ALL");
    if (locale.empty()) locale = variable("LC_MESSAGES");
    if (locale.empty()) locale = variable("LANG");
    // As gettext does: LANGUAGE is a list of preferences within a chosen locale, and the C locale
    // (or none) asks for the program's own texts whatever it says.
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return {"C"};
    std::vector<std::string> out;
    std::string list = variable("LANGUAGE");
    // Splits at colons and skips empty entries: in "de::fr" the entry at 3 has end equal to pos
    // and is dropped, leaving "de" and "fr". The min turns npos into the list's size, so the last
    // entry ends the loop.
    for (std::size_t pos = 0; pos < list.size();) {
        std::size_t end = std::min(list.find(':', pos), list.size());
        if (end > pos) out.push_back(list.substr(pos, end - pos));
        pos = end + 1;
    }
    // The locale comes last, as the fallback after the LANGUAGE entries; duplicates are kept.
    out.push_back(locale);
    return out;
}

unsigned logical_processors() { return std::thread::hardware_concurrency(); }

unsigned usable_processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Fails when the kernel's mask is larger than cpu_set_t; the count below then stands in,
    // raised to 1 because hardware_concurrency may return 0.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::max(logical_processors(), 1u);
}

std::int64_t process_id() { return ::getpid(); }

void use_binary_standard_output() {}  // already so

std::optional<fs::path> executable_folder() {
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return self.parent_path();
}

Result<std::uint64_t> free_space(const fs::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return fail(os_error_text(errno));
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Widening first
    // keeps the product in 64 bits: 2,000,000 blocks of 4096 bytes are 8,192,000,000, too many for
    // 32.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

const char* file_explorer_program() { return "xdg-open"; }

Status keep_from_child_processes(std::intptr_t native_socket) {
    int fd = static_cast<int>(native_socket);
    // The current flags are read first so that setting FD_CLOEXEC leaves the others as they were.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) return fail(os_error_text(errno));
    return {};
}

bool display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

}  // namespace quarn::platform

namespace quarn::platform {
namespace {

int g_termination_pipe[2] = {-1, -1};  // written by the signal handler, read by the waiter

// Only async-signal-safe calls may be made here, which is why it writes to a pipe instead of using
// a lock or condition variable. The byte stays in the pipe, so a signal arriving before the wait
// begins is not lost.
void on_termination_signal(int) {
    char byte = 1;
    ssize_t ignored = ::write(g_termination_pipe[1], &byte, 1);
    (void)ignored;
}

}  // namespace

Status catch_termination_requests() {
    // A repeated call keeps the existing pipe, so a waiter already reading it still gets the byte.
    if (g_termination_pipe[0] < 0 && ::pipe2(g_termination_pipe, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where the kernel allows it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0)
        return fail(os_error_text(errno));
    return {};
}

void wait_for_termination() {
    char byte = 0;
    ignore_failure(posix::read_some(g_termination_pipe[0], &byte, 1));
}

}  // namespace quarn::platform

namespace quarn::platform {

std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    return std::nullopt;
}

namespace {

// The value of `key` in a file of "key: value" or key=value lines, without quotes.
std::string value_in(const char* file, std::string_view key, char separator) {
    // A file that cannot be opened yields no lines, so the result is empty and callers use their
    // fallback text.
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(key)) continue;
        auto at = line.find(separator);
        if (at == std::string::npos) continue;
        std::string value(trim_ascii(std::string_view(line).substr(at + 1)));
        // The size check keeps a lone quote from counting as both opening and closing one. "My OS"
        // with its quotes is 7 characters, so substr(1, 5) leaves the 5 inside.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // The first non-empty value wins, which matters for /proc/cpuinfo, where the same key
        // repeats for each processor.
        if (!value.empty()) return value;
    }
    return {};
}

}  // namespace

std::string system_description() {
    struct utsname names {};
    std::string kernel = ::uname(&names) == 0 ? std::string(names.sysname) + " " + names.release + " " + names.machine
                                              : std::string("Linux");
    std::string distribution = value_in("/etc/os-release", "PRETTY_NAME=", '=');
    return distribution.empty() ? kernel : distribution + " (" + kernel + ")";
}

std::string processor_description() {
    std::string name = value_in("/proc/cpuinfo", "model name", ':');
    if (name.empty()) name = "unknown processor";
    return name + ", " + std::to_string(logical_processors()) + " logical processors";
}

}  // namespace quarn::platform
