/* Preloaded into the prompt edit: at the Nth fwrite (QUARN_KILL_AT_FWRITE) it writes half of the
   bytes, pushes them to the file and kills its own process, as a crash in mid-write would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    static size_t (*real)(const void*, size_t, size_t, FILE*);
    static int calls;
    if (!real) {
        void* symbol = dlsym(RTLD_NEXT, "fwrite");
        memcpy(&real, &symbol, sizeof real); /* the portable way from an object to a function pointer */
    }
    const char* at = getenv("QUARN_KILL_AT_FWRITE");
    if (at && ++calls == atoi(at)) {
        real(data, 1, size * count / 2, stream);
        fflush(stream);
        raise(SIGKILL);
    }
    return real(data, size, count, stream);
}
