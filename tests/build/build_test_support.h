// Shared pieces of the build tests: a private data folder, builder tree copies, recorded events.
#pragma once

#include "support/files.h"
#include "support/recording_events.h"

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
    DataHome() {
        // mkdtemp replaces the six X characters in place, so `pattern` must be a writable string
        // and holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "quarn-build-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_path = pattern;
        // Copied into a string before setenv, because the pointer from getenv may not survive a
        // change of the variable. Stays empty when the variable was unset, which the destructor
        // answers with unsetenv.
        if (const char* old = std::getenv("XDG_DATA_HOME")) m_old = old;
        ::setenv("XDG_DATA_HOME", m_path.string().c_str(), 1);
    }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;
    ~DataHome() {
        if (m_old)
            ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        // With an error code remove_all does not throw, so a failed cleanup cannot end the process
        // from inside a destructor.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
    std::optional<std::string> m_old;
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

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace quarn::testing
