// Shared pieces of the build tests: a private data folder, builder tree copies, recorded events.
#pragma once

#include "support/files.h"
#include "support/recording_events.h"
#include "support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/events.h"
#include "support/environment.h"

namespace quarn::testing {

namespace fs = std::filesystem;

// The environment variable wins at run time, so the same test binary can be pointed at another
// checkout; the path compiled in is the fallback when it is unset.
inline fs::path source_dir() {
    const char* dir = std::getenv("QUARN_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path(QUARN_TEST_SOURCE_DIR);
}

inline fs::path stand_in_tree() { return source_dir() / "native-builder"; }

using testsupport::put_file;
using testsupport::read_file;

// A fresh temporary folder that also serves as XDG_DATA_HOME, so the launcher's data folder
// is private to the test.
class DataHome {
public:
    const fs::path& path() const { return m_root.path(); }

private:
    testsupport::TempFolder m_root{"quarn-build-test"};
    testsupport::ScopedEnv m_home{"XDG_DATA_HOME", m_root.path().string()};
};

// Copies the stand-in builder tree (without Python caches) to `to`.
inline fs::path copy_builder_tree(const fs::path& to) {
    fs::create_directories(to);
    for (auto it = fs::recursive_directory_iterator(stand_in_tree()); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == "__pycache__") {
            // `continue` alone would skip only the folder entry; this also stops the iterator from
            // descending into it.
            it.disable_recursion_pending();
            continue;
        }
        // A folder is visited before its contents, so the target's parent exists by the time a
        // file is copied: `tools/x.py` in the source tree lands in `to/tools/x.py`.
        auto rel = fs::relative(it->path(), stand_in_tree());
        if (it->is_directory())
            fs::create_directories(to / rel);
        else
            fs::copy_file(it->path(), to / rel, fs::copy_options::overwrite_existing);
    }
    return to;
}

using RecordingSink = testsupport::RecordingEvents;

using testsupport::ScopedEnv;

}  // namespace quarn::testing
