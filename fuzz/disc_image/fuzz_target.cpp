// libFuzzer entry point for one container kind of the disc image reader (QUARN_FUZZ_KIND names it).
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "exercise.h"

namespace {

std::filesystem::path scratch_folder_path() {
    // /dev/shm keeps the per-input file writes off the disk.
    std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    return base / ("quarn-fuzz-" + std::string(QUARN_FUZZ_KIND) + "-" + std::to_string(getpid()));
}

std::filesystem::path scratch_folder() {
    std::filesystem::path folder = scratch_folder_path();
    std::filesystem::create_directories(folder);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(scratch_folder_path(), ec);
    });
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path folder = scratch_folder();
    static quarn::fuzz::ImageKind kind = [] {
        quarn::fuzz::ImageKind k{};
        quarn::fuzz::image_kind_named(QUARN_FUZZ_KIND, k);
        return k;
    }();
    quarn::fuzz::exercise_image(quarn::fuzz::write_image(kind, data, size, folder));
    return 0;
}
