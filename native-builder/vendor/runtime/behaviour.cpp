// What the stand-in runtime does after start-up, driven by its environment so tests can steer it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "native_text.h"
#include "standin_runtime.h"

namespace fs = std::filesystem;

namespace standin {
namespace {

// Flushes after each line so that a process reading through a pipe sees it at once, even while the
// runtime later waits.
void say(FILE* stream, const std::string& text) {
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

// Text of nothing but whitespace returns early, as substr would throw on npos. For " a b \r\n",
// first is 1 and last is 3, giving "a b"; dropping the \r also lets scripts have Windows line
// endings.
std::string trimmed(std::string text) {
    const char* space = " \t\r\n";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A 2 x 2 24-bit bitmap, enough for a thumbnail the launcher can show.
std::string tiny_bitmap() {
    // 54 header bytes plus two rows of 8 make the 70 in the size field: each row is two 3-byte
    // pixels padded to a multiple of four.
    const unsigned char bmp[] = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
        0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0b, 0, 0, 0x13, 0x0b, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x20, 0x40, 0xc0, 0xc0, 0x40, 0x20, 0, 0, 0x40, 0xc0, 0x20, 0x20, 0x20, 0x20, 0, 0};
    // The explicit length is needed because the data contains zero bytes.
    return std::string(reinterpret_cast<const char*>(bmp), sizeof bmp);
}

bool write_whole(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

// Writes {id}.tsstate, its sidecar and thumbnail where the runtime keeps save states.
int save_state(const std::string& game_folder, const std::string& id, const std::string& note) {
    fs::path folder = file_path(env_or("TESS_STATE_DIR", path_text(fs::current_path() / "savestates")));
    std::error_code ec;
    // An error here is not reported on its own; if the folder is missing, the writes below fail
    // and report it.
    fs::create_directories(folder, ec);
    std::string digest;
    {
        std::ifstream marker(file_path(game_folder) / ".quarn-launcher-ready");
        std::stringstream text;
        text << marker.rdbuf();
        digest = trimmed(text.str());
    }
    // The marker's digest wins; the built-in one is used when the marker is missing or blank.
    if (digest.empty()) digest = built_dol_sha256();
    auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    std::string state = "TSSTATE1" + digest;
    std::string sidecar = "{\"format\":1,\"saved_ms\":" + std::to_string(now_ms) +
                          ",\"dol_sha256\":" + json_string(digest) + ",\"note\":" + json_string(note) + "}";
    // Stops at the first failed write, so files written before it stay: if the sidecar fails, the
    // .tsstate is already there.
    if (!write_whole(folder / (id + ".tsstate"), state) || !write_whole(folder / (id + ".json"), sidecar) ||
        !write_whole(folder / (id + ".bmp"), tiny_bitmap())) {
        say(stderr, "[SaveState] could not write " + path_text(folder / id));
        return 1;
    }
    say(stdout, "[SaveState] saved " + id);
    return 0;
}

// Polls every 20 ms with no time limit. An error from the check counts as not there yet, so
// waiting goes on.
void wait_for(const std::string& path) {
    std::error_code ec;
    while (!fs::exists(file_path(path), ec)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Runs one command; returns true with `exit_code` set when the command ends the program.
bool run_command(const std::string& game_folder, const std::string& line, int& exit_code) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::string rest;
    // The rest of the line stays in one piece, so `out` and `err` keep inner spaces. `save` splits
    // it again: "save s1 before boss" gives id "s1" and note "before boss".
    std::getline(words, rest);
    rest = trimmed(rest);
    if (verb == "out") {
        say(stdout, rest);
    } else if (verb == "err") {
        say(stderr, rest);
    } else if (verb == "lines") {
        // Text that is not a number gives 0, and zero or negative counts print nothing.
        long count = std::strtol(rest.c_str(), nullptr, 10);
        for (long i = 1; i <= count; ++i) std::printf("line %ld\n", i);
        std::fflush(stdout);
    } else if (verb == "save") {
        std::istringstream args(rest);
        std::string id;
        args >> id;
        std::string note;
        std::getline(args, note);
        // Only a failed save ends the program; after a good one the script goes on.
        if (save_state(game_folder, id, trimmed(note)) != 0) {
            exit_code = 1;
            return true;
        }
    } else if (verb == "wait") {
        wait_for(rest);
    } else if (verb == "exit") {
        exit_code = static_cast<int>(std::strtol(rest.c_str(), nullptr, 10));
        return true;
    } else if (!verb.empty() && verb[0] != '#') {
        // Blank lines and lines starting with # are skipped silently. An unknown verb is reported
        // but does not stop the script.
        say(stderr, "stand-in runtime: unknown command " + verb);
    }
    return false;
}

}  // namespace

// Runs the script first, then the shortcut variables. A command that ends the program skips
// everything after it. A missing config file or save state is only reported and does not change
// the exit code.
int run_scripted_behaviour(const std::string& game_folder, const std::string& config_path) {
    std::error_code ec;
    if (!fs::is_regular_file(file_path(config_path), ec)) say(stderr, "warning: config file missing: " + config_path);
    if (std::string load = env_or("TESS_LOAD_STATE", ""); !load.empty()) {
        if (fs::is_regular_file(file_path(load), ec))
            say(stdout, "[SaveState] loaded " + load);
        else
            say(stderr, "[SaveState] cannot load " + load);
    }

    int exit_code = 0;
    if (std::string script = env_or("QUARN_STANDIN_SCRIPT", ""); !script.empty()) {
        std::ifstream in(file_path(script));
        if (!in) say(stderr, "stand-in runtime: cannot read script " + script);
        std::string line;
        // An unreadable script yields no lines, so control falls through to the shortcuts.
        while (std::getline(in, line))
            if (run_command(game_folder, line, exit_code)) return exit_code;
    }
    // Shortcuts for the common cases, applied in this order.
    if (std::string lines; env_value("QUARN_STANDIN_LINES", lines)) run_command(game_folder, "lines " + lines, exit_code);
    // The value goes through the same parser, so text after the first word becomes the note.
    if (std::string id = env_or("QUARN_STANDIN_SAVE", ""); !id.empty())
        if (run_command(game_folder, "save " + id, exit_code)) return exit_code;
    // Waits after the save, so the state files can be inspected while the process is still
    // running.
    if (std::string path = env_or("QUARN_STANDIN_WAIT_FOR", ""); !path.empty()) wait_for(path);
    // Reached only when no earlier command ended the run; unset, empty or non-numeric values give
    // 0.
    return static_cast<int>(std::strtol(env_or("QUARN_STANDIN_EXIT", "0").c_str(), nullptr, 10));
}

}  // namespace standin
