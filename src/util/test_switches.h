// The switches a test sets on a launcher of the testing build, each by an environment variable.
// They are read in one place, once, at start-up (the launcher asks for them first thing; a test's
// helper process at its first use), and handed out read-only. The installed build reads none: every
// switch is off, and the code each one would change is not built there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quarn {

struct TestSwitches {
    std::filesystem::path release_table;  // QUARN_TEST_RELEASES: a JSON table for synthetic discs
    std::filesystem::path dialog_script;  // QUARN_TEST_FILE_DIALOG: scripted answers of the dialogs
    std::filesystem::path url_file;       // QUARN_TEST_URL_FILE: where a window launcher writes its address
    bool virtual_gamepads = false;        // QUARN_TEST_GAMEPADS: virtual controllers only, driven by test_gamepad
    bool no_dev_builder = false;          // QUARN_TEST_NO_DEV_BUILDER: no checkout builder, as a player's launcher
    std::optional<std::string> builder_manifest_url;  // QUARN_TEST_BUILDER_MANIFEST_URL ("" for none)
    long https_stall_seconds = 0;                     // QUARN_TEST_HTTPS_STALL_SECONDS (0: the product's)
    std::filesystem::path https_authority;            // QUARN_TEST_CA_BUNDLE: the tests' certificate authority
    std::string direct_stop_at;                       // QUARN_TEST_DIRECT_STOP_AT: a stop point of the direct start
    std::filesystem::path prepare_wait_for;  // QUARN_TEST_PREPARE_WAIT_FOR: a preparation holds until it exists
    bool no_disc_check = false;              // QUARN_TEST_NO_DISC_CHECK=1: preparation skips the hash check
};

// This process's switches.
const TestSwitches& test_switches();

}  // namespace quarn
