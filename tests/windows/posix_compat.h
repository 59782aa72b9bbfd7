// The few POSIX calls the shared test helpers use, for the Windows build of the tests (included
// ahead of every test source there). The launcher itself never uses these.
#pragma once

#ifdef _WIN32

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Descriptors are not inherited by the processes these tests start anyway.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

#define LOCK_EX 2
inline int flock(int fd, int) {
    OVERLAPPED whole{};
    auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) ? 0 : -1;
}

inline char* mkdtemp(char* pattern) {
    std::size_t length = std::strlen(pattern);
    if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) return nullptr;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = length - 6; i < length; ++i) pattern[i] = letters[source() % (sizeof letters - 1)];
        if (::_mkdir(pattern) == 0) return pattern;  // the manifest makes narrow names UTF-8
    }
    return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name)) return 0;
    // An empty value would remove the variable on Windows; the tests never set one.
    return ::_putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return ::_putenv_s(name, "") == 0 ? 0 : -1; }

#endif
