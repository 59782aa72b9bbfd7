// verify_game: the refusals, the exclusive hold on the game folder and the progress events around
// the check of its files.
#include "disc/prepare/game_check.h"

#include "game_files/game_files.h"
#include "paths/paths.h"
#include "util/text.h"

namespace quarn::disc {

namespace {

// Holds the preparing flag for a check or repair, so no preparation or reset replaces the folder
// under it; released at the end of the holder's scope.
class FolderHold {
public:
    explicit FolderHold(std::atomic<bool>& flag) : m_flag(flag), m_held(!flag.exchange(true)) {}
    ~FolderHold() {
        if (m_held) m_flag.store(false);
    }
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;
    bool held() const { return m_held; }

private:
    std::atomic<bool>& m_flag;
    bool m_held;
};

nlohmann::ordered_json progress_payload(std::uint64_t done, std::uint64_t total, const std::string& file,
                                        const char* phase) {
    return nlohmann::ordered_json{{"done", done}, {"total", total}, {"file", file}, {"phase", phase}};
}

}  // namespace

Result<game_files::GameCheck> verify_game(PrepareShared shared, EventSink& events) {
    if (shared.building.load()) return fail("Wait for the runtime build to finish before checking game files.");
    FolderHold hold(shared.preparing);
    if (!hold.held()) return fail("Wait for the preparation to finish before checking game files.");
    if (launch::holds_game(shared.game_process)) return fail("Close the game first.");
    if (!paths::game_ready()) return fail("The game is not prepared yet: prepare it from your disc first.");
    TRY_ASSIGN(auto check, game_files::check_game(paths::game_dir(), [&](std::uint64_t done, std::uint64_t total,
                                                                          const std::string& file) {
        events.emit("verify-progress", progress_payload(done, total, utf8_lossy(file), file.empty() ? "finish" : "check"));
    }));
    return check;
}

}  // namespace quarn::disc
