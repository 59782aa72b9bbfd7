// Saves carried between machines: one zip file holding a small manifest and the save files, written
// whole, and read back only after every entry has been checked.
#include <zlib.h>

#include <array>
#include <chrono>
#include <map>
#include <set>

#include "backups/store_detail.h"

#include "texts/texts.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/read_only_file.h"
#include "platform/zip_reader.h"
#include "util/text.h"

namespace quarn::backups {
using namespace detail;

namespace {

// Export puts this prefix in front of each save's path in the zip, and check_file strips it again;
// the paths inside the manifest carry no prefix.
constexpr std::string_view k_saves_prefix = "saves/";

// --- Writing ---------------------------------------------------------------------------------

void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
// The low half goes first, so 0x04034b50 comes out as 50 4b 03 04, the "PK" mark that starts a zip
// entry.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// A zip writer for what an export needs: deflated entries with UTF-8 names, sizes after the data.
class ZipWriter {
public:
    // Takes over the file. Entries are added one after another, then finish() is called once;
    // after a failed add() or finish() the output is incomplete and has to be discarded by the
    // caller.
    explicit ZipWriter(DurableFile file) : m_file(std::move(file)) {}

    // `read` hands over the content piece by piece and returns an empty span at its end.
    Status add(std::string_view name, const std::function<Result<std::span<const std::uint8_t>>()>& read) {
        // The offset is taken before the header is written, because the directory must point at
        // the entry's first header byte.
        Entry entry{std::string(name), 0, 0, 0, m_offset};
        std::string header;
        put32(header, 0x04034b50);
        // Version 2.0 of the zip format, the lowest that a reader needs for deflated entries.
        put16(header, 20);
        put16(header, 0x0808);  // sizes follow the data; the name is UTF-8
        put16(header, 8);       // deflate
        put16(header, 0);
        // A DOS date packs years since 1980, month and day as year << 9 | month << 5 | day, so 0
        // << 9 | 1 << 5 | 1 gives 0x21.
        put16(header, 0x21);  // 1980-01-01: the content's own time is not the player's business
        // Checksum, compressed size and plain size are not known until the content has been
        // streamed. They stay zero here and follow in the descriptor, as flag bit 3 announces.
        put32(header, 0);
        put32(header, 0);
        put32(header, 0);
        put16(header, static_cast<std::uint32_t>(name.size()));
        put16(header, 0);
        header += name;
        TRY(write(header));

        z_stream z{};
        // The negative window size asks for a raw deflate stream without zlib's own header and
        // trailer, which is the form a zip entry holds.
        if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return fail(texts::tr("Could not compress."));
        std::vector<std::uint8_t> out(1 << 16);
        // Runs deflate until it leaves room in the output buffer. A completely filled buffer may
        // mean that more output is pending, so the loop goes round again; once room is left, the
        // whole input piece has been consumed and the caller may reuse its memory.
        auto drain = [&](int flush) -> Status {
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                int rc = deflate(&z, flush);
                if (rc == Z_STREAM_ERROR) return fail(texts::tr("Could not compress."));
                std::size_t produced = out.size() - z.avail_out;
                entry.compressed += produced;
                TRY(write(std::string_view(reinterpret_cast<const char*>(out.data()), produced)));
            } while (z.avail_out == 0);
            return {};
        };
        // The loop sits in a lambda called on the spot, so that an early return from a TRY leaves
        // only the lambda and deflateEnd below still frees zlib's state.
        auto compressed = [&]() -> Status {
            for (;;) {
                TRY_ASSIGN(auto chunk, read());
                if (chunk.empty()) break;
                // The checksum and the size cover the plain content; the compressed bytes are
                // counted in drain.
                entry.crc = static_cast<std::uint32_t>(crc32(entry.crc, chunk.data(), static_cast<uInt>(chunk.size())));
                entry.size += chunk.size();
                // zlib's input pointer is not const by default, though deflate only reads through
                // it.
                z.next_in = const_cast<Bytef*>(chunk.data());
                z.avail_in = static_cast<uInt>(chunk.size());
                TRY(drain(Z_NO_FLUSH));
            }
            // Also reached when the first piece is empty, so an empty save still gets a valid,
            // finished deflate stream.
            return drain(Z_FINISH);
        }();
        deflateEnd(&z);
        TRY(compressed);
        // The value 0xffffffff is reserved in these 32-bit fields as the zip64 marker, so the
        // largest size allowed is one less. The plain size needs its own test: 5 GiB of zeros
        // compress to a few megabytes and would pass the offset limit in write().
        if (entry.size > 0xfffffffeull || entry.compressed > 0xfffffffeull)
            return fail(texts::tr("A save file is larger than an exported file can hold (4 GiB)."));
        std::string descriptor;
        put32(descriptor, 0x08074b50);
        put32(descriptor, entry.crc);
        put32(descriptor, static_cast<std::uint32_t>(entry.compressed));
        put32(descriptor, static_cast<std::uint32_t>(entry.size));
        TRY(write(descriptor));
        // An entry is recorded only once its descriptor is written, so the directory lists
        // complete entries alone.
        m_entries.push_back(std::move(entry));
        return {};
    }

