// Opening a disc image: split parts, container detection by content, NKit refusal, and the Disc.
#include <algorithm>

#include "disc_image/file_system.h"

#include "texts/texts.h"
#include "platform/files.h"
#include "util/text.h"

namespace quarn::disc_image {

std::string_view container_name(Container container) {
    switch (container) {
    case Container::Iso: return "ISO";
    case Container::Wbfs: return "WBFS";
    case Container::Ciso: return "CISO";
    case Container::Gcz: return "GCZ";
    case Container::Wia: return "WIA";
    case Container::Rvz: return "RVZ";
    case Container::Nfs: return "NFS";
    }
    return "?";
}

namespace detail {
namespace {

namespace fs = std::filesystem;

class OpenedDisc final : public Disc {
public:
    OpenedDisc(std::shared_ptr<Blob> blob, std::array<std::uint8_t, 0x80> head)
        : m_blob(std::move(blob)), m_head(head) {}

    Container container() const override { return m_blob->container(); }
    bool is_wii() const override { return be32(&m_head[0x18]) == WII_MAGIC; }
    std::uint64_t size() const override { return m_blob->disc_size(); }
    Status read_raw(std::uint64_t offset, std::span<std::uint8_t> out) override { return m_blob->read(offset, out); }
    Result<std::array<std::uint8_t, 0x60>> header() override {
        std::array<std::uint8_t, 0x60> out;
        std::memcpy(out.data(), m_head.data(), out.size());
        return out;
    }
    Result<std::unique_ptr<FileSystem>> open_file_system() override {
        if (!is_wii()) return make_file_system(make_gamecube_view(m_blob));
        TRY_ASSIGN(auto view, make_wii_view(m_blob, m_head[0x60] != 0, m_head[0x61] != 0));
        return make_file_system(std::move(view));
    }

private:
    std::shared_ptr<Blob> m_blob;
    std::array<std::uint8_t, 0x80> m_head;
};

// hif_000003.nfs and the like: the first part of the set it belongs to.
std::optional<fs::path> nfs_first_part(const fs::path& picked) {
    std::string name = ascii_lower(path_string(picked.filename()));
    if (name.size() != 14 || name.compare(0, 4, "hif_") != 0 || name.compare(10, 4, ".nfs") != 0) return std::nullopt;
    if (!std::all_of(name.begin() + 4, name.begin() + 10, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::string first = path_string(picked.filename());
    return picked.parent_path() / path_from_text(first.substr(0, 4) + "000000" + first.substr(10));
}

Result<std::unique_ptr<Blob>> open_blob(const fs::path& path) {
    std::vector<fs::path> parts = split_parts(path);
    // A later NFS part has no magic of its own: look at the first part of its set.
    if (auto first = nfs_first_part(path); first && *first != path) {
        std::error_code ec;
        if (fs::is_regular_file(*first, ec)) parts = {*first};
    }
    TRY_ASSIGN(auto file, FileSource::open(parts));
    if (file->size() < 4) return fail(TOO_SHORT);
    std::uint8_t magic[0x20] = {};
    TRY(file->read(0, std::span(magic).first(std::min<std::uint64_t>(file->size(), sizeof magic))));
    if (std::memcmp(magic, "WBFS", 4) == 0) return open_wbfs(std::move(file));
    if (std::memcmp(magic, "CISO", 4) == 0) return open_ciso(std::move(file));
    if (le32(magic) == 0xB10BC001) return open_gcz(std::move(file));
    if (std::memcmp(magic, "WIA\x01", 4) == 0 || std::memcmp(magic, "RVZ\x01", 4) == 0)
        return open_wia(std::move(file));
    if (std::memcmp(magic, "EGGS", 4) == 0) {
        fs::path first = parts.front();
        file.reset();
        return open_nfs(first);
    }
    if (be32(magic) == 0xAE0F38A2)
        return fail(texts::tr("TGC images are not supported; use a full GameCube disc image"));
    if (file->size() < 0x440) return fail(TOO_SHORT);
    if (be32(magic + 0x18) == WII_MAGIC || be32(magic + 0x1C) == GAMECUBE_MAGIC) return open_plain(std::move(file));
    return fail(
        texts::tr("the file is not a GameCube or Wii disc image, or is in a format this launcher does not know"));
}

}  // namespace
}  // namespace detail

Result<std::unique_ptr<Disc>> Disc::open(const std::filesystem::path& path) {
    using namespace detail;
    std::error_code ec;
    if (!fs::exists(path, ec)) return fail(texts::tr("the file does not exist (it may have been moved or deleted)"));
    TRY_ASSIGN(std::unique_ptr<Blob> opened, open_blob(path));
    std::shared_ptr<Blob> blob = std::move(opened);
    if (blob->disc_size() < 0x440) return fail(TOO_SHORT);
    std::array<std::uint8_t, 0x80> head{};
    TRY(blob->read(0, head));
    std::uint8_t nkit[4];
    TRY(blob->read(0x200, nkit));
    if (std::memcmp(nkit, "NKIT", 4) == 0) {
        return fail(
            texts::tr("this is an NKit image, which leaves out parts of the disc; restore it to a full image with NKit "
                      "first"));
    }
    if (be32(&head[0x18]) != WII_MAGIC && be32(&head[0x1C]) != GAMECUBE_MAGIC) {
        return fail(texts::tr("the file holds no GameCube or Wii disc"));
    }
    return std::unique_ptr<Disc>(new OpenedDisc(std::move(blob), head));
}

}  // namespace quarn::disc_image
