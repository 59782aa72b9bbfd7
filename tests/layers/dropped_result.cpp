// Must not compile in the testing build: a Result dropped without `ignore_failure`.
#include "util/result.h"

quarn::Status save() { return quarn::fail("disk full"); }

int main() {
    save();
    return 0;
}
