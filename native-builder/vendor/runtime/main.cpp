// Entry point of the stand-in runtime: reports what it was started with, then acts as told.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "native_text.h"
#include "standin_runtime.h"

int main(int argc, char** argv) {
    std::vector<std::string> args = standin::arguments(argc, argv);
    std::string game_folder = args.size() > 1 ? args[1] : "";
    std::string config_path = args.size() > 2 ? args[2] : "";
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);

    std::printf("QuarnNative stand-in runtime (builder %s, main.dol %.12s)\n",
                standin::built_builder_revision(), standin::built_dol_sha256());
    std::printf("game folder: %s\n", game_folder.c_str());
    std::printf("config: %s\n", config_path.c_str());
    std::printf("working folder: %s\n", ec ? "?" : standin::path_text(cwd).c_str());
    for (std::size_t i = 3; i < args.size(); ++i) std::printf("extra argument: %s\n", args[i].c_str());

    // The runtime's own variables, sorted so the output does not depend on environment order.
    std::vector<std::string> tess;
    for (const auto& entry : standin::environment())
        if (entry.compare(0, 5, "TESS_") == 0) tess.push_back(entry);
    std::sort(tess.begin(), tess.end());
    for (const auto& entry : tess) std::printf("env %s\n", entry.c_str());
    std::fflush(stdout);

    if (args.size() < 3) {
        std::fprintf(stderr, "usage: QuarnNative.exe GAME_FOLDER CONFIG_TOML\n");
        return 2;
    }
    return standin::run_scripted_behaviour(game_folder, config_path);
}
