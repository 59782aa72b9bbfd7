// Fuzz target: hostile ".rcf" files through the member list reader and the validating read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "archive/archive.h"

namespace {

// Readers take a path, so each input goes through one scratch file of this process.
const std::filesystem::path& scratch_path() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("quarn-fuzz-archive-" + std::to_string(::getpid()) + ".rcf");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(scratch_path().c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    auto members = quarn::archive::list_archive_members(scratch_path());
    if (members) {
        // Whatever was listed must be in ascending offset order.
        for (std::size_t i = 1; i < members->size(); ++i)
            if ((*members)[i].offset < (*members)[i - 1].offset) __builtin_trap();
        (void)quarn::archive::find_member(*members, "package\\cdd70a8c.p3d");
    }
    auto file = quarn::archive::ArchiveFile::open(scratch_path(), quarn::archive::ArchiveFile::Mode::Read);
    if (file) {
        quarn::archive::FileArchiveSource source(*file);
        (void)quarn::archive::find_member_validated(source, "package\\cdd70a8c.p3d");
        if (members && !members->empty()) (void)quarn::archive::locate_index_entry(*file, members->back().offset);
    }
    return 0;
}
