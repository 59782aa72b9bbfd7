// Shared helpers for the app-core tests: a fresh data folder, a recording event sink, a scripted host.
#pragma once

#include "support/command_rig.h"
#include "support/files.h"
#include "support/launcher.h"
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

using testsupport::eventually;
using testsupport::FreshDataHome;
using testsupport::put_executable;
using testsupport::put_file;
using testsupport::read_file;
using testsupport::RecordingEvents;
using testsupport::ScriptedHost;

using testsupport::launcher_binary;

}  // namespace quarn::apptest
