// The image file (or its split parts) as one read-only address space.
#include <algorithm>

#include "disc_image/detail.h"

#include "texts/texts.h"
#include "platform/files.h"
#include "util/text.h"

namespace quarn::disc_image::detail {
namespace fs = std::filesystem;

Error truncated_image() {
    return texts::tr(
        "the disc image is incomplete: it ends before data it refers to (the download or copy may "
        "have been cut short, or a part file is missing)");
}

namespace {

Error open_failure_text(const fs::path& path, const platform::OpenFailure& failure) {
    switch (failure.reason) {
    case platform::OpenFailure::Reason::Folder: return texts::tr("this is a folder, not a disc image file");
    case platform::OpenFailure::Reason::NotRegularFile:
        return texts::tr("{file}: this is not a regular file (a pipe or a device), not a disc image file",
                         {{"file", path_text(path.filename())}});
    case platform::OpenFailure::Reason::System: break;
    }
    return path_text(path.filename()) + ": " + failure.system_text;
}

}  // namespace

Result<std::unique_ptr<FileSource>> FileSource::open(const std::vector<fs::path>& parts) {
    std::unique_ptr<FileSource> source(new FileSource());
    for (const fs::path& path : parts) {
        auto file = platform::ReadOnlyFile::open(path);
        if (!file) return fail(open_failure_text(path, file.error()));
        file->expect_sequential_reads();
        std::uint64_t size = file->size();
        source->m_parts.push_back(Part{std::move(*file), source->m_size, size});
        source->m_size += size;
    }
    return source;
}

FileSource::~FileSource() = default;

Status FileSource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset > m_size || out.size() > m_size - offset) return fail(truncated_image());
    // Parts are few; find the first one holding the offset, then walk forward.
    auto it = std::upper_bound(m_parts.begin(), m_parts.end(), offset,
                               [](std::uint64_t value, const Part& part) { return value < part.start; });
    std::size_t index = static_cast<std::size_t>(it - m_parts.begin()) - 1;
    std::size_t done = 0;
    while (done < out.size()) {
        const Part& part = m_parts[index];
        std::uint64_t within = offset + done - part.start;
        if (within >= part.size) {
            ++index;
            continue;
        }
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, part.size - within));
        auto n = part.file.read_at(within, out.subspan(done, want));
        if (!n) return fail(texts::tr("reading the disc image failed: {error}", {{"error", n.error()}}));
        if (*n == 0) return fail(truncated_image());  // the file shrank while open
        done += *n;
    }
    return {};
}

namespace {

// Collects base+suffix(i) for i = first.. while the files exist.
template <typename Name>
std::vector<fs::path> collect(const fs::path& folder, int first, int limit, Name name) {
    std::vector<fs::path> parts;
    for (int i = first; i < limit; ++i) {
        fs::path candidate = folder / path_from_text(name(i));
        if (!file_exists(candidate)) break;
        parts.push_back(candidate);
    }
    return parts;
}

}  // namespace

std::vector<fs::path> split_parts(const fs::path& picked) {
    const std::string name = path_string(picked.filename());
    const fs::path folder = picked.parent_path();
    auto in_folder = [&](const std::string& file) { return folder / path_from_text(file); };
    const std::string lower = ascii_lower(name);

    // name.wbfs + name.wbf1 .. name.wbf9
    if (lower.size() > 5 && lower.compare(lower.size() - 4, 3, "wbf") == 0 && lower[lower.size() - 5] == '.') {
        char last = lower.back();
        if (last == 's' || (last >= '1' && last <= '9')) {
            std::string stem = name.substr(0, name.size() - 1);
            std::string first = stem + "s";
            if (!file_exists(in_folder(first))) first = stem + "S";
            if (file_exists(in_folder(first))) {
                std::vector<fs::path> parts{in_folder(first)};
                for (int i = 1; i <= 9; ++i) {
                    fs::path next = in_folder(stem + std::to_string(i));
                    if (!file_exists(next)) break;
                    parts.push_back(next);
                }
                if (last == 's' || parts.size() > static_cast<std::size_t>(last - '0')) return parts;
            }
        }
    }

    // name.partN.iso
    if (std::size_t dot = lower.rfind('.'); dot != std::string::npos && dot > 0) {
        std::size_t part_dot = lower.rfind('.', dot - 1);
        if (part_dot != std::string::npos && lower.compare(part_dot + 1, 4, "part") == 0 &&
            all_digits(std::string_view(lower).substr(part_dot + 5, dot - part_dot - 5))) {
            std::string stem = name.substr(0, part_dot + 5);
            std::string ext = name.substr(dot);
            auto parts = collect(folder, 0, 100, [&](int i) { return stem + std::to_string(i) + ext; });
            if (std::find(parts.begin(), parts.end(), in_folder(name)) != parts.end()) return parts;
        }
        // name.iso.N (the first part is name.iso itself)
        if (all_digits(std::string_view(lower).substr(dot + 1))) {
            std::string base = name.substr(0, dot);
            if (file_exists(in_folder(base))) {
                std::vector<fs::path> parts{in_folder(base)};
                auto rest = collect(folder, 1, 100, [&](int i) { return base + "." + std::to_string(i); });
                parts.insert(parts.end(), rest.begin(), rest.end());
                if (std::find(parts.begin(), parts.end(), in_folder(name)) != parts.end()) return parts;
            }
        } else if (file_exists(in_folder(name + ".1"))) {
            std::vector<fs::path> parts{picked};
            auto rest = collect(folder, 1, 100, [&](int i) { return name + "." + std::to_string(i); });
            parts.insert(parts.end(), rest.begin(), rest.end());
            return parts;
        }
    }
    return {picked};
}

}  // namespace quarn::disc_image::detail
