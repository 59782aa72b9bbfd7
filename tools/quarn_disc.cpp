// quarn-disc: looks inside a GameCube or Wii disc image with the launcher's own disc reader.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "disc_image/disc_image.h"
#include "platform/bulk_file.h"
#include "platform/files.h"

namespace {

using namespace quarn;
using namespace quarn::disc_image;
namespace fs = std::filesystem;

// The tool writes through the file cache: its files are read again right away as often as not.
constexpr std::uint64_t k_always_cached = std::numeric_limits<std::uint64_t>::max();

// The commands and argument counts listed here are matched by hand in main, so a new command has
// to be added in both places.
const char* const USAGE =
    "usage: quarn-disc info IMAGE          what the image holds\n"
    "       quarn-disc files IMAGE         the game's files in table order\n"
    "       quarn-disc extract IMAGE OUT   system files to OUT/sys, the file tree to OUT/files\n"
    "       quarn-disc verify IMAGE        check the game partition's hashes\n"
    "       quarn-disc raw IMAGE OUT       write the raw disc (container undone) to OUT\n";

// One progress line, rewritten in place at most ten times a second.
class ProgressLine {
public:
    explicit ProgressLine(const char* verb) : m_verb(verb) {}
    void update(std::uint64_t done, std::uint64_t total, const std::string& detail = {}) {
        auto now = std::chrono::steady_clock::now();
        // The call where done equals total is let through even inside the 100 ms window; otherwise
        // the line could stop short of 100%.
        if (now - m_last < std::chrono::milliseconds(100) && done != total) return;
        m_last = now;
        double seconds = std::chrono::duration<double>(now - m_start).count();
        // Divides by 1048576, so 3145728 bytes show as 3.0 MiB.
        double mib = static_cast<double>(done) / (1 << 20);
        // The carriage return goes back to the start of the line. The detail is both padded and
        // cut to 40 characters, so a short path fully covers a longer one drawn before it. A total
        // of zero shows as 100% instead of dividing by zero.
        std::fprintf(stderr, "\r%s %5.1f%%  %8.1f MiB  %6.1f MiB/s  %-40.40s", m_verb,
                     total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0, mib,
                     seconds > 0 ? mib / seconds : 0.0, detail.c_str());
        m_shown = true;
    }
    // Ends the rewritten line so that later output starts on its own line, also when an error
    // returns early. Nothing is printed if no update was drawn.
    ~ProgressLine() {
        if (m_shown) std::fputc('\n', stderr);
    }

private:
    // Only the pointer is kept, so the text must outlive the object; the callers here pass string
    // literals.
    const char* m_verb;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_last{};
    bool m_shown = false;
};

// Stops at the first zero byte or at size, whichever comes first, so a field filled to its last
// byte needs no terminator.
std::string header_text(const std::uint8_t* bytes, std::size_t size) {
    std::size_t length = strnlen(reinterpret_cast<const char*>(bytes), size);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Creates the parent folders first, so callers can name a path such as OUT/sys/boot.bin before OUT
// exists.
Status write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    TRY(create_folders(path.parent_path()));
    return write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Prints as it goes: if the file system cannot be opened, the header lines are already out when
// the error is returned.
Status info(Disc& disc) {
    TRY_ASSIGN(auto head, disc.header());
    std::printf("container: %s\n", std::string(container_name(disc.container())).c_str());
    std::printf("disc:      %s\n", disc.is_wii() ? "Wii" : "GameCube");
    std::printf("disc ID:   %s\n", header_text(head.data(), 6).c_str());
    // Covers header bytes 0x20 through 0x5F, so the header must hold at least 0x60 bytes.
    std::printf("title:     %s\n", header_text(head.data() + 0x20, 0x40).c_str());
    std::printf("disc size: %llu bytes\n", static_cast<unsigned long long>(disc.size()));
    TRY_ASSIGN(auto fs, disc.open_file_system());
    TRY_ASSIGN(auto entries, fs->entries());
    std::uint64_t files = 0, bytes = 0;
    for (const FileEntry& e : entries) {
        // The comma joins both additions into one statement, so the if guards the count and the
        // size alike.
        if (!e.is_directory) ++files, bytes += e.size;
    }
    TRY_ASSIGN(auto dol, fs->main_dol());
    std::printf("main.dol:  %zu bytes\n", dol.size());
    std::printf("files:     %llu (%llu bytes)\n", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(bytes));
    return {};
}

Status files(Disc& disc) {
    TRY_ASSIGN(auto fs, disc.open_file_system());
    TRY_ASSIGN(auto entries, fs->entries());
    for (const FileEntry& e : entries) {
        // Directories leave the 12-character size column blank and end in a slash, which keeps the
        // paths aligned.
        if (e.is_directory)
            std::printf("%12s  %s/\n", "", e.path.c_str());
        else
            std::printf("%12llu  %s\n", static_cast<unsigned long long>(e.size), e.path.c_str());
    }
    return {};
}

// Writes the system files first, then the tree. The first error ends the run, and what was written
// before it stays in OUT.
Status extract(Disc& disc, const fs::path& out) {
    TRY_ASSIGN(auto fs, disc.open_file_system());
    TRY_ASSIGN(auto boot, fs->boot_block());
    TRY(write_bytes(out / "sys" / "boot.bin", boot));
    TRY_ASSIGN(auto bi2, fs->second_boot_block());
    TRY(write_bytes(out / "sys" / "bi2.bin", bi2));
    TRY_ASSIGN(auto apploader, fs->apploader());
    TRY(write_bytes(out / "sys" / "apploader.img", apploader));
    TRY_ASSIGN(auto fst, fs->file_system_table());
    TRY(write_bytes(out / "sys" / "fst.bin", fst));
    TRY_ASSIGN(auto dol, fs->main_dol());
    TRY(write_bytes(out / "sys" / "main.dol", dol));
    TRY_ASSIGN(auto entries, fs->entries());
    std::uint64_t total = 0, done = 0;
    for (const FileEntry& e : entries) total += e.size;
    // One 1 MiB buffer serves all the files, so memory use does not grow with file size.
    std::vector<std::uint8_t> buffer(1 << 20);
    ProgressLine progress("extracting");
    for (const FileEntry& e : entries) {
        // The local variable fs does not get in the way here: name lookup before :: ignores
        // variables and finds the namespace alias.
        fs::path target = out / "files" / path_from_text(e.path);
        // Directory entries are created in their own right, so empty folders also appear in the
        // output.
        if (e.is_directory) {
            TRY(create_folders(target));
            continue;
        }
        TRY(create_folders(target.parent_path()));
        TRY_ASSIGN(auto reader, fs->open_file(e));
        TRY_ASSIGN(auto file, platform::BulkFile::create(target, e.size, k_always_cached));
        for (;;) {
            TRY_ASSIGN(std::size_t n, reader->read(buffer));
            if (n == 0) break;
            // Only the first n bytes come from this read; the rest of the buffer may still hold
            // older data. The target path is put in front of the error because main's message
            // names no file.
            if (auto put = file.append(std::span(buffer).first(n)); !put)
                return fail(path_text(target) + ": " + put.error());
            done += n;
            progress.update(done, total, e.path);
        }
        // Closing can fail too, so its result is checked before the file counts as extracted.
        if (auto closed = file.close(); !closed) return fail(path_text(target) + ": " + closed.error());
    }
    // Draws the final 100% even for a tree without file data, where the loop never called update.
    progress.update(total, total);
    return {};
}

// Three outcomes: an error means the check could not be carried out, false means a hash did not
// match, true means nothing bad was found. main exits with 1 for the first two but prints a
// message only for the error, since the mismatch is already reported here.
Result<bool> verify(Disc& disc) {
    TRY_ASSIGN(auto fs, disc.open_file_system());
    VerifyReport report;
    {
        // The inner block destroys the progress line, and so ends it with a newline, before the
        // verdict is printed. The report is declared outside to outlive it.
        ProgressLine progress("checking");
        TRY_ASSIGN(report, fs->verify([&](std::uint64_t done, std::uint64_t total) {
            progress.update(done, total);
            return true;
        }));
    }
    if (!disc.is_wii()) {
        std::printf("GameCube discs carry no hashes to check\n");
        return true;
    }
    if (report.ok) {
        std::printf("ok: %llu clusters checked\n", static_cast<unsigned long long>(report.clusters_checked));
    } else {
        std::printf("bad: %s\n", report.first_bad.c_str());
    }
    return report.ok;
}

Status raw(Disc& disc, const fs::path& out) {
    TRY_ASSIGN(auto file, platform::BulkFile::create(out, disc.size(), k_always_cached));
    std::vector<std::uint8_t> buffer(4 << 20);
    ProgressLine progress("copying");
    for (std::uint64_t offset = 0; offset < disc.size();) {
        // The minimum is taken in 64 bits and is at most 4 MiB, so the cast cannot lose anything.
        // A 10 MiB disc is copied in steps of 4, 4 and 2 MiB.
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), disc.size() - offset));
        TRY(disc.read_raw(offset, std::span(buffer).first(take)));
        if (auto put = file.append(std::span(buffer).first(take)); !put)
            return fail(path_text(out) + ": " + put.error());
        offset += take;
        progress.update(offset, disc.size());
    }
    if (auto closed = file.close(); !closed) return fail(path_text(out) + ": " + closed.error());
    return {};
}

}  // namespace

