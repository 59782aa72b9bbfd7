// Facts about the running system: the user's data folder, a secure random source, processor count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace quarn::platform {

// The per-user application-data folder (XDG_DATA_HOME, else ~/.local/share), or nullopt.
std::optional<std::filesystem::path> user_data_folder();

// Bytes from the operating system's random source.
Result<std::vector<std::uint8_t>> secure_random(std::size_t count);

// 0 when the system cannot tell.
unsigned logical_processors();
// The processors this process may run on (fewer than the machine's where it was limited to some),
// at least 1: how many threads it pays to share work out over.
unsigned usable_processors();

// The player's home folder (HOME, or the user profile on Windows), or nullopt.
std::optional<std::filesystem::path> home_folder();

// The operating system's name and version, and the processor's name, for a bug report.
std::string system_description();
std::string processor_description();

std::int64_t process_id();

// The folder holding this executable.
std::optional<std::filesystem::path> executable_folder();

// Free bytes on the file system holding `path`.
Result<std::uint64_t> free_space(const std::filesystem::path& path);

// The program that shows a folder given as its one argument in the desktop's file manager.
const char* file_explorer_program();

// Makes standard output pass bytes through as they are; Windows' C library would otherwise write
// every \n in binary output as \r\n.
void use_binary_standard_output();

// The player's interface languages as locale names, most preferred first ("de_DE.UTF-8", "fr-CA",
// "C"): on Linux the locale of messages (LC_ALL, else LC_MESSAGES, else LANG), preceded by the
// LANGUAGE list unless that locale is C; on Windows the user's preferred UI languages.
std::vector<std::string> preferred_ui_languages();

// Whether a graphical display is available to open windows and dialogs on.
bool display_available();

// Keeps a socket of ours (its native handle) out of every process we start from now on.
Status keep_from_child_processes(std::intptr_t native_socket);

}  // namespace quarn::platform

namespace quarn::platform {

// Catches SIGINT and SIGTERM (or the platform's equivalents) from now on; `wait_for_termination`
// blocks until one arrives.
Status catch_termination_requests();
void wait_for_termination();

}  // namespace quarn::platform
