// A stand-in for the native runtime in tests: follows a small script of output, file and exit steps.
//
// Steps come from the arguments after "--run", or else from the environment variable
// QUARN_STANDIN (one step per line), so a launched copy can be steered by its test:
//   out TEXT / err TEXT        write TEXT and a line feed to standard output / error
//   hex out|err HEX            write raw bytes given in hexadecimal
//   repeat out|err N HEX       write those bytes N times in one go (Windows caps a command line
//                              at 32767 characters)
//   lines out|err N PREFIX     write N lines "PREFIX 0" ... "PREFIX N-1" in one go
//   env NAME                   write "NAME=value" or "NAME unset" to standard output
//   args                       write each argument and the working folder, one per line
//   state ID                   write ID.tsstate, ID.json and ID.bmp into TESS_STATE_DIR and
//                              print "[SaveState] saved ID"
//   file PATH TEXT             write TEXT into PATH (relative to the working folder), making its folders
//   pidfile PATH               write the process id to PATH
//   copy FROM TO               copy the file FROM to TO, to show a test what the game found
//   sleep MS                   pause
//   wait PATH                  pause until PATH exists (a test's go-ahead)
//   hang                       sleep until killed
//   raise SIGNAL               end by that signal (POSIX)
//   crash                      end by an unhandled access violation (Windows)
//   exit CODE                  end with CODE (unsigned 32-bit; POSIX keeps only the low 8 bits)
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

#include <algorithm>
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

#ifdef _WIN32
// Straight to the handle: the C runtime's text mode would turn every line feed into CR LF.
void write_all(int fd, const std::string& bytes) {
    HANDLE handle = ::GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        // A pipe whose reader is gone fails here; the game goes on without its output.
        if (!::WriteFile(handle, bytes.data() + done, want, &written, nullptr)) return;
        done += written;
    }
}

unsigned long process_id() { return ::GetCurrentProcessId(); }
#else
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

long process_id() { return ::getpid(); }
#endif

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
    } else if (verb == "hex" || verb == "repeat") {
        std::string which, hex, bytes;
        long count = 1;
        in >> which;
        if (verb == "repeat") in >> count;
        in >> hex;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        std::string text;
        for (long i = 0; i < count; ++i) text += bytes;
        write_all(stream_fd(which), text);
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
    } else if (verb == "file") {
        std::string path;
        in >> path;
        std::filesystem::path target(path);
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        std::ofstream(target, std::ios::binary) << rest_after(step, 2);
    } else if (verb == "pidfile") {
        std::ofstream(rest_after(step, 1)) << process_id() << "\n";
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
    } else if (verb == "wait") {
        std::filesystem::path go(rest_after(step, 1));
        std::error_code ec;
        while (!std::filesystem::exists(go, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (verb == "hang") {
#ifdef _WIN32
        for (;;) ::Sleep(INFINITE);
#else
        for (;;) ::pause();
#endif
#ifdef _WIN32
    } else if (verb == "crash") {
        // Ended by the system with the exception's code, without the error report or debugger
        // (Wine's would start a desktop that keeps the test's output open).
        ::SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
        ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#else
    } else if (verb == "raise") {
        int number = 0;
        in >> number;
        std::signal(number, SIG_DFL);
        std::raise(number);
#endif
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
