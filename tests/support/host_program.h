// Runs a program of the machine the tests run on (the fixture generators' Python, ffmpeg) and
// waits for its exit code. A Windows build of the tests runs under Wine, which starts Linux
// programs too but gives no handle to wait on: there the host's Python starts the program and
// leaves its exit code in a file the test waits for.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#endif

namespace quarn::testsupport {

// A path as a host program takes it. Under Wine the Windows path is turned into the Linux one
// Wine maps it to (the temporary folder lies in the prefix's drive C:, the checkout under Z:).
inline std::string host_path(const std::filesystem::path& path) {
#ifdef _WIN32
    using UnixName = char*(__cdecl*)(const wchar_t*);
    static const auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    std::wstring full = std::filesystem::absolute(path).wstring();
    if (unix_name) {
        if (char* name = unix_name(full.c_str())) {
            std::string text = name;
            ::HeapFree(::GetProcessHeap(), 0, name);
            return text;
        }
    }
    std::string text = path.string();
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.size() >= 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':') text.erase(0, 2);
    return text;
#else
    return path.string();
#endif
}

// Runs `command` (a program name or path on the host, then its arguments, paths already given
// through host_path) with this process's output; its exit code, or 128 + the signal that ended it.
// `scratch` is a folder of the test's where the exit code may be left.
inline int run_host_program(std::vector<std::string> command, const std::filesystem::path& scratch) {
    if (command.empty()) throw std::invalid_argument("no host program named");
    platform::ProcessOptions options;
#ifdef _WIN32
    static std::atomic<unsigned> runs{0};
    auto done = scratch / ("host-exit-code-" + std::to_string(::_getpid()) + "-" + std::to_string(runs++));
    std::filesystem::remove(done);
    const char* python = std::getenv("QUARN_HOST_PYTHON");
    options.program = python ? python : "Z:/usr/bin/python3";
    // "python3" is this very Python, found through /proc: started by Wine, it has a program name
    // that does not lead back to it.
    options.arguments = {"-c",
                         "import os, subprocess, sys\n"
                         "command = sys.argv[2:]\n"
                         "if command[0] == 'python3': command[0] = os.readlink('/proc/self/exe')\n"
                         "code = subprocess.call(command)\n"
                         "open(sys.argv[1] + '.tmp', 'w').write(str(code if code >= 0 else 128 - code))\n"
                         "os.replace(sys.argv[1] + '.tmp', sys.argv[1])\n",
                         host_path(done)};
    options.arguments.insert(options.arguments.end(), command.begin(), command.end());
#else
    options.program = command.front();
    options.arguments.assign(command.begin() + 1, command.end());
#endif
    auto started = platform::Process::spawn(options);
    if (!started) throw std::runtime_error("could not start " + command.front() + ": " + started.error());
#ifdef _WIN32
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!std::filesystem::exists(done)) {
        if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error(command.front() + " did not end");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(done);
    int code = -1;
    in >> code;
    in.close();
    std::filesystem::remove(done);
    return code;
#else
    (void)scratch;
    auto status = started->wait();
    if (!status) throw std::runtime_error(command.front() + " failed: " + status.error());
    return status->signal ? 128 + status->signal : status->code;
#endif
}

// A fixture generator script of the checkout (`script` relative to it) run by the host's Python;
// throws when it fails, so a broken fixture never passes as a result.
inline void run_generator(const std::filesystem::path& script, std::vector<std::string> arguments,
                          const std::filesystem::path& scratch) {
    arguments.insert(arguments.begin(), {"python3", host_path(script)});
    int code = run_host_program(arguments, scratch);
    if (code != 0)
        throw std::runtime_error(script.filename().string() + " failed with exit code " + std::to_string(code));
}

}  // namespace quarn::testsupport
