// Resident memory of another process, for tests that watch a child's memory come back to rest.
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>
#else
#include <fstream>
#endif

namespace quarn::testsupport {

// Resident memory of process `pid` in KiB (its working set on Windows), 0 once it is gone.
inline long resident_kib(std::int64_t pid) {
#ifdef _WIN32
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return 0;
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    DWORD code = 0;
    bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    bool read = ::GetProcessMemoryInfo(process, &counters, sizeof counters);
    ::CloseHandle(process);
    return running && read ? static_cast<long>(counters.WorkingSetSize / 1024) : 0;
#else
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
#endif
}

}  // namespace quarn::testsupport
