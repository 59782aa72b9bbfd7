// Declarations shared by the stand-in runtime's sources.
#pragma once

#include <string>

namespace standin {

// Values baked in by the builder for the disc it built from.
const char* built_dol_sha256();
const char* built_builder_revision();

// Carries out the behaviour the environment asks for; returns the exit code.
int run_scripted_behaviour(const std::string& game_folder, const std::string& config_path);

}  // namespace standin
