// A stand-in for the native runtime in tests: follows a small script of output, file and exit steps.
//
// Steps come from the arguments after "--run", or else from the environment variable
// QUARN_STANDIN (one step per line), so a launched copy can be steered by its test:
//   out TEXT / err TEXT        write TEXT and a line feed to standard output / error
//   hex out|err HEX            write raw bytes given in hexadecimal
//   lines out|err N PREFIX     write N lines "PREFIX 0" ... "PREFIX N-1" in one go
//   env NAME                   write "NAME=value" or "NAME unset" to standard output
//   args                       write each argument and the working folder, one per line
//   state ID                   write ID.tsstate, ID.json and ID.bmp into TESS_STATE_DIR and
//                              print "[SaveState] saved ID"
//   pidfile PATH               write the process id to PATH
//   copy FROM TO               copy the file FROM to TO, to show a test what the game found
//   sleep MS                   pause
//   hang                       sleep until killed
//   raise SIGNAL               end by that signal
//   exit CODE                  end with CODE (unsigned 32-bit values are truncated by the OS)
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

int stream_fd(const std::string& name) { return name == "err" ? 2 : 1; }

std::string rest_after(const std::string& step, std::size_t words) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < words; ++i) {
        pos = step.find(' ', pos);
        if (pos == std::string::npos) return {};
        ++pos;
    }
    return step.substr(pos);
}

int run_step(const std::string& step, int argc, char** argv) {
    std::istringstream in(step);
    std::string verb;
    in >> verb;
    if (verb == "out" || verb == "err") {
        write_all(stream_fd(verb), rest_after(step, 1) + "\n");
    } else if (verb == "hex") {
        std::string which, hex, bytes;
        in >> which >> hex;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        write_all(stream_fd(which), bytes);
    } else if (verb == "lines") {
        std::string which;
        long count = 0;
        in >> which >> count;
        std::string prefix = rest_after(step, 3), text;
        for (long i = 0; i < count; ++i) text += prefix + " " + std::to_string(i) + "\n";
        write_all(stream_fd(which), text);
    } else if (verb == "env") {
        std::string name;
        in >> name;
        const char* value = std::getenv(name.c_str());
        write_all(1, value ? name + "=" + value + "\n" : name + " unset\n");
    } else if (verb == "args") {
        for (int i = 1; i < argc; ++i) write_all(1, std::string("arg ") + argv[i] + "\n");
        write_all(1, "cwd " + std::filesystem::current_path().string() + "\n");
    } else if (verb == "state") {
        std::string id;
        in >> id;
        const char* dir = std::getenv("TESS_STATE_DIR");
        std::filesystem::path folder = dir ? dir : ".";
        std::ofstream(folder / (id + ".tsstate"), std::ios::binary) << "state";
        std::ofstream(folder / (id + ".json"), std::ios::binary)
            << R"({"format":1,"saved_ms":1700000000000,"note":"stand-in"})";
        std::ofstream(folder / (id + ".bmp"), std::ios::binary) << "BMxx";
        write_all(1, "[SaveState] saved " + id + "\n");
    } else if (verb == "pidfile") {
        std::ofstream(rest_after(step, 1)) << ::getpid() << "\n";
    } else if (verb == "copy") {
        std::string from, to;
        in >> from >> to;
        std::error_code ec;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) write_all(2, "copy failed: " + ec.message() + "\n");
    } else if (verb == "sleep") {
        long ms = 0;
        in >> ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (verb == "hang") {
        for (;;) ::pause();
    } else if (verb == "raise") {
        int number = 0;
        in >> number;
        std::signal(number, SIG_DFL);
        std::raise(number);
    } else if (verb == "exit") {
        unsigned long code = 0;
        in >> code;
        std::_Exit(static_cast<int>(code));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> steps;
    if (argc > 1 && std::string(argv[1]) == "--run") {
        for (int i = 2; i < argc; ++i) steps.emplace_back(argv[i]);
    } else if (const char* script = std::getenv("QUARN_STANDIN")) {
        std::istringstream lines(script);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) steps.push_back(line);
    }
    for (const auto& step : steps) run_step(step, argc, argv);
    return 0;
}
