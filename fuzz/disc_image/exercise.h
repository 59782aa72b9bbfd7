// Shared by the disc image fuzz targets and the seed replay test: turns fuzz input into an image
// file of one container kind and drives every reader entry point over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quarn::fuzz {

enum class ImageKind { Iso, Wbfs, Ciso, Gcz, Wia, Rvz, Nfs, Fst };

// "iso", "wbfs", … "fst"; false for an unknown name.
bool image_kind_named(std::string_view name, ImageKind& kind);

// Writes the input as an image of `kind` under `folder` (the container's magic forced, WIA/RVZ
// header hashes fixed so mutations get past them; for Fst the input becomes the file system
// table of a small GameCube disc) and returns the path to open.
std::filesystem::path write_image(ImageKind kind, const std::uint8_t* data, std::size_t size,
                                  const std::filesystem::path& folder);

// Opens the image and walks everything the launcher uses; failures are fine, crashes are not.
void exercise_image(const std::filesystem::path& path);

}  // namespace quarn::fuzz
