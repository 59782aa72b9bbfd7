// Private: the decrypted data view of the game partition and the file system built on it.
#pragma once

#include "disc_image/detail.h"

namespace quarn::disc_image::detail {

// Offsets inside the game's data: decrypted partition offsets on Wii, disc offsets on GameCube.
class DataView {
public:
    virtual ~DataView() = default;
    virtual std::uint64_t size() const = 0;
    virtual bool is_wii() const = 0;
    virtual Status read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    virtual Result<VerifyReport> verify(const Progress& progress) = 0;
};

struct FstTable {
    std::vector<FileEntry> entries;      // table order, root excluded
    std::vector<std::uint64_t> offsets;  // data offset of each entry (0 for folders)
};

// `shift` is 2 on Wii (offsets stored divided by 4), 0 on GameCube.
Result<FstTable> parse_fst(std::span<const std::uint8_t> fst, unsigned shift, std::uint64_t data_size);

std::shared_ptr<DataView> make_gamecube_view(std::shared_ptr<Blob> blob);
Result<std::shared_ptr<DataView>> make_wii_view(std::shared_ptr<Blob> blob, bool no_hashes, bool no_encryption);
std::unique_ptr<FileSystem> make_file_system(std::shared_ptr<DataView> view);

}  // namespace quarn::disc_image::detail