// Exit codes: 0 for success, 1 when the image cannot be processed or fails verification, 2 for
// wrong usage.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    std::string command = argv[1];
    // Commands that write need exactly four arguments, the others exactly three; argv[3] is read
    // only after this has been checked.
    bool needs_out = command == "extract" || command == "raw";
    if ((needs_out && argc != 4) || (!needs_out && argc != 3) ||
        (command != "info" && command != "files" && command != "verify" && !needs_out)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    auto disc = Disc::open(path_from_text(argv[2]));
    if (!disc) {
        std::fprintf(stderr, "Could not read this disc image: %s\n", disc.error().c_str());
        return 1;
    }
    Status status;
    if (command == "info")
        status = info(**disc);
    else if (command == "files")
        status = files(**disc);
    else if (command == "extract")
        status = extract(**disc, path_from_text(argv[3]));
    else if (command == "raw")
        status = raw(**disc, path_from_text(argv[3]));
    else {
        // Two questions in turn: ok itself tells whether the check ran, *ok whether the hashes
        // matched.
        auto ok = verify(**disc);
        if (!ok)
            status = fail(ok.error());
        else if (!*ok)
            return 1;
    }
    if (!status) {
        std::fprintf(stderr, "Could not read this disc image: %s\n", status.error().c_str());
        return 1;
    }
    return 0;
}
