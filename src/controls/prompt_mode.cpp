// Writes the live prompt mode; replaced through a temporary file so the watching game never reads a partial line.
#include "controls/prompt_mode.h"

#include "texts/texts.h"

#include <string>

#include "platform/files.h"

namespace quarn::controls {

Status write_prompt_mode(const std::filesystem::path& profile_dir, std::uint32_t input_mode,
                         std::string_view button_prompts) {
    std::filesystem::path folder = profile_dir / "input-maps";
    TRY(create_folders(folder));
    std::string text = std::to_string(input_mode) + " " + std::string(button_prompts) + "\n";
    if (auto written = write_file_replacing(folder / "prompt-mode.txt", text); !written) {
        return fail(texts::tr("Could not update live button prompts: {error}", {{"error", written.error()}}));
    }
    return {};
}

}  // namespace quarn::controls
