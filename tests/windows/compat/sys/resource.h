// File-size limits do not exist on Windows. The tests that rely on one are not run there (see
// cross_tests.cmake); this only lets the rest of their suites build.
#pragma once

#include <cerrno>

#define RLIMIT_FSIZE 1
#define SIGXFSZ 25

using rlim_t = unsigned long long;
struct rlimit {
    rlim_t rlim_cur;
    rlim_t rlim_max;
};

inline int getrlimit(int, rlimit*) {
    errno = ENOSYS;
    return -1;
}
inline int setrlimit(int, const rlimit*) {
    errno = ENOSYS;
    return -1;
}
