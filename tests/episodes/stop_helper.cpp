// Runs one launch's episode step on an archive, so a test can stop it part-way in another process.
//   quarn_episodes_stop_helper ARCHIVE [EPISODE]   (skip menus on; no episode: a plain launch)
#include <cstdio>
#include <optional>
#include <string>

#include "episodes/direct.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::optional<std::string> episode;
    if (argc > 2) episode = argv[2];
    auto done = quarn::episodes::prepare_episode_start(argv[1], episode, true, false, true);
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
