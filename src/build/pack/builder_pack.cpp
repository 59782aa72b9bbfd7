// Builder packs: the installed-pack search, the verified download and the safe installation.
#include "build/pack/builder_pack.h"

#include "texts/texts.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "build/identity/builder_identity.h"
#include "paths/paths.h"
#include "platform/bulk_file.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/https_get.h"
#include "platform/read_only_file.h"
#include "platform/search_path.h"
#include "platform/zip_reader.h"
#include "platform/system.h"
#include "util/text.h"

namespace quarn::build {
using texts::tr;
namespace fs = std::filesystem;

namespace {

// Finds builder packs already on the machine, or fetches one over HTTPS and installs it.
// obtain_builder_pack drives the fetch: the manifest is downloaded, parsed and checked before any
// folder is touched, and a cached pack is returned when its layout and its stored manifest both
// match. Otherwise install() downloads the archive under a temporary name, checks its size and
// SHA-256, unpacks it into a temporary folder and renames that folder to its final name as the
// last step. find_installed_pack is a separate, offline search over known places. pack_interpreter
// turns a chosen pack into the program, arguments and environment of a build.
constexpr const char* k_user_agent = "QuarnLauncher/" QUARN_VERSION;
// Holds the exact manifest bytes a pack was installed from. It is written into the extract folder
// before the rename, so a downloaded pack gets its final name with the marker already in place.
constexpr const char* k_marker_name = ".quarn-builder-release.json";
// A folder of an install in progress (or of one that was interrupted) is never a pack.
constexpr std::string_view k_extract_prefix = "extract-";
// The shortest gap between two download progress events, so a fast link does not flood the page.
constexpr auto k_download_event_interval = std::chrono::milliseconds(150);

// "{process}-{milliseconds}", the attempt part of a temporary name.
bool is_attempt(std::string_view text) {
    // The split is at the first dash, so "12-34" passes while "12-34-5" fails, because "34-5" is
    // not all digits.
    auto dash = text.find('-');
    return dash != std::string_view::npos && all_digits(text.substr(0, dash)) && all_digits(text.substr(dash + 1));
}

// Exactly the name an install's extract folder has: a pack whose version merely begins with
// "extract-" is a pack like any other.
bool is_extract_folder_name(std::string_view name) {
    return name.starts_with(k_extract_prefix) && is_attempt(name.substr(k_extract_prefix.size()));
}
// Counted on the entry index, with the last entry added: 250 entries report 1, 101, 201 and 250.
constexpr std::uint64_t k_extract_event_every = 100;

// "\\?\C:\x" names C:\x; "\\?\UNC\server\share" must keep its prefix to stay a share name.
fs::path without_verbatim_prefix(const fs::path& path) {
    const auto& native = path.native();
    using Char = fs::path::value_type;
    // Spelled as single characters because the path's character type differs between systems, so
    // one string literal would not fit them all. A share name also begins with the shorter prefix,
    // which is why both tests are needed below.
    const std::basic_string<Char> verbatim = {'\\', '\\', '?', '\\'};
    const std::basic_string<Char> unc = {'\\', '\\', '?', '\\', 'U', 'N', 'C', '\\'};
    if (native.starts_with(verbatim) && !native.starts_with(unc)) return fs::path(native.substr(verbatim.size()));
    return path;
}

// A lighter test than pack_layout_ok: it looks at the builder and the Python alone, since it runs
// on each candidate of a search.
bool pack_candidate_passes(const fs::path& pack) {
    return builder_is_current(pack / "native-builder") && file_exists(pack / "toolchain" / "python" / "python.exe");
}

// One payload shape for all phases ("manifest", "download", "extract", "ready"). The unit of
// `done` and `total` depends on the phase: bytes for a download, entries for an extraction, and 0
// of 0 while the size of the work is unknown.
void send_progress(EventSink& events, std::string_view phase, std::uint64_t done, std::uint64_t total,
                   std::string_view detail) {
    nlohmann::ordered_json payload;
    payload["phase"] = phase;
    payload["done"] = done;
    payload["total"] = total;
    payload["detail"] = detail;
    events.emit("builder-download-progress", payload);
}

// Accepts both letter cases, so a digest must go through lower_ascii before it is compared.
// Passing this test also guarantees 64 characters without separators, which the pack's folder name
// relies on when it takes the first 12.
bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Changes A to Z alone and does not depend on the locale.
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// --- The manifest -------------------------------------------------------------------------

Result<std::string> fetch_manifest(platform::HttpsClient& client, const std::string& url) {
    std::string body;
    platform::HttpsHandlers handlers;
    // One byte past the limit is enough to know the manifest is too large.
    handlers.chunk_size = k_max_manifest_size + 1;
    // Refuses early when the server announces a length. A response without one is still limited by
    // on_chunk.
    handlers.on_head = [](const platform::HttpsHead& head) -> Status {
        if (head.content_length && *head.content_length > k_max_manifest_size)
            return fail(tr("Builder manifest is unexpectedly large."));
        return {};
    };
    handlers.on_chunk = [&](std::span<const std::uint8_t> chunk) -> Status {
        // Cannot underflow, because a body past the limit ends the transfer, so at most 65536
        // bytes are held here. With 65000 held, room is 537: a chunk of 1000 adds 537 bytes, the
        // body reaches 65537 and is refused.
        std::size_t room = k_max_manifest_size + 1 - body.size();
        body.append(reinterpret_cast<const char*>(chunk.data()), std::min(room, chunk.size()));
        if (body.size() > k_max_manifest_size) return fail(tr("Builder manifest is unexpectedly large."));
        return {};
    };
    auto got = client.get(url, handlers);
    if (!got) {
        // A handler's error is already a finished message for the player, so it is passed on as it
        // is; the other two stages get a sentence saying what was being done.
        switch (got.error().stage) {
        case platform::HttpsStage::request:
            return fail(tr("Could not download the builder manifest: {error}", {{"error", got.error().text}}));
        case platform::HttpsStage::body:
            return fail(tr("Could not read the builder manifest: {error}", {{"error", got.error().text}}));
        case platform::HttpsStage::handler: return fail(got.error().text);
        }
    }
    return body;
}

// Checks in the order the player's messages are ranked, and resolves the archive address.
Result<std::string> check_manifest(const BuilderReleaseManifest& m, const std::string& manifest_url) {
    // Comes first so that a release meant for another launcher or system is reported as
    // incompatible, not as having bad metadata.
    if (m.schema_version != 1 || m.platform != "windows-x86_64")
        return fail(tr("This builder release is not compatible with this Windows PC."));
    // The version becomes part of a folder name, so it is checked before anything is built from
    // it.
    if (!valid_pack_version(m.version)) return fail(tr("Builder manifest has an invalid version."));
    // Zero is refused as well as too much. These declared numbers are what the download and the
    // extraction are later held to.
    if (m.archive_size < 1 || m.archive_size > k_max_archive_size || !is_hex_digest(m.archive_sha256) ||
        m.unpacked_size < 1 || m.unpacked_size > k_max_unpacked_size || m.file_count < 1 ||
        m.file_count > k_max_file_count)
        return fail(tr("Builder manifest has invalid archive metadata."));
    auto archive = platform::resolve_url(manifest_url, m.archive_url);
    if (!archive) return fail(tr("Builder archive URL is invalid: {error}", {{"error", archive.error()}}));
    // Tested on the resolved address, since that is the one requested. An https manifest could
    // otherwise name an archive on a plain http address.
    if (archive->scheme != "https") return fail(tr("The builder archive must use HTTPS."));
    return archive->url;
}

// --- Download -------------------------------------------------------------------------------

Status download_archive(platform::HttpsClient& client, const std::string& url, const BuilderReleaseManifest& m,
                        const fs::path& archive, EventSink& events) {
    // Stays empty until on_head has accepted the response, so a refused size leaves no file
    // behind.
    std::optional<platform::BulkFile> file;
    platform::Sha256 digest;
    std::uint64_t total = 0;
    auto last_event = std::chrono::steady_clock::now();

    platform::HttpsHandlers handlers;
    handlers.chunk_size = k_download_chunk;
    handlers.on_head = [&](const platform::HttpsHead& head) -> Status {
        if (head.content_length && *head.content_length != m.archive_size)
            return fail(tr("Builder archive size does not match its manifest."));
        TRY_ASSIGN(auto created, platform::BulkFile::create(archive, m.archive_size, UINT64_MAX));
        file.emplace(std::move(created));
        // Starts the interval again at the response head, so the time spent waiting for the server
        // does not count towards the first event.
        last_event = std::chrono::steady_clock::now();
        return {};
    };
    handlers.on_chunk = [&](std::span<const std::uint8_t> chunk) -> Status {
        // Counted before the chunk is hashed or written, so bytes past the declared size never
        // reach the disk.
        total += chunk.size();
        if (total > m.archive_size || total > k_max_archive_size)
            return fail(tr("Builder archive exceeded its declared size."));
        // The digest is built from the same bytes that are written, in the same order, so the
        // archive need not be read back to be checked.
        digest.update(chunk);
        TRY(file->append(chunk));
        return {};
    };
    // From the bytes as they arrive, not the 1 MiB chunks: on a slow link a chunk takes seconds.
    handlers.on_received = [&](std::uint64_t received) {
        auto now = std::chrono::steady_clock::now();
        if (now - last_event < k_download_event_interval) return;
        // Capped at the declared size so that the page is never told more than the whole.
        send_progress(events, "download", std::min(received, m.archive_size), m.archive_size,
                      tr("Downloading verified builder tools"));
        last_event = now;
    };
    auto got = client.get(url, handlers);
    if (!got) {
        switch (got.error().stage) {
        case platform::HttpsStage::request:
            return fail(tr("Could not download the builder pack: {error}", {{"error", got.error().text}}));
        case platform::HttpsStage::body:
            return fail(tr("Builder download failed: {error}", {{"error", got.error().text}}));
        case platform::HttpsStage::handler: return fail(got.error().text);
        }
    }
    // No file means on_head never ran, so there is nothing that could be checked.
    if (!file) return fail(tr("Builder archive failed its size or SHA-256 check."));
    // Closed before the verdict, so that a failure to finish writing is reported instead of
    // "Download verified".
    TRY(file->close());
    // on_chunk stops a body that is too long; one that is too short is caught here. The manifest
    // may spell its digest in capitals, hence the lowering.
    if (total != m.archive_size || digest.finish_hex() != lower_ascii(m.archive_sha256))
        return fail(tr("Builder archive failed its size or SHA-256 check."));
    send_progress(events, "download", m.archive_size, m.archive_size, tr("Download verified"));
    return {};
}

// --- Extraction ----------------------------------------------------------------------------

using platform::ZipEntryFile;

// The entry's path below the extract folder, or nullopt when it could leave it. Both slashes
// separate (Windows treats a backslash as one), and a colon would name a drive or a data stream.
std::optional<fs::path> safe_entry_path(std::string_view name) {
    // A leading separator would make the path absolute, and joining an absolute path to the
    // extract folder would discard that folder.
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs once more when start equals the length, which gives an empty part after a trailing
    // slash; empty parts are skipped. "a//./b" gives a, b.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part.find(':') != std::string_view::npos) return std::nullopt;
        // Resolved here by dropping the part before it, so the result holds no ".." at all:
        // "a/../b" becomes b, while "a/../../b" has nothing left to drop and is refused.
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // Can end up empty, for "." or "a/..". The caller accepts that for a folder entry and refuses
    // it for a file.
    fs::path path;
    for (auto part : parts) path /= path_from_text(part);
    return path;
}

// The Unix mode in the top half of the external attributes of an entry made on Unix, else 0.
zip_uint32_t unix_mode(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return 0;
    // The low half holds DOS attributes. An attribute value of 0x81ED0000 gives 0x81ED, which is
    // 0100755 in octal: a regular file with mode 755.
    return system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
}

bool is_symbolic_link(zip_uint32_t mode) {
    // The file type is one field of the mode, so it is masked and compared as a whole: 0120777
    // gives 0120000, a link, and 0100755 gives 0100000, a regular file.
    constexpr zip_uint32_t k_type_mask = 0170000;
    constexpr zip_uint32_t k_type_link = 0120000;
    return (mode & k_type_mask) == k_type_link;
}

// Where the system has execute permissions, an entry that had them keeps them (nothing else does).
void keep_executable(const fs::path& file, zip_uint32_t mode) {
    // 0111 is the execute bit of owner, group and others. No other bit of the archive's mode is
    // carried over, so set-user-id and write permissions are not taken from it.
    if ((mode & 0111) == 0) return;
    std::error_code ignored;
    // Adds to the permissions the file already has instead of replacing them. A failure is ignored
    // and the installation goes on.
    fs::permissions(file, static_cast<fs::perms>(mode & 0111), fs::perm_options::add, ignored);
}

Status extract_file(zip_t* archive, zip_uint64_t index, std::uint64_t declared, const fs::path& target) {
    // An archive need not have entries for its folders, so each file makes sure of its own parent.
    TRY(create_folders(target.parent_path()));
    ZipEntryFile entry{zip_fopen_index(archive, index, 0)};
    if (!entry.handle)
        return fail(tr("Could not extract builder pack: {error}", {{"error", std::string(zip_strerror(archive))}}));
    TRY_ASSIGN(auto out, platform::BulkFile::create(target, declared, UINT64_MAX));
    std::vector<std::uint8_t> buffer(k_download_chunk);
    std::uint64_t written = 0;
    for (;;) {
        zip_int64_t n = zip_fread(entry.handle, buffer.data(), buffer.size());
        if (n < 0)
            return fail(tr("Could not extract builder pack: {error}",
                           {{"error", std::string(zip_file_strerror(entry.handle))}}));
        if (n == 0) break;
        // Added up before the write, so data past the declared size is refused without being
        // stored.
        written += static_cast<std::uint64_t>(n);
        // The declared sizes are what the limits were checked against; more data is a lie.
        if (written > declared) return fail(tr("Could not extract builder pack: an entry is larger than it declares"));
        TRY(out.append({buffer.data(), static_cast<std::size_t>(n)}));
    }
    TRY(out.close());
    // Together with the check in the loop this makes the real size equal the declared one, so the
    // sums kept by extract_archive hold for the files on disk.
    if (written != declared) return fail(tr("Could not extract builder pack: an entry is shorter than it declares"));
    return {};
}

Status extract_archive(const fs::path& archive_path, const fs::path& extract, const BuilderReleaseManifest& m,
                       EventSink& events) {
    // A new folder: a link planted under its guessable name would have the pack written elsewhere.
    TRY(create_new_folder(extract));
    // The reader tells faults of the archive itself from faults of opening the file, and the
    // player's message follows that split.
    auto reader = platform::ZipReader::open(archive_path, true);
    if (!reader) {
        const auto& f = reader.error();
        if (f.archive) return fail(texts::tr("Builder archive is invalid: {error}", {{"error", f.text}}));
        if (f.text == "not a regular file")
            return fail(tr("{path}: not a regular file", {{"path", path_text(archive_path)}}));
        return fail(f.text);
    }
    zip_t* const archive = reader->archive();

    zip_int64_t count = zip_get_num_entries(archive, 0);
    // The negative test must come first, because -1 turned into an unsigned number would be huge.
    // The count is compared before any entry is unpacked.
    if (count < 0 || static_cast<std::uint64_t>(count) > k_max_file_count ||
        static_cast<std::uint64_t>(count) != m.file_count)
        return fail(tr("Builder archive file count does not match its manifest."));

    // The running sum of declared sizes. It is checked before each entry is unpacked, so the limit
    // stops the work before the disk fills.
    std::uint64_t unpacked = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // Both valid bits are needed, since name and size are used below. When reading the file
        // itself failed, the reader's own text is preferred to libzip's.
        if (zip_stat_index(archive, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
            std::string why = reader->read_error().empty() ? zip_strerror(archive) : reader->read_error();
            return fail(texts::tr("Could not read builder archive: {error}", {{"error", why}}));
        }
        std::string_view name = st.name;
        auto relative = safe_entry_path(name);
        if (!relative) return fail(texts::tr("Builder archive contains an unsafe path."));
        const zip_uint32_t mode = unix_mode(archive, i);
        // Refused before anything is written, because later entries could otherwise be written
        // through a link to a place outside the extract folder.
        if (is_symbolic_link(mode)) return fail(texts::tr("Builder archive contains an unsupported symbolic link."));
        // Unsigned addition wraps: with 10 unpacked and a declared size of 2^64 - 4 the sum is 6,
        // which would pass the limit below.
        if (unpacked + st.size < unpacked) return fail(texts::tr("Builder archive size overflow."));
        unpacked += st.size;
        if (unpacked > k_max_unpacked_size) return fail(tr("Expanded builder archive is too large."));

        fs::path target = extract / *relative;
        // A trailing separator marks a folder entry. Calling back() needs a name that is not
        // empty, which safe_entry_path has already made sure of.
        if (name.back() == '/' || name.back() == '\\') {
            TRY(create_folders(target));
        } else {
            // A file name such as "a/.." comes down to nothing, and the target would be the
            // extract folder itself.
            if (relative->empty()) return fail(texts::tr("Builder archive contains an unsafe path."));
            TRY(extract_file(archive, i, st.size, target));
            keep_executable(target, mode);
        }
        if (i % k_extract_event_every == 0 || i + 1 == static_cast<zip_uint64_t>(count))
            send_progress(events, "extract", i + 1, static_cast<std::uint64_t>(count), tr("Installing builder files"));
    }
    // Must match exactly: the limit above bounds the sum, and this ties it to the manifest.
    if (unpacked != m.unpacked_size)
        return fail(tr("Builder archive contents do not match the declared unpacked size."));
    return {};
}

// Leaves its temporary archive and folder behind on failure; obtain_builder_pack removes them. The
// pack's final name is not touched until the new content is complete and checked.
Status install(platform::HttpsClient& client, const std::string& archive_url, const BuilderReleaseManifest& m,
               const std::string& manifest_bytes, const fs::path& archive, const fs::path& extract,
               const fs::path& pack, PackReporter& reporter) {
    reporter.log(tr("Downloading builder pack {version}\u2026", {{"version", m.version}}));
    TRY(download_archive(client, archive_url, m, archive, reporter.events));
    TRY(extract_archive(archive, extract, m, reporter.events));
    if (!pack_layout_ok(extract)) return fail(tr("Builder pack is missing required tools or source files."));
    // Written after the layout check and before the rename. The bytes are kept as downloaded,
    // since the cache test compares them exactly.
    TRY(write_file(extract / k_marker_name, manifest_bytes));
    std::error_code ec;
    // symlink_status looks at the name itself, so a link whose target is gone still counts as
    // something to remove.
    if (fs::exists(fs::symlink_status(pack, ec))) {
        // A rename does not replace a folder that has content, so the older pack has to go first.
        fs::remove_all(pack, ec);
        if (ec) return fail(tr("Could not replace an older builder pack: {error}", {{"error", os_error_text(ec)}}));
    }
    // Both names lie in the same cache folder, so this moves one folder name and copies no files.
    fs::rename(extract, pack, ec);
    if (ec) return fail(tr("Could not install builder pack: {error}", {{"error", os_error_text(ec)}}));
    return {};
}

std::uint64_t unix_millis() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives 0. A minus sign would break the digits that is_attempt expects
    // in a temporary name.
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

}  // namespace

PackSearch default_pack_search() {
    PackSearch search;
    // Made absolute at once, so a relative value keeps its meaning if the working folder changes
    // later.
    if (const char* env = std::getenv("QUARN_BUILDER_PACK")) search.environment_pack = absolute_path(env);
    if (auto folder = platform::executable_folder()) search.executable_pack = *folder / "builder-pack";
    search.cache = paths::data_dir() / k_pack_cache_name;
#ifdef QUARN_DEV_PACK_FOLDER
    search.development_pack = fs::path(QUARN_DEV_PACK_FOLDER);
#endif
    return search;
}

std::optional<fs::path> find_installed_pack(const PackSearch& search) {
    // Collected in order of preference first and tested afterwards; the first one that passes
    // wins. Within the cache the order is whatever the directory listing gives.
    std::vector<fs::path> candidates;
    if (search.environment_pack && !search.environment_pack->empty()) candidates.push_back(*search.environment_pack);
    if (search.executable_pack) candidates.push_back(*search.executable_pack);
    if (search.cache) {
        // A cache that does not exist sets the error and skips the loop, and the search goes on
        // with the remaining candidates.
        std::error_code ec;
        for (fs::directory_iterator it(*search.cache, ec), end; !ec && it != end; it.increment(ec)) {
            // An entry whose type cannot be read is skipped; the increment sets the error code
            // anew, so the listing continues.
            if (!it->is_directory(ec)) continue;
            if (is_extract_folder_name(path_string(it->path().filename()))) continue;
            candidates.push_back(it->path());
        }
    }
    if (search.development_pack) candidates.push_back(*search.development_pack);
    for (const auto& candidate : candidates) {
        // Stripped before the test, so the path that was tested is also the one returned.
        fs::path pack = without_verbatim_prefix(candidate);
        if (pack_candidate_passes(pack)) return pack;
    }
    return std::nullopt;
}

// Decides both whether a fresh extraction may be installed and whether a cached pack may be
// reused, so a new requirement here also makes existing packs that lack it be downloaded again.
bool pack_layout_ok(const fs::path& pack) {
    const fs::path builder = pack / "native-builder";
    const fs::path bin = pack / "toolchain" / "mingw64" / "bin";
    return builder_is_current(builder) && file_exists(builder / "tools" / "clean_room_build.py") &&
           file_exists(builder / "vendor" / "Tessrun" / "PINNED_COMMIT") && folder_exists(builder / "vendor") &&
           file_exists(pack / "toolchain" / "python" / "python.exe") && file_exists(bin / "cmake.exe") &&
           file_exists(bin / "ninja.exe") && folder_exists(pack / "deps" / "sdl2-src") &&
           folder_exists(pack / "deps" / "tomlplusplus-src") && folder_exists(pack / "deps" / "glad-src") &&
           file_exists(pack / "export" / "index.tsv");
}

std::optional<std::string> builder_pack_source() {
    std::string_view compiled = QUARN_BUILDER_MANIFEST_URL;
    // An empty address means that no download is configured, which callers see as nullopt.
    if (compiled.empty()) return std::nullopt;
    return std::string(compiled);
}

bool valid_pack_version(std::string_view version) {
    // Separators, colons and spaces are refused because the version goes into a folder name. ".."
    // passes, but it is never used alone: a dash and 12 digest characters follow it.
    if (version.empty() || version.size() > 64) return false;
    for (char c : version) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

Result<BuilderReleaseManifest> parse_pack_manifest(std::string_view text) {
    // With exceptions turned off, bad JSON comes back as a discarded value, which must be tested
    // before any other use.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return fail(tr("Builder manifest is invalid: the text is not JSON"));
    if (!json.is_object()) return fail(tr("Builder manifest is invalid: expected a JSON object"));
    BuilderReleaseManifest m;
    // The pointer returned refers into `json`, so it is valid only inside this function.
    auto field = [&](const char* key) -> Result<const nlohmann::json*> {
        auto it = json.find(key);
        if (it == json.end()) return fail(tr("Builder manifest is invalid: missing field `{field}`", {{"field", key}}));
        return &*it;
    };
    auto text_field = [&](const char* key, std::string& out) -> Status {
        TRY_ASSIGN(auto value, field(key));
        if (!value->is_string())
            return fail(tr("Builder manifest is invalid: `{field}` must be a string", {{"field", key}}));
        out = value->get<std::string>();
        return {};
    };
    auto unsigned_field = [&](const char* key, std::uint64_t& out) -> Status {
        TRY_ASSIGN(auto value, field(key));
        // The parser stores whole numbers without a minus sign as unsigned, so -5, 1.0 and "5" are
        // all refused.
        if (!value->is_number_unsigned())
            return fail(
                tr("Builder manifest is invalid: `{field}` must be an unsigned 64-bit integer", {{"field", key}}));
        out = value->get<std::uint64_t>();
        return {};
    };
    TRY_ASSIGN(auto schema, field("schema_version"));
    if (!schema->is_number_integer())
        return fail(tr("Builder manifest is invalid: `schema_version` must be an integer"));
    // Values from 2^63 up do not fit the signed field. They are held at its maximum, so
    // check_manifest reports an incompatible release instead of seeing a wrapped number.
    if (schema->is_number_unsigned() && schema->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        m.schema_version = INT64_MAX;
    else
        m.schema_version = schema->get<std::int64_t>();
    TRY(text_field("version", m.version));
    TRY(text_field("platform", m.platform));
    TRY(text_field("archive_url", m.archive_url));
    TRY(unsigned_field("archive_size", m.archive_size));
    TRY(text_field("archive_sha256", m.archive_sha256));
    TRY(unsigned_field("unpacked_size", m.unpacked_size));
    TRY(unsigned_field("file_count", m.file_count));
    return m;
}

namespace {

// An attempt cut short by a killed launcher leaves its download and extract folder behind; they are
// never reused, and only one launcher uses this data folder, so the next attempt removes them.
// Removing a link removes the link alone.
void remove_abandoned_attempts(const fs::path& cache) {
    std::error_code ec;
    // Gathered first and removed afterwards, so the folder does not change while it is being
    // listed.
    std::vector<fs::path> abandoned;
    for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = path_string(it->path().filename());
        std::string_view view = name;
        // The prefix has 9 characters and the suffix 4: "download-12-34.zip" has 18, so the 5 from
        // position 9 are "12-34". The two cannot overlap, so the length never goes below zero.
        bool download =
            view.starts_with("download-") && view.ends_with(".zip") && is_attempt(view.substr(9, view.size() - 9 - 4));
        bool extract = is_extract_folder_name(view);
        if (download || extract) abandoned.push_back(it->path());
    }
    for (const auto& path : abandoned) {
        // What cannot be removed stays until the next attempt, which uses another name and so is
        // not blocked by it.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

}  // namespace

Result<fs::path> obtain_builder_pack(std::string_view manifest_url, const fs::path& data_folder, PackReporter reporter,
                                     const platform::HttpsTestOptions& https) {
    auto parsed = platform::parse_url(manifest_url);
    if (!parsed) return fail(texts::tr("Invalid builder manifest URL: {error}", {{"error", parsed.error()}}));
    if (parsed->scheme != "https") return fail(texts::tr("The builder download must use HTTPS."));
    auto created = platform::HttpsClient::create(k_user_agent, https);
    if (!created)
        return fail(texts::tr("Could not initialize secure downloads: {error}", {{"error", created.error()}}));
    platform::HttpsClient client = std::move(*created);

    reporter.log(tr("Checking for the Windows game builder\u2026"));
    send_progress(reporter.events, "manifest", 0, 0, tr("Checking builder version"));
    // Fetched on every call, even when a pack is cached, because the cached copy is judged against
    // the current manifest.
    TRY_ASSIGN(std::string manifest_bytes, fetch_manifest(client, parsed->url));
    TRY_ASSIGN(auto manifest, parse_pack_manifest(manifest_bytes));
    TRY_ASSIGN(std::string archive_url, check_manifest(manifest, parsed->url));

    const fs::path cache = data_folder / k_pack_cache_name;
    if (auto made = create_folders(cache); !made)
        return fail(texts::tr("Could not create builder cache: {error}", {{"error", made.error()}}));
    remove_abandoned_attempts(cache);
    // Version "1.4.0" with a digest starting "ab12cd34ef56" gives "1.4.0-ab12cd34ef56", so a
    // rebuilt archive under the same version gets a folder of its own.
    const fs::path pack = cache / (manifest.version + "-" + manifest.archive_sha256.substr(0, 12));
    if (pack_layout_ok(pack)) {
        auto marker = read_text_file(pack / k_marker_name, k_max_manifest_size);
        // Compared byte for byte: any change to the manifest, even in spacing, leads to a new
        // download.
        if (marker && *marker == manifest_bytes) {
            send_progress(reporter.events, "ready", 1, 1, tr("Using cached builder pack"));
            return pack;
        }
    }

    // Must keep the form is_attempt recognises, for example "4312-1700000000000", or leftovers of
    // a killed launcher would not be found and removed.
    const std::string attempt = std::to_string(platform::process_id()) + "-" + std::to_string(unix_millis());
    const fs::path archive = cache / ("download-" + attempt + ".zip");
    const fs::path extract = cache / (std::string(k_extract_prefix) + attempt);
    Status installed = install(client, archive_url, manifest, manifest_bytes, archive, extract, pack, reporter);
    std::error_code ignored;
    // The archive goes whether or not the installation worked; the extract folder is removed on
    // failure alone, since success has renamed it.
    fs::remove(archive, ignored);
    if (!installed) {
        fs::remove_all(extract, ignored);
        return fail(installed.error());
    }
    send_progress(reporter.events, "ready", 1, 1, tr("Builder pack ready"));
    reporter.log(tr("Builder pack {version} installed and verified.", {{"version", manifest.version}}));
    return pack;
}

Result<PackInterpreter> pack_interpreter(const fs::path& pack, std::optional<std::string> current_path) {
    const fs::path python_home = pack / "toolchain" / "python";
    // The pack's folders come first, so its compilers and Python are found before any others on
    // the machine.
    std::vector<std::string> entries = {path_text(pack / "toolchain" / "mingw64" / "bin"), path_text(python_home)};
    if (current_path)
        for (auto& entry : platform::split_search_path(*current_path))
            if (!entry.empty()) entries.push_back(std::move(entry));
    TRY_ASSIGN(std::string joined, platform::join_search_path(entries));
    PackInterpreter interpreter;
    interpreter.program = python_home / "python.exe";
    // Turns on Python's UTF-8 mode, so its text output does not depend on the system's code page.
    interpreter.leading_arguments = {"-X", "utf8"};
    // PYTHONHOME ties the interpreter to the pack's own library. A nullopt value removes the
    // variable, so modules from a PYTHONPATH on the machine are not picked up.
    interpreter.environment = {{"PATH", joined}, {"PYTHONHOME", path_text(python_home)}, {"PYTHONPATH", std::nullopt}};
    return interpreter;
}

}  // namespace quarn::build
