// Asks builder_is_current about one tree in a fresh process (its cache starts empty): exit 0 when current.
#include <cstdio>

#include "build/identity/builder_identity.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: builder_check ROOT\n");
        return 2;
    }
    return quarn::build::builder_is_current(argv[1]) ? 0 : 1;
}
