// A fresh folder per test under the system's temporary folder, removed when the test ends.
#pragma once

#include "support/files.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <set>
#include <string>

namespace quarn::testing {

// The shared temporary folder, with `folder / "name"` for brevity in these tests.
class TestFolder : public testsupport::TempFolder {
public:
    std::filesystem::path operator/(const std::string& name) const { return path() / name; }
};

using testsupport::put_file;
using testsupport::read_file;

// A folder that cannot be replaced by a file, whoever runs the test (root ignores permission bits).
inline void put_blocking_folder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    put_file(path / "keep", "x");
}

// The system's text for a file written where put_blocking_folder put a folder.
#ifdef _WIN32
inline const std::string k_blocked_by_folder = "Access denied.";
#else
inline const std::string k_blocked_by_folder = "Is a directory";
#endif

inline std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace quarn::testing
