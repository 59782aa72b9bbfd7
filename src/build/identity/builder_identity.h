// Build identity: the embedded builder manifest, the checks of builder trees and built runtimes,
// and which runtime the launcher reports and launches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "util/result.h"

namespace quarn::build {

// The manifest text compiled into the launcher (generated from the builder tree at build time).
std::string_view embedded_manifest_text();

std::uint32_t embedded_schema_version();
const std::string& embedded_revision();

// SHA-256 (64 lower-case hex digits) of the manifest's canonical text.
const std::string& compiled_patch_identity();

// The canonical text the identity is the digest of; exposed so the rule can be checked.
std::string canonical_manifest_text();

// "clean-room-{dol12}-{revision}-{identity8}".
std::string build_folder_name(std::string_view dol_sha256);

// Whether the tree at `root` is the builder this launcher was made for. Cached per root against
// the length and modification time of its builder-revision.json for the life of the process.
bool builder_is_current(const std::filesystem::path& root);

// Whether the executable is a current build for the given main.dol digest (its
// runtime-build.json is trusted; the executable itself is not hashed).
bool runtime_is_current(const std::filesystem::path& executable, std::string_view dol_sha256);

// The current build for the given main.dol digest in the data folder's builds folder, when there
// is one whose path survives being stored as text (a name that is not valid UTF-8 would point
// elsewhere once stored).
std::optional<std::filesystem::path> current_build(std::string_view dol_sha256);
std::optional<std::filesystem::path> current_build(const std::filesystem::path& builds, std::string_view dol_sha256);

// Component-wise prefix test: `path` lies in `folder` ({data}/builds2 is not in {data}/builds),
// as written or once ".." steps are resolved.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// For get_state; give them a copy of the settings.
bool runtime_ready(const settings::Settings& settings);
std::string runtime_label(const settings::Settings& settings);
// The same, with the command's builds folder and readiness marker text already at hand.
bool runtime_ready(const settings::Settings& settings, const std::filesystem::path& builds,
                   std::string_view marker_text);
std::string runtime_label(const settings::Settings& settings, const std::filesystem::path& builds);

// The executable a launch starts, or the text telling the player what is missing.
Result<std::filesystem::path> resolve_runtime(const settings::Settings& settings);

}  // namespace quarn::build
