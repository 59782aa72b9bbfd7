// Test helper: launches the game as the launcher would and exits at once, leaving the game behind.
#include <cstdio>
#include <cstdlib>

#include "app/app_state.h"
#include "launch/launch.h"

namespace {

struct Silent : quarn::EventSink {
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    static Silent events;
    static quarn::app::AppState state;
    state.settings.value.runtime_override = argv[1];
    auto launched = quarn::launch::launch_game(state.game(), events, {});
    std::printf("%s\n", launched ? "launched" : launched.error().c_str());
    std::fflush(stdout);
    // Leave without waiting for the readers and the watcher, as a closing window does.
    std::_Exit(launched ? 0 : 1);
}
