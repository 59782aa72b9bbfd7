// Renders layouts into the runtime's input map text and writes the map files of a setup.
#include "controls/input_map.h"

#include "texts/texts.h"

#include <algorithm>

#include <system_error>
#include <utility>
#include <vector>

#include "controls/prompt_mode.h"
#include "platform/files.h"
#include "util/text.h"

namespace quarn::controls {
namespace fs = std::filesystem;

namespace {

// Turns a controller setup into the text files the runtime reads. The setup is normalised, its
// prompt mode is written, and each pad is rendered to text before the first map file is replaced.
// Leftover files go after the new ones are in place, and a failed write returns before that
// cleanup. Slot "0" is rendered once more as player one's file, whose path is the result.
const char* flag(bool value) { return value ? "true" : "false"; }

bool is_controller_map_name(const std::string& name) {
    return name.size() > 10 && name.starts_with("controller-") && name.ends_with(".txt");
}

// Files of slots that no longer exist would otherwise keep feeding the runtime stale players. The
// files of `kept` were just replaced, so a running game never finds its player's file missing.
void remove_stale_controller_maps(const fs::path& folder, const std::vector<fs::path>& kept) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // Paths are collected first and deleted after the walk, since it is unspecified whether a
    // directory iterator still sees an entry removed while it runs.
    std::vector<fs::path> doomed;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        // Paths are compared lexically, so `kept` must be built from the same `folder`; another
        // spelling of it would make the fresh files look stale.
        if (is_controller_map_name(path_string(it->path().filename())) && !it->is_directory(type_ec) &&
            std::find(kept.begin(), kept.end(), it->path()) == kept.end()) {
            doomed.push_back(it->path());
        }
    }
    for (const auto& path : doomed) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

// The running game re-reads these files, so each is replaced by a rename rather than rewritten in place.
Status write_map(const fs::path& path, const std::string& text) {
    if (auto written = write_file_replacing(path, text); !written) {
        return fail(texts::tr("Could not write the controller mapping: {error}", {{"error", written.error()}}));
    }
    return {};
}

}  // namespace

std::string input_map_text(const Controls& layout) {
    std::string out = "# Written by Quarn Launcher from the Controls page. Edit the launcher settings instead.\n";
    for (const auto& key : wii_input_keys()) {
        // Lines follow wii_input_keys, not the map's alphabetical order. A key missing from the
        // layout gets no line, while one bound to nothing gives a bare "home=", so the file keeps
        // the two cases apart.
        if (auto it = layout.bindings.find(key); it != layout.bindings.end()) out += key + "=" + it->second + "\n";
    }
    if (layout.pointer != "auto") out += "pointer=" + layout.pointer + "\n";
    out += "nunchuk_stick=" + layout.nunchuk_stick + "\n";
    out += std::string("gyro_invert_x=") + flag(layout.gyro_invert_x) + "\n";
    out += std::string("gyro_invert_y=") + flag(layout.gyro_invert_y) + "\n";
    out += std::string("motion=") + flag(layout.motion) + "\n";
    out += "motion_target=" + layout.motion_target + "\n";
    out += "motion_sensitivity=" + fixed_decimals(layout.motion_sensitivity, 2) + "\n";
    out += std::string("motion_invert_x=") + flag(layout.motion_invert_x) + "\n";
    out += std::string("motion_invert_y=") + flag(layout.motion_invert_y) + "\n";
    return out;
}

Result<fs::path> write_input_maps(const fs::path& profile_dir, const RawSetup& setup, std::uint32_t input_mode,
                                  std::string_view button_prompts) {
    TRY(create_folders(profile_dir));
    // Normalising first limits the slots to "0" to "3", so a slot can go straight into a file name
    // below.
    RawSetup normalised = normalise_setup(setup);
    fs::path maps_dir = profile_dir / "input-maps";
    TRY(create_folders(maps_dir));
    TRY(controls::write_prompt_mode(profile_dir, input_mode, button_prompts));

    std::vector<std::pair<fs::path, std::string>> files;
    std::vector<fs::path> written;
    for (const auto& [slot, layout] : normalised.pads) {
        files.emplace_back(maps_dir / ("controller-" + slot + ".txt"), input_map_text(layout));
    }
    for (const auto& [path, text] : files) {
        TRY(write_map(path, text));
        written.push_back(path);
    }
    remove_stale_controller_maps(maps_dir, written);

    auto first = normalised.pads.find("0");
    fs::path player_one = profile_dir / "input-map.txt";
    // Slot "0" is used whatever `active` says. A setup with only pad "2" leaves `first` at the
    // end, and a fresh layout is written: settings lines without any bindings.
    TRY(write_map(player_one, input_map_text(first != normalised.pads.end() ? first->second : Controls{})));
    return player_one;
}

}  // namespace quarn::controls
