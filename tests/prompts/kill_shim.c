/* Preloaded into the prompt edit: at the Nth positioned write (QUARN_KILL_AT_WRITE) it writes half
   of the bytes and kills its own process, as a crash in mid-write would. The archive is edited with
   positioned writes only; the record goes through plain writes and a rename, which are not counted. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static ssize_t counted(const char* name, int fd, const void* data, size_t size, off_t offset) {
    static ssize_t (*real)(int, const void*, size_t, off_t);
    static int calls;
    if (!real) {
        void* symbol = dlsym(RTLD_NEXT, name);
        memcpy(&real, &symbol, sizeof real); /* the portable way from an object to a function pointer */
    }
    const char* at = getenv("QUARN_KILL_AT_WRITE");
    if (at && ++calls == atoi(at)) {
        real(fd, data, size / 2, offset);
        raise(SIGKILL);
    }
    return real(fd, data, size, offset);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    return counted("pwrite", fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    return counted("pwrite64", fd, data, size, offset);
}
