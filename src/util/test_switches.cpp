// The one reader of the tests' environment variables.
#include "util/test_switches.h"

#include <algorithm>
#include <cstdlib>

namespace quarn {
namespace {

#ifdef QUARN_TESTING
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable, and a std::string must not be built from null, so
    // unset and empty read the same here.
    return value ? value : "";
}

TestSwitches from_environment() {
    TestSwitches s;
    s.release_table = variable("QUARN_TEST_RELEASES");
    s.dialog_script = variable("QUARN_TEST_FILE_DIALOG");
    s.url_file = variable("QUARN_TEST_URL_FILE");
    s.virtual_gamepads = !variable("QUARN_TEST_GAMEPADS").empty();
    // Asked of getenv directly, so the variable counts as set even when its value is empty.
    s.no_dev_builder = std::getenv("QUARN_TEST_NO_DEV_BUILDER") != nullptr;
    if (const char* url = std::getenv("QUARN_TEST_BUILDER_MANIFEST_URL")) s.builder_manifest_url = url;
    // Text that doesn't start with a number parses as 0, and a negative number is raised to 0.
    s.https_stall_seconds = std::max(0L, std::strtol(variable("QUARN_TEST_HTTPS_STALL_SECONDS").c_str(), nullptr, 10));
    s.https_authority = variable("QUARN_TEST_CA_BUNDLE");
    s.direct_stop_at = variable("QUARN_TEST_DIRECT_STOP_AT");
    s.prepare_wait_for = variable("QUARN_TEST_PREPARE_WAIT_FOR");
    s.no_disc_check = variable("QUARN_TEST_NO_DISC_CHECK").starts_with('1');
    return s;
}
#endif

}  // namespace

const TestSwitches& test_switches() {
#ifdef QUARN_TESTING
    // Built on the first call, once even if threads race; later changes to the environment are not
    // seen.
    static const TestSwitches switches = from_environment();
#else
    static const TestSwitches switches;
#endif
    return switches;
}

}  // namespace quarn
