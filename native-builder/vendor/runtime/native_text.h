// How the stand-in runtime takes its arguments, environment and file names. On Windows the narrow
// arguments and environment a program gets are in the ANSI code page, which cannot hold every
// folder name (a Cyrillic profile folder on a Western system): there they are taken in UTF-16 and
// kept as UTF-8, and file names are made from UTF-8. Elsewhere they are bytes, taken as they are.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#else
extern char** environ;
#endif

namespace standin {

#ifdef _WIN32

inline std::string utf8(const wchar_t* text, int length = -1) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return "";
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr);
    if (length < 0) out.pop_back();  // the terminator came along
    return out;
}

inline std::wstring utf16(const std::string& text) {
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 0) return L"";
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], size);
    out.pop_back();
    return out;
}

inline std::vector<std::string> arguments(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    if (wchar_t** list = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) out.push_back(utf8(list[i]));
        ::LocalFree(list);
    }
    return out;
}

// The variable's value; false when it is not set.
inline bool env_value(const char* name, std::string& value) {
    std::wstring wide_name = utf16(name);
    DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return false;
    std::wstring text(size, L'\0');
    size = ::GetEnvironmentVariableW(wide_name.c_str(), &text[0], size);
    text.resize(size);
    value = utf8(text.c_str(), static_cast<int>(text.size()));
    return true;
}

// Every NAME=VALUE entry of the environment.
inline std::vector<std::string> environment() {
    std::vector<std::string> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry && *entry; entry += std::wcslen(entry) + 1) out.push_back(utf8(entry));
    if (block) ::FreeEnvironmentStringsW(block);
    return out;
}

inline std::filesystem::path file_path(const std::string& text) { return std::filesystem::u8path(text); }
inline std::string path_text(const std::filesystem::path& path) { return path.u8string(); }

#else

inline std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

inline bool env_value(const char* name, std::string& value) {
    const char* found = std::getenv(name);
    if (!found) return false;
    value = found;
    return true;
}

inline std::vector<std::string> environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

inline std::filesystem::path file_path(const std::string& text) { return std::filesystem::path(text); }
inline std::string path_text(const std::filesystem::path& path) { return path.string(); }

#endif

// The variable's value when it is set and not empty, else `fallback`.
inline std::string env_or(const char* name, const std::string& fallback) {
    std::string value;
    return env_value(name, value) && !value.empty() ? value : fallback;
}

}  // namespace standin