    // Writes the central directory, which readers use to find the entries, and then the end record
    // that locates the directory. Nothing may be added afterwards.
    Status finish() {
        std::uint64_t directory_start = m_offset;
        std::string directory;
        for (const auto& e : m_entries) {
            // The version, flags, method, date and name repeat the local header written by add()
            // and must be changed together with it. Here the checksum and sizes are the real ones.
            put32(directory, 0x02014b50);
            // The high byte of this field names the system that made the entry; zero means DOS, so
            // the external attributes below are not read as Unix file modes.
            put16(directory, 20);
            put16(directory, 20);
            put16(directory, 0x0808);
            put16(directory, 8);
            put16(directory, 0);
            put16(directory, 0x21);
            put32(directory, e.crc);
            put32(directory, static_cast<std::uint32_t>(e.compressed));
            put32(directory, static_cast<std::uint32_t>(e.size));
            put16(directory, static_cast<std::uint32_t>(e.name.size()));
            put16(directory, 0);
            put16(directory, 0);
            put16(directory, 0);
            put16(directory, 0);
            put32(directory, 0);
            put32(directory, static_cast<std::uint32_t>(e.offset));
            directory += e.name;
        }
        TRY(write(directory));
        // The end record keeps the entry count in sixteen bits, where 0xffff is the zip64 marker;
        // 65534 entries, the manifest included, is therefore the most it can state.
        if (m_offset > 0xfffffffeull || m_entries.size() > 0xfffe)
            return fail(texts::tr("The saves are larger than an exported file can hold (4 GiB)."));
        std::string end;
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        put16(end, static_cast<std::uint32_t>(m_entries.size()));
        put16(end, static_cast<std::uint32_t>(m_entries.size()));
        put32(end, static_cast<std::uint32_t>(directory.size()));
        put32(end, static_cast<std::uint32_t>(directory_start));
        put16(end, 0);
        TRY(write(end));
        return m_file.finish();
    }

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        std::uint64_t compressed = 0;
        std::uint64_t offset = 0;
    };

