// The record of the prepared game (every file's size and digest, written while the preparation
// writes the files), the check of the game folder against it and the repair from the player's disc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "game_files/check_result.h"
#include "util/result.h"

namespace quarn::game_files {

// The record's name inside the game folder.
inline constexpr std::string_view k_record_name = ".quarn-game-files";
// A disc's few thousand files take well under a megabyte of record; more is not a record of ours.
inline constexpr std::uint64_t k_record_limit = 16 * 1024 * 1024;

// XXH3-128 of a file's bytes, fed in pieces: fast enough that reading, not hashing, sets the pace.
class FileDigest {
public:
    FileDigest();
    ~FileDigest();
    FileDigest(FileDigest&&) noexcept;
    FileDigest& operator=(FileDigest&&) noexcept;
    void update(std::span<const std::uint8_t> bytes);
    std::string hex() const;  // 32 lowercase hex digits

private:
    struct State;
    std::unique_ptr<State> m_state;
};

std::string digest_hex(std::span<const std::uint8_t> bytes);

struct RecordedFile {
    std::string path;  // relative to the game folder, '/'-separated, the name's bytes as on disk
    std::uint64_t size = 0;
    std::string digest;
};

struct GameRecord {
    std::vector<RecordedFile> files;
    const RecordedFile* find(std::string_view path) const;
};

std::string record_text(const GameRecord& record);
Result<GameRecord> parse_record(std::string_view text);
Status write_record(const std::filesystem::path& game, const GameRecord& record);
// Nothing when the folder has no record (a folder prepared before records were kept).
Result<std::optional<GameRecord>> read_record(const std::filesystem::path& game);

// The record's path text of a file below the game folder, and back.
std::string record_path(const std::filesystem::path& relative);
std::filesystem::path record_path_to_fs(std::string_view path);

// Size and digest of a file as it is on disk now.
Result<RecordedFile> digest_file(const std::filesystem::path& game, std::string_view path);

// Bytes checked so far, of how many, and the file being read (empty in the last report, which
// comes once everything is checked).
using CheckProgress = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& file)>;

// Puts the launcher's own edits of the archive back as a launch does before it makes new ones, so
// that a pending direct start or button-prompt edit is never taken for damage.
Status undo_archive_edits(const std::filesystem::path& game);

// Checks every recorded file (missing, wrong size, wrong digest), files in parallel, and lists
// files under sys/ and files/ the record does not know. A folder without a record gets one made
// from its files as they are. Progress is reported at most every 80 ms, from the calling thread.
Result<GameCheck> check_game(const std::filesystem::path& game, const CheckProgress& progress);

nlohmann::ordered_json check_json(const GameCheck& check);

}  // namespace quarn::game_files
