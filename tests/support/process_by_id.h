// A process known only by its id, as a task manager sees it: is it still there, and ending it.
// For tests whose process was started by another one (a launcher that is gone).
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>

#include <sys/types.h>
#endif

namespace quarn::testsupport {

#ifdef _WIN32
inline bool process_running(std::int64_t id) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!process) return false;
    bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

inline void end_process(std::int64_t id) {
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
    if (!process) return;
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
}
#else
// An ended child of ours would still answer until reaped; these are meant for processes of others.
inline bool process_running(std::int64_t id) { return ::kill(static_cast<pid_t>(id), 0) == 0; }

inline void end_process(std::int64_t id) { ::kill(static_cast<pid_t>(id), SIGKILL); }
#endif

}  // namespace quarn::testsupport