    // Everything written to the zip goes through here, so m_offset stays equal to the bytes
    // appended. The limit is tested before appending, which keeps each entry's offset and the
    // directory's start within 32 bits.
    Status write(std::string_view bytes) {
        if (m_offset + bytes.size() > 0xfffffffeull)
            return fail(texts::tr("The saves are larger than an exported file can hold (4 GiB)."));
        TRY(m_file.append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
        m_offset += bytes.size();
        return {};
    }

    DurableFile m_file;
    std::vector<Entry> m_entries;
    std::uint64_t m_offset = 0;
};

// Describes the export for check_file on the other machine: "format" must be the number tested
// there, and each file's path, size and digest must match a zip entry. Paths must be valid UTF-8,
// since dump() throws on other bytes; export_saves checks that beforehand.
Json manifest_json(const ExportOrigin& origin, const Snapshot& saves) {
    Json json;
    json["format"] = 1;
    json["game"] = "Velmora";
    json["release"] = origin.release;
    json["main_program_sha256"] = origin.main_program;
    json["launcher_version"] = origin.launcher_version;
    json["exported_ms"] = saves.taken_ms;
    Json files = Json::array();
    for (const auto& f : saves.files) {
        Json item;
        item["path"] = f.path;
        item["size"] = f.size;
        item["sha256"] = f.sha256;
        files.push_back(std::move(item));
    }
    json["files"] = std::move(files);
    return json;
}

// --- Reading ---------------------------------------------------------------------------------

using platform::ZipEntryFile;

// Entries made on Unix keep the file mode in the upper sixteen bits of their attributes. A
// symbolic link with mode 0120777 masks to 0120000 and is refused; a plain file with 0100644 masks
// to 0100000 and passes. Type 0 means that no kind was recorded and passes too. Attributes that
// cannot be read count as special.
bool is_link_or_special(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return true;
    if (system != ZIP_OPSYS_UNIX) return false;
    zip_uint32_t type = (attributes >> 16) & 0170000;
    return type != 0 && type != 0100000 && type != 0040000;  // only files and folders
}

// One save in the zip. Its digest stays empty until the end of check_file, where it is copied from
// the manifest.
struct CheckedEntry {
    zip_uint64_t index = 0;
    std::string key;  // under the profile folder
    std::uint64_t size = 0;
    std::string sha256;
};

struct CheckedFile {
    Json manifest;
    std::vector<CheckedEntry> entries;
};

std::string refusal(std::string_view why) {
    return texts::tr("This file cannot be imported: {reason}", {{"reason", why}});
}

// Allocates the whole declared size up front, so the caller must bound `size` first. A size of
// zero skips the read and yields an empty string; a short read is a refusal.
Result<std::string> read_small_entry(zip_t* archive, zip_uint64_t index, std::uint64_t size) {
    ZipEntryFile entry{zip_fopen_index(archive, index, 0)};
    if (!entry.handle) return fail(refusal(zip_strerror(archive)));
    std::string out(size, '\0');
    zip_int64_t n = size ? zip_fread(entry.handle, out.data(), size) : 0;
    if (n < 0 || static_cast<std::uint64_t>(n) != size) return fail(refusal(texts::tr("its manifest cannot be read.")));
    return out;
}

// Every entry's name, kind and size, and the manifest, before anything is written.
Result<CheckedFile> check_file(zip_t* archive) {
    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return fail(refusal(texts::tr("it is not a zip file.")));
    // The extra one leaves room for the manifest. Folder entries count towards this limit as well,
    // although they are skipped later.
    if (static_cast<std::uint64_t>(count) > k_import_max_entries + 1)
        return fail(
            refusal(texts::tr("it holds more than {count} files.", {{"count", std::to_string(k_import_max_entries)}})));
    CheckedFile out;
    std::optional<zip_uint64_t> manifest_index;
    std::uint64_t manifest_size = 0, total = 0;
    std::set<std::string> seen;  // compared as Windows would, where case does not tell files apart
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        // libzip flags which fields it filled in; the name and size are used below only when their
        // flags are set.
        if (zip_stat_index(archive, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
            return fail(refusal(texts::tr("an entry cannot be read.")));
        std::string name = st.name;
        // Refuses backslashes, absolute paths and drive prefixes such as "C:" before the folder
        // test, so that folder entries are held to this too.
        if (name.find('\\') != std::string::npos || name.starts_with("/") || (name.size() > 1 && name[1] == ':'))
            return fail(refusal(texts::tr("it names a file outside the saves ({name}).", {{"name", name}})));
        // Comes before folders are skipped, so a link whose name ends in "/" is still refused.
        if (is_link_or_special(archive, i))
            return fail(refusal(texts::tr("it holds a link ({name}).", {{"name", name}})));
        if (name.ends_with("/")) continue;  // a folder entry: the files name their folders
        if (!is_valid_utf8(name)) return fail(refusal(texts::tr("an entry's name is not valid text.")));
        // "saves/A.sav" and "saves/a.sav" would land on one file on Windows, so the second is
        // refused. This also makes the keys in out.entries distinct, which the comparison with the
        // manifest relies on.
        if (!seen.insert(ascii_lower(name)).second)
            return fail(refusal(texts::tr("it holds {name} twice.", {{"name", name}})));
        if (st.size > k_import_max_file)
            return fail(refusal(texts::tr("{name} is larger than a save file can be.", {{"name", name}})));
        // These are declared sizes, the manifest's included. store_entry holds the content to them
        // while it unpacks.
        total += st.size;
        if (total > k_import_max_total) return fail(refusal(texts::tr("its files are larger than saves can be.")));
        if (name == k_export_manifest) {
            manifest_index = i;
            manifest_size = st.size;
            continue;
        }
        // A name without the prefix gives an empty key, which the next test refuses.
        std::string key = name.starts_with(k_saves_prefix) ? name.substr(k_saves_prefix.size()) : std::string();
        if (key.empty() || !is_safe_key(key))
            return fail(refusal(texts::tr("it names a file outside the saves ({name}).", {{"name", name}})));
        if (!is_save_file(key)) return fail(refusal(texts::tr("{name} is not a save file.", {{"name", name}})));
        out.entries.push_back({i, key, st.size, {}});
    }
    if (!manifest_index)
        return fail(refusal(texts::tr("it is not a file of exported saves (it has no {file}).",
                                      {{"file", std::string(k_export_manifest)}})));
    // The limit is 4 MiB (4 << 20 = 4194304 bytes) and must be tested before read_small_entry
    // allocates that much.
    if (manifest_size > (4u << 20)) return fail(refusal(texts::tr("its manifest is too large.")));
    TRY_ASSIGN(std::string text, read_small_entry(archive, *manifest_index, manifest_size));
    // With exceptions turned off, text that is not JSON comes back as a discarded value, tested
    // next.
    out.manifest = Json::parse(text, nullptr, false);
    // The order matters: value() throws on anything but an object, so is_object() has to be asked
    // first.
    if (out.manifest.is_discarded() || !out.manifest.is_object() || out.manifest.value("format", 0) != 1 ||
        !out.manifest.contains("files") || !out.manifest["files"].is_array())
        return fail(refusal(texts::tr("its manifest is not one this launcher reads.")));
    // The manifest names every file with its digest; the entries must be exactly those.
    std::map<std::string, std::pair<std::uint64_t, std::string>> listed;
    try {
        // A path listed twice keeps its last size and digest and counts once in the map.
        for (const auto& f : out.manifest["files"])
            listed[f.at("path").get<std::string>()] = {f.at("size").get<std::uint64_t>(),
                                                       f.at("sha256").get<std::string>()};
    } catch (const Json::exception&) {
        return fail(refusal(texts::tr("its manifest is not one this launcher reads.")));
    }
    // Equal counts, plus finding each entry below, prove an exact match because the entries' keys
    // are distinct: with three listed and three entries all found, no listed file can be left
    // over.
    if (listed.size() != out.entries.size()) return fail(refusal(texts::tr("its files do not match its manifest.")));
    for (auto& e : out.entries) {
        auto it = listed.find(e.key);
        // The digest is checked to be one before it is kept, because store_entry builds a path in
        // the store from it.
        if (it == listed.end() || it->second.first != e.size || !is_sha256_hex(it->second.second))
            return fail(refusal(texts::tr("its files do not match its manifest.")));
        e.sha256 = it->second.second;
    }
    return out;
}

// Stores one entry's content, which must be exactly what the manifest says.
Status store_entry(const Folders& folders, zip_t* archive, const CheckedEntry& e) {
    fs::path object = object_path(folders, e.sha256);
    // Objects are filed under their digest, so content already in the store is not unpacked again.
    if (file_exists(object)) return {};
    ZipEntryFile entry{zip_fopen_index(archive, e.index, 0)};
    if (!entry.handle) return fail(refusal(zip_strerror(archive)));
    TRY(make_folder(work_dir(folders)));
    fs::path temp = work_file(folders, ".import");
    // In a lambda so that each way out, success or failure, passes the removal of the temporary
    // file below, after `out` has gone out of scope.
    auto copied = [&]() -> Status {
        TRY_ASSIGN(DurableFile out, DurableFile::create(temp));
        platform::Sha256 hash;
        std::vector<std::uint8_t> buffer(1 << 20);
        std::uint64_t written = 0;
        for (;;) {
            zip_int64_t n = zip_fread(entry.handle, buffer.data(), buffer.size());
            if (n < 0)
                return fail(refusal(texts::tr("{name} cannot be read: {error}",
                                              {{"name", e.key}, {"error", zip_file_strerror(entry.handle)}})));
            if (n == 0) break;
            written += static_cast<std::uint64_t>(n);
            // Tested before the piece is appended, so an entry that unpacks to more than it
            // declared never puts more than e.size bytes on disk.
            if (written > e.size)
                return fail(refusal(texts::tr("{name} is larger than it declares.", {{"name", e.key}})));
            std::span<const std::uint8_t> chunk(buffer.data(), static_cast<std::size_t>(n));
            hash.update(chunk);
            TRY(out.append(chunk));
        }
        TRY(out.finish());
        // The object gets its final name only after both the length and the digest match; other
        // code takes an object's presence to mean that its content is there.
        if (written != e.size || hash.finish_hex() != e.sha256)
            return fail(refusal(texts::tr("{name} is damaged.", {{"name", e.key}})));
        TRY(make_folder(object.parent_path()));
        return rename_over(temp, object);
    }();
    std::error_code ignored;
    // After a successful rename there is nothing left under this name. An error here is ignored so
    // that it cannot replace the result of the copy.
    fs::remove(temp, ignored);
    return copied;
}

// Uses the clock supplied in `shared` when there is one, otherwise the system clock, in
// milliseconds since 1970.
std::uint64_t now_ms(const BackupShared& shared) {
    if (shared.now_ms) return shared.now_ms();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

}  // namespace

// Takes a backup, then builds the zip from the store's copies and not from the live files, so a
// save changing meanwhile cannot disagree with the size and digest in the manifest. The zip is
// written beside its destination and renamed into place at the end.
Status export_saves(const Folders& folders, BackupShared& shared, const ExportOrigin& origin, const fs::path& path) {
    TRY(take_backup(folders, shared, "export"));
    auto snapshots = read_snapshots(folders);
    Snapshot saves;
    // The newest snapshot stands for the saves as they are now. With no snapshot at all, the
    // export holds a manifest with an empty file list.
    if (!snapshots.empty()) saves = snapshots.back();
    // Changes only this copy, so that the manifest states the time of the export; the stored
    // snapshot keeps its own time.
    saves.taken_ms = now_ms(shared);
    for (const auto& f : saves.files)
        if (!is_valid_utf8(f.path))
            return fail(texts::tr("The save file {path} has a name an exported file cannot carry.",
                                  {{"path", utf8_lossy(f.path)}}));

    // A bare "saves.zip" has no parent path, so "." is used and the temporary file becomes
    // "./.saves.zip.part". Staying in the destination's folder keeps the final rename on one file
    // system.
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    fs::path temp = folder / ("." + path_string(path.filename()) + ".part");
    auto written = [&]() -> Status {
        TRY_ASSIGN(DurableFile file, DurableFile::create(temp));
        ZipWriter zip(std::move(file));
        std::string manifest = manifest_json(origin, saves).dump(1, '\t');
        bool manifest_sent = false;
        // Hands over the whole manifest on the first call and an empty span on the second, which
        // ends the entry. `manifest` must live until add() returns, since the span points into it.
        TRY(zip.add(k_export_manifest, [&]() -> Result<std::span<const std::uint8_t>> {
            if (manifest_sent) return std::span<const std::uint8_t>();
            manifest_sent = true;
            return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(manifest.data()),
                                                 manifest.size());
        }));
        // One buffer serves all the files: add() has consumed each piece before it asks for the
        // next.
        std::vector<std::uint8_t> buffer(1 << 20);
        for (const auto& f : saves.files) {
            auto opened = platform::ReadOnlyFile::open(object_path(folders, f.sha256));
            if (!opened) return fail(texts::tr("The backup's copy of {path} is missing.", {{"path", f.path}}));
            std::uint64_t offset = 0;
            // Each call reads on from `offset`; a read of zero bytes gives the empty span that
            // ends the entry.
            TRY(zip.add(std::string(k_saves_prefix) + f.path, [&]() -> Result<std::span<const std::uint8_t>> {
                TRY_ASSIGN(std::size_t got, opened->read_at(offset, buffer));
                offset += got;
                return std::span<const std::uint8_t>(buffer.data(), got);
            }));
        }
        TRY(zip.finish());
        return rename_over(temp, path);
    }();
    // The rename is the last step that can fail, so on this path only the temporary file needs to
    // be removed.
    if (!written) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return fail(texts::tr("Could not export the saves to {path}: {error}",
                              {{"path", path_text(path)}, {"error", written.error()}}));
    }
    flush_folder(folder);
    return {};
}

