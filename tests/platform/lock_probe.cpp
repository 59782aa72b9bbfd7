// A second process for the instance lock tests: takes the lock or serves the present channel, and
// says on standard output what happened.
//   lock_probe take FILE ROLE [GO_FILE]   waits for GO_FILE (if given), then takes the lock on FILE;
//                                         prints "taken" (then holds it until killed) or "busy"
//   lock_probe serve CHANNEL              serves the channel, printing "present TOKEN" per request
//   lock_probe sleep                      holds nothing, runs until killed
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/files.h"
#include "platform/instance_lock.h"

namespace fs = std::filesystem;
using namespace quarn;
using namespace quarn::platform;

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void stay() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    ::_setmode(::_fileno(stdout), _O_BINARY);  // lines end in \n alone
#endif
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "take" && argc >= 4) {
        if (argc >= 5) {
            // Released together by the test, so the takers really race.
            std::error_code ec;
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!fs::exists(path_from_text(argv[4]), ec) && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto lock = InstanceLock::try_take(path_from_text(argv[2]), argv[3]);
        if (!lock) {
            say("error " + lock.error());
            return 1;
        }
        if (!*lock) {
            say("busy");
            return 0;
        }
        say("taken");
        stay();
    }
    if (mode == "serve" && argc >= 3) {
        auto channel =
            PresentChannel::open(path_from_text(argv[2]), [](const std::string& token) { say("present " + token); });
        if (!channel) {
            say("error " + channel.error());
            return 1;
        }
        say("listening");
        stay();
    }
    if (mode == "sleep") stay();
    std::fputs("usage: lock_probe take FILE ROLE [GO_FILE] | serve CHANNEL | sleep\n", stderr);
    return 2;
}
