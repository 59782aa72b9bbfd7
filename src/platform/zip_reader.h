// Zip files read through the platform's read-only file, so their paths are the platform's own
// (UTF-16 on Windows) and a pipe or device under the name is refused without waiting on it.
#pragma once

#include <zip.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace quarn::platform {

struct ZipOpenFailure {
    bool archive = false;  // the file opened but is no zip libzip reads; else the file did not open
    std::string text;      // the system's or libzip's description
};

class ZipReader {
public:
    // `check_consistency`: libzip's own check of the directory against the entries' headers.
    static std::expected<ZipReader, ZipOpenFailure> open(const std::filesystem::path& path, bool check_consistency);
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    zip_t* archive() const;
    // The platform's text for the last read of the file that failed, empty while none has.
    const std::string& read_error() const;

private:
    struct State;
    explicit ZipReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// One entry opened for reading, closed with the object.
struct ZipEntryFile {
    zip_file_t* handle = nullptr;
    ~ZipEntryFile() {
        if (handle) zip_fclose(handle);
    }
};

}  // namespace quarn::platform