// Works in an order that leaves the saves alone until the last step: check the zip, ask if needed,
// back up the current saves, store the new content, publish it as a snapshot, and only then
// replace the saves.
Result<ImportOutcome> import_saves(const Folders& folders, BackupShared& shared, const ExportOrigin& here,
                                   const fs::path& path, bool confirmed) {
    // Each entry is checked here and its content against its manifest digest when read; libzip's own
    // consistency check would refuse the same files with a vaguer text.
    auto reader = platform::ZipReader::open(path, false);
    if (!reader) {
        if (!reader.error().archive)
            return fail(texts::tr("Could not read {path}: {error}",
                                  {{"path", path_text(path)}, {"error", reader.error().text}}));
        return fail(
            refusal(texts::tr("it is not a zip file, or it is damaged ({error}).", {{"error", reader.error().text}})));
    }
    zip_t* const archive = reader->archive();
    TRY_ASSIGN(CheckedFile checked, check_file(archive));

    // Either field may be missing and then reads as empty. An empty release differs from a known
    // one and leads to the "unknown release" question; an empty program digest on either side
    // skips that comparison.
    std::string release = checked.manifest.value("release", "");
    std::string program = checked.manifest.value("main_program_sha256", "");
    // Without confirmation, a mismatch returns a question before anything is written. The caller
    // asks the player and calls again with `confirmed` set, which opens and checks the file
    // afresh. A different release is asked about first, so at most one question comes back.
    if (!confirmed) {
        ImportOutcome ask;
        if (release != here.release)
            ask.question = release.empty()
                               ? texts::tr(
                                     "These saves come from an unknown release of the game, and your game is "
                                     "{release}. They may not load. Import them anyway?",
                                     {{"release", here.release}})
                               : texts::tr(
                                     "These saves come from the {theirs} release of the game, and your game is "
                                     "{release}. They may not load. Import them anyway?",
                                     {{"theirs", release}, {"release", here.release}});
        else if (!program.empty() && !here.main_program.empty() && program != here.main_program)
            ask.question = texts::tr(
                "These saves were made with another version of the game's main program. They may not "
                "load. Import them anyway?");
        if (!ask.question.empty()) return ask;
    }

    // A backup of the saves as they are first; its content stays referenced while the file's is added.
    if (auto taken = take_backup(folders, shared, "import"); !taken)
        return fail(texts::tr("Could not back up the current saves first, so nothing was imported: {error}",
                              {{"error", taken.error()}}));
    // Read after the backup, so that the last snapshot describes the saves being replaced, as
    // replace_saves requires of `current`, and the new id takes that backup into account.
    auto snapshots = read_snapshots(folders);
    std::optional<Snapshot> current;
    if (!snapshots.empty()) current = snapshots.back();

    Snapshot imported;
    imported.reason = "imported";
    imported.taken_ms = now_ms(shared);
    imported.scanned_at = 0;  // its times say nothing about the files that will be on disk
    // All content must be in the store before write_snapshot publishes a manifest that refers to
    // it. A failure part way leaves the player's saves as they were.
    for (const auto& e : checked.entries) {
        TRY(store_entry(folders, archive, e));
        imported.files.push_back({e.key, e.size, e.sha256, 0});
    }
    // Zip entries may come in any order; sorting by path gives the same order as scan_saves.
    std::sort(imported.files.begin(), imported.files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    imported.id = next_snapshot_id(snapshots);
    // Published before the saves are touched, so if replacing them fails, the imported set is
    // still in the store as a snapshot.
    TRY(write_snapshot(folders, imported));
    TRY(replace_saves(folders, imported, current ? &*current : nullptr));
    return ImportOutcome{true, {}, imported.files.size()};
}

}  // namespace quarn::backups
