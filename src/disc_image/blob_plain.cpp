// Plain ISO images (GameCube or Wii): the file is the disc.
#include "disc_image/detail.h"

#include "texts/texts.h"

namespace quarn::disc_image::detail {

namespace {

// Serves an uncompressed image by passing reads straight to the open file, so an offset on the
// disc is the same offset in the file and no block table or cache is needed.
class PlainBlob final : public Blob {
public:
    explicit PlainBlob(std::unique_ptr<FileSource> file) : m_file(std::move(file)) {}
    bool concurrent_reads() const override { return true; }
    Container container() const override { return Container::Iso; }
    std::uint64_t disc_size() const override { return m_file->size(); }
    Status read(std::uint64_t offset, std::span<std::uint8_t> out) override { return m_file->read(offset, out); }

private:
    std::unique_ptr<FileSource> m_file;
};

}  // namespace

Result<std::unique_ptr<Blob>> open_plain(std::unique_ptr<FileSource> file) {
    // A file of exactly MAX_DISC_SIZE bytes still opens. Only the size is looked at here, not the
    // contents.
    if (file->size() > MAX_DISC_SIZE)
        return fail(texts::tr("the file is too large to be a GameCube or Wii disc image"));
    return std::make_unique<PlainBlob>(std::move(file));
}

}  // namespace quarn::disc_image::detail
