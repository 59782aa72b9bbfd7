// What a check of the prepared game's files found: the answer of `verify_game`, kept apart so that
// other reports (a crash report among them) can carry it without the rest of the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::game_files {

struct GameCheck {
    std::uint64_t files = 0;           // files the record lists
    std::vector<std::string> damaged;  // wrong size or contents, paths relative to the game folder
    std::vector<std::string> missing;  // listed but gone (or no longer a plain file)
    std::vector<std::string> extra;    // under sys/ and files/ but not listed: reported, never deleted
    bool record_made = false;          // the folder had no record yet; it was made from its files now

    bool intact() const { return damaged.empty() && missing.empty(); }
};

}  // namespace quarn::game_files
