// What a save of the controller setup costs on the window's thread as its argument grows, for 1,
// 1,000 and 80,000 controller slots and bindings: the argument text parsed as the bridge parses it
// and decoded with its setup normalised, then the whole command (save_controls or save_settings,
// files written). The decoding is printed with its ratio to nlohmann's plain (map-based) parse of
// the same text, measured here in the same run, and with its cost per slot against the
// 1,000-slot body's, which stays near 1 when the work is linear. Target: the whole command under
// 50 ms for any body the bridge accepts (1 MiB).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/bridge.h"
#include "controls/setup.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::size_t k_body_limit = 1024 * 1024;

class NoDialogs final : public quarn::app::Host {
public:
    quarn::Result<std::optional<fs::path>> pick_file(const quarn::app::FileFilter&) override {
        return quarn::fail("No dialogs in the benchmark.");
    }
};

// Short distinct names, so 80,000 of them fit the bridge's body limit.
std::string name_of(std::size_t i) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = "x";
    do {
        name += digits[i % 36];
        i /= 36;
    } while (i);
    return name;
}

// {"controls": {"active": "0", "pads": {"0": {...}, "x1": {}, ...}}}: slot "0" and n - 1 slots
// that normalisation drops.
std::string pads_setup(std::size_t n) {
    std::string pads = R"("0":{"bindings":{"a":"South"}})";
    for (std::size_t i = 1; i < n; ++i) pads += ",\"" + name_of(i) + "\":{}";
    return R"({"active":"0","pads":{)" + pads + "}}";
}

// One layout whose bindings hold "a" and n - 1 keys that are no Wii input.
std::string bindings_setup(std::size_t n) {
    std::string bindings = R"("a":"South")";
    for (std::size_t i = 1; i < n; ++i) bindings += ",\"" + name_of(i) + "\":\"\"";
    return R"({"active":"0","pads":{"0":{"bindings":{)" + bindings + "}}}}";
}

struct Body {
    const char* what;
    const char* command;
    std::function<std::string(std::size_t)> text;
    std::function<quarn::Status(const quarn::app::Json& args)> decode;  // as the command's handler does
};

double median_ms(const std::function<void()>& work, int runs) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string pattern = (fs::temp_directory_path() / "quarn-bench-normalise-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);

    quarn::app::AppState state;
    quarn::app::BridgeEvents events;
    NoDialogs host;
    quarn::app::Dispatcher dispatcher(state, events, host, quarn::app::launcher_commands());
    auto setup = [](const quarn::app::Json& args) -> quarn::Status {
        TRY_ASSIGN(auto decoded, quarn::controls::read_setup(args.at("controls")));
        return decoded.pads.size() == 1 ? quarn::Status{} : quarn::fail("the slots were not dropped");
    };
    auto settings = [](const quarn::app::Json& args) -> quarn::Status {
        TRY_ASSIGN(auto decoded, quarn::settings::decode_settings(args.at("settings")));
        return decoded.controls.pads.size() == 1 ? quarn::Status{} : quarn::fail("the slots were not dropped");
    };
    const std::vector<Body> bodies{
        {"save_controls, pad slots", "save_controls",
         [](std::size_t n) { return R"({"controls":)" + pads_setup(n) + "}"; }, setup},
        {"save_controls, bindings", "save_controls",
         [](std::size_t n) { return R"({"controls":)" + bindings_setup(n) + "}"; }, setup},
        {"save_settings, pad slots", "save_settings",
         [](std::size_t n) { return R"({"settings":{"controls":)" + pads_setup(n) + "}}"; }, settings},
    };
    bool met = true;
    for (const auto& body : bodies) {
        double per_slot_1000 = 0;
        for (std::size_t n : {std::size_t{1}, std::size_t{1000}, std::size_t{80000}}) {
            const std::string text = body.text(n);
            if (text.size() > k_body_limit) throw std::runtime_error("the body outgrew the bridge's limit");
            double decoding = median_ms(
                [&] {
                    auto args = quarn::app::parse_args(body.command, text);
                    if (!args) throw std::runtime_error(args.error());
                    if (auto decoded = body.decode(*args); !decoded) throw std::runtime_error(decoded.error());
                },
                runs);
            double whole = median_ms(
                [&] {
                    auto args = quarn::app::parse_args(body.command, text);
                    if (!args) throw std::runtime_error(args.error());
                    auto answer = dispatcher.call(body.command, std::move(*args));
                    if (!answer) throw std::runtime_error(answer.error());
                },
                runs);
            std::size_t kept = 0;  // used, so the parse is not left out
            double reference = median_ms([&] { kept += nlohmann::json::parse(text).size(); }, runs);
            if (kept == 0) throw std::runtime_error("the plain parse read nothing");
            double per_slot = decoding / static_cast<double>(n);
            if (n == 1000) per_slot_1000 = per_slot;
            std::printf("%-25s %5zu slots, %6zu bytes: decoding %7.3f ms (%5.2f x the plain parse, %.3f ms)", body.what,
                        n, text.size(), decoding, decoding / reference, reference);
            if (n == 80000) std::printf(", per slot %.2f x at 1,000", per_slot / per_slot_1000);
            std::printf("; whole command %6.2f ms\n", whole);
            if (n == 80000) met = met && whole < 50.0;
        }
    }
    std::printf("under 50 ms for every body: %s\n", met ? "met" : "missed");
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    std::fflush(nullptr);
    std::_Exit(0);
}
