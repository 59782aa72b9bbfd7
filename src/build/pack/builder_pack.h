// Builder packs: finding an installed one, and fetching, verifying and installing one over HTTPS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/events.h"
#include "platform/https_get.h"
#include "util/result.h"

namespace quarn::build {

// Where installed packs are looked for, in this order. Tests pass their own.
struct PackSearch {
    std::optional<std::filesystem::path> environment_pack;  // QUARN_BUILDER_PACK
    std::optional<std::filesystem::path> executable_pack;   // {exe folder}/builder-pack
    std::optional<std::filesystem::path> cache;             // {data}/builder-packs, every sub-folder
    std::optional<std::filesystem::path> development_pack;  // builder-pack in the source checkout
};

// The folder of the data folder that downloaded packs are installed into.
inline constexpr const char* k_pack_cache_name = "builder-packs";

PackSearch default_pack_search();

// The first candidate whose native-builder is current and that has its Python.
std::optional<std::filesystem::path> find_installed_pack(const PackSearch& search = default_pack_search());

// Every tool and source folder a build needs is in place, and the builder is current.
bool pack_layout_ok(const std::filesystem::path& pack);

// The manifest address compiled in, if any.
std::optional<std::string> builder_pack_source();

inline constexpr std::size_t k_download_chunk = 1024 * 1024;
inline constexpr std::uint64_t k_max_archive_size = 3ull * 1024 * 1024 * 1024;
inline constexpr std::uint64_t k_max_unpacked_size = 4ull * 1024 * 1024 * 1024;
inline constexpr std::uint64_t k_max_file_count = 50000;
inline constexpr std::size_t k_max_manifest_size = 65536;

struct BuilderReleaseManifest {
    std::int64_t schema_version = 0;
    std::string version;
    std::string platform;
    std::string archive_url;
    std::uint64_t archive_size = 0;
    std::string archive_sha256;
    std::uint64_t unpacked_size = 0;
    std::uint64_t file_count = 0;
};

// The JSON shape only: every key present with its type ("Builder manifest is invalid: ...").
Result<BuilderReleaseManifest> parse_pack_manifest(std::string_view text);
bool valid_pack_version(std::string_view version);

// Where the download reports: lines for the build log, events for the page.
struct PackReporter {
    std::function<void(const std::string& line)> log;
    EventSink& events;
};

// Returns the folder of a verified installed pack for the manifest at `manifest_url`, downloading
// and installing it into {data_folder}/builder-packs when the cached copy is missing or stale.
Result<std::filesystem::path> obtain_builder_pack(std::string_view manifest_url,
                                                  const std::filesystem::path& data_folder, PackReporter reporter,
                                                  const platform::HttpsTestOptions& https = {});

// How a build runs with a pack: its interpreter, the arguments before the script, and the
// environment (the pack's compilers and Python first on PATH, PYTHONHOME set, PYTHONPATH gone).
struct PackInterpreter {
    std::filesystem::path program;
    std::vector<std::string> leading_arguments;
    std::vector<platform::EnvChange> environment;
};

// `current_path` is this process's PATH, or nullopt when it has none.
Result<PackInterpreter> pack_interpreter(const std::filesystem::path& pack, std::optional<std::string> current_path);

}  // namespace quarn::build
