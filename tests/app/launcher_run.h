// Runs the real launcher binary to its end, keeping what it wrote to each stream.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "app/app_env.h"
#include "platform/process.h"

namespace quarn::apptest {

struct Run {
    int code = -1;  // -1: ended by a signal, or never started (then `err` says why)
    std::string out;
    std::string err;
};

inline void read_to_end(platform::Pipe& pipe, std::string& into) {
    char buffer[4096];
    while (true) {
        auto n = pipe.read(buffer, sizeof buffer);
        if (!n || *n == 0) return;
        into.append(buffer, *n);
    }
}

inline std::string without_carriage_returns(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// Standard input is empty; both outputs are read at once, so neither can fill up and stall it.
inline Run run_launcher(const std::vector<std::string>& arguments,
                        const std::vector<platform::EnvChange>& environment = {}) {
    platform::ProcessOptions options;
    options.program = launcher_binary();
    options.arguments = arguments;
    options.environment_changes = environment;
    options.pipe_output = true;
    Run run;
    auto spawned = platform::Process::spawn(options);
    if (!spawned) {
        run.err = "could not start " + options.program.string() + ": " + spawned.error();
        return run;
    }
    auto out = spawned->take_stdout();
    auto err = spawned->take_stderr();
    std::thread errors([&] { read_to_end(err, run.err); });
    read_to_end(out, run.out);
    errors.join();
#ifdef _WIN32
    // Standard streams are in text mode there, as every console program's: lines end in CR LF.
    for (auto* text : {&run.out, &run.err}) text->assign(without_carriage_returns(*text));
#endif
    auto status = spawned->wait();
    if (!status)
        run.err += "\nwaiting for the launcher: " + status.error();
    else if (status->signal == 0)
        run.code = status->code;
    return run;
}

}  // namespace quarn::apptest
