// Entry point of the stand-in runtime: reports what it was started with, then acts as told.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "standin_runtime.h"

extern char** environ;

int main(int argc, char** argv) {
    std::string game_folder = argc > 1 ? argv[1] : "";
    std::string config_path = argc > 2 ? argv[2] : "";
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);

    std::printf("QuarnNative stand-in runtime (builder %s, main.dol %.12s)\n",
                standin::built_builder_revision(), standin::built_dol_sha256());
    std::printf("game folder: %s\n", game_folder.c_str());
    std::printf("config: %s\n", config_path.c_str());
    std::printf("working folder: %s\n", ec ? "?" : cwd.string().c_str());
    for (int i = 3; i < argc; ++i) std::printf("extra argument: %s\n", argv[i]);

    // The runtime's own variables, sorted so the output does not depend on environment order.
    std::vector<std::string> tess;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "TESS_", 5) == 0) tess.emplace_back(*e);
    std::sort(tess.begin(), tess.end());
    for (const auto& entry : tess) std::printf("env %s\n", entry.c_str());
    std::fflush(stdout);

    if (argc < 3) {
        std::fprintf(stderr, "usage: QuarnNative.exe GAME_FOLDER CONFIG_TOML\n");
        return 2;
    }
    return standin::run_scripted_behaviour(game_folder, config_path);
}
