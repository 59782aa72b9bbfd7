// Shared helpers for the app-core tests: a fresh data folder, a recording event sink, a scripted host.
#pragma once

#include "support/files.h"
#include "support/recording_events.h"
#include "support/temp_folder.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/host.h"
#include "util/events.h"

namespace quarn::apptest {

namespace fs = std::filesystem;

// A temporary folder removed at the end of the test.
// Every folder these tests make is named after them, to tell leftovers apart.
class TempFolder : public testsupport::TempFolder {
public:
    TempFolder() : testsupport::TempFolder("quarn-apptest") {}
};

// Points XDG_DATA_HOME at a fresh folder, so every test sees an empty launcher data folder.
class FreshDataHome {
public:
    FreshDataHome() { ::setenv("XDG_DATA_HOME", m_root.path().string().c_str(), 1); }
    const fs::path& root() const { return m_root.path(); }
    fs::path data() const { return m_root.path() / "io.quarn.launcher"; }

private:
    TempFolder m_root;
};

using testsupport::eventually;
using testsupport::put_executable;
using testsupport::put_file;
using testsupport::read_file;
using testsupport::RecordingEvents;

// Answers the file dialog from a fixed answer and remembers what it was asked.
class ScriptedHost final : public app::Host {
public:
    Result<std::optional<fs::path>> answer = std::optional<fs::path>{};
    std::vector<app::FileFilter> asked;

    Result<std::optional<fs::path>> pick_file(const app::FileFilter& filter) override {
        asked.push_back(filter);
        return answer;
    }
};

// The binary under test, built beside the tests.
inline fs::path launcher_binary() {
    const char* dir = std::getenv("QUARN_BINARY_DIR");
#ifdef _WIN32
    return fs::path(dir ? dir : ".") / "src" / "main" / "quarn-launcher.exe";
#else
    return fs::path(dir ? dir : ".") / "src" / "main" / "quarn-launcher";
#endif
}

}  // namespace quarn::apptest
