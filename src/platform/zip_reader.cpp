// libzip reading a file through the platform's read-only file seam.
#include "platform/zip_reader.h"

#include "platform/read_only_file.h"

namespace quarn::platform {

// Lets libzip read an archive through a ReadOnlyFile by answering its source commands from a
// callback. Opening a reader puts the file in a heap-allocated State, hands libzip that address
// and keeps the resulting archive there. Later reads come back through the callback, which shares
// one offset and one error slot between commands. The address must hold while the archive is open,
// so moving a ZipReader moves only the pointer to its State.
struct ZipReader::State {
    explicit State(ReadOnlyFile opened) : file(std::move(opened)) {}
    ReadOnlyFile file;
    std::uint64_t offset = 0;
    zip_error_t error{};
    std::string read_error = {};
    zip_t* archive = nullptr;

    // Discarding the archive can still call back into this object; the members are destroyed only
    // after this body.
    ~State() {
        if (archive) zip_discard(archive);
    }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto& self = *static_cast<State*>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN: self.offset = 0; return 0;
        case ZIP_SOURCE_READ: {
            auto read = self.file.read_at(self.offset, {static_cast<std::uint8_t*>(data), length});
            if (!read) {
                // Kept beside libzip's error code, which cannot carry the platform's text; a later
                // successful read does not clear it.
                self.read_error = read.error();
                zip_error_set(&self.error, ZIP_ER_READ, 0);
                return -1;
            }
            self.offset += *read;
            return static_cast<zip_int64_t>(*read);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = self.file.size();
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&self.error, data, length);
        // Nothing to release: the State belongs to the ZipReader, not to the source.
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SEEK: {
            // With a file of 1000 bytes, a seek of -22 from the end gives 978. A target outside
            // the file gives a negative result and leaves the offset as it was.
            zip_int64_t to = zip_source_seek_compute_offset(self.offset, self.file.size(), data, length, &self.error);
            if (to < 0) return -1;
            self.offset = static_cast<std::uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(self.offset);
        case ZIP_SOURCE_SUPPORTS:
            // The -1 ends the variadic list. No write commands are listed, so libzip treats the
            // source as read-only.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default: zip_error_set(&self.error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }
};

namespace {

std::string error_text(zip_error_t* error) {
    // Copied before the error is finalised, because libzip owns the string it returns.
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

}  // namespace

std::expected<ZipReader, ZipOpenFailure> ZipReader::open(const std::filesystem::path& path, bool check_consistency) {
    auto opened = ReadOnlyFile::open(path);
    if (!opened) {
        const auto& f = opened.error();
        return std::unexpected(
            ZipOpenFailure{false, f.reason == OpenFailure::Reason::System ? f.system_text : "not a regular file"});
    }
    auto state = std::make_unique<State>(std::move(*opened));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&State::callback, state.get(), &error);
    if (!source) return std::unexpected(ZipOpenFailure{true, error_text(&error)});
    state->archive = zip_open_from_source(source, ZIP_RDONLY | (check_consistency ? ZIP_CHECKCONS : 0), &error);
    if (!state->archive) {
        // libzip takes over the source only when opening succeeds; after a failure it is still
        // ours to free, while the State is alive.
        zip_source_free(source);
        return std::unexpected(ZipOpenFailure{true, error_text(&error)});
    }
    zip_error_fini(&error);
    return ZipReader(std::move(state));
}

ZipReader::ZipReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

// A moved-from reader has no State, so neither accessor may be called on it.
zip_t* ZipReader::archive() const { return m_state->archive; }
const std::string& ZipReader::read_error() const { return m_state->read_error; }

}  // namespace quarn::platform
