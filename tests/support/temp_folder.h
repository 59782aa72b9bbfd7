// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/system.h"

namespace quarn::testsupport {

// A new folder named `prefix` and a random part. Made new, so nothing already under the name (a
// link to a folder elsewhere) stands in for it; the caller removes it.
inline std::filesystem::path make_temp_folder(const std::string& prefix) {
    static constexpr char k_letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto random = platform::secure_random(8);
        if (!random) break;
        std::string name = prefix + "-";
        for (auto byte : *random) name += k_letters[byte % (sizeof k_letters - 1)];
        auto path = std::filesystem::temp_directory_path() / name;
        if (!create_new_folder(path)) continue;
        // Private to this user, as a temporary folder of the system's own making is.
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     ignored);
        return path;
    }
    std::abort();
}

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "quarn-test") : m_path(make_temp_folder(prefix)) {}
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace quarn::testsupport
