// The launcher's entry: command-line modes (window, --serve, call) over one AppState.
#pragma once

namespace quarn::app {

int run(int argc, char** argv);

}  // namespace quarn::app
