// The gamepad service: a watcher thread that scans the connected controllers every 16 ms and
// publishes what it saw, and a one-shot capture of the next newly pressed button.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "controls/vocabulary.h"
#include "platform/gamepads.h"
#include "util/result.h"

namespace quarn::controls {

// The 17 buttons reported and captured, in the order capture ranks them.
inline constexpr std::span<const std::string_view, k_reported_count> k_reported{k_pad_inputs.data(), k_reported_count};

struct GamepadInfo {
    std::uint64_t id = 0;
    std::uint64_t slot = 0;  // position among the controllers connected at this scan: the player slot
    std::string name;
    bool mapped = true;
    std::string power;
    std::vector<std::string> buttons;                   // down at this scan, in table order
    std::array<std::pair<const char*, float>, 4> axes;  // LX, LY, RX, RY; up positive
};

// The watcher's latest scan, replaced whole each time.
struct PadList {
    std::mutex mutex;
    std::vector<GamepadInfo> pads;
    std::uint64_t scans = 0;  // completed scans
    std::condition_variable scanned;

    std::vector<GamepadInfo> copy() {
        std::lock_guard lock(mutex);
        return pads;
    }
    // Waits until `count` scans have completed in all; false when the time ran out first.
    bool wait_for_scans(std::uint64_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return scanned.wait_for(lock, timeout, [&] { return scans >= count; });
    }
};

struct CaptureSlot {
    std::mutex mutex;
    bool waiting = false;
    std::optional<std::string> captured;
};

std::string power_text(const platform::PadPower& power);

class PressFeed;

// A connected controller as far as the family of player 1 depends on it.
struct PadSeen {
    std::uint64_t slot = 0;
    std::string name;
};

// The prompt family of player 1's controller: the pad in slot 0, else the first listed; keyboard with none.
PadFamily player_one_family(std::span<const PadSeen> pads);
PadFamily player_one_family(PadList& pads);

// One scan at a time over the devices; the scan state (trigger buttons, the previous down set)
// lives here between scans. Used only by the thread that owns the devices.
class PadScanner {
public:
    explicit PadScanner(std::unique_ptr<platform::GamepadDevices> devices) : m_devices(std::move(devices)) {}
    void scan(PadList& pads, CaptureSlot& capture);
    platform::GamepadDevices& devices() { return *m_devices; }
    // Whether a capture was waiting during the last scan, the press that ended it included.
    bool capture_waited() const { return m_capture_waited; }

private:
    std::unique_ptr<platform::GamepadDevices> m_devices;
    std::map<std::uint64_t, std::array<bool, 2>> m_triggers;  // the trigger buttons' state by controller
    std::vector<std::size_t> m_previous_down;
    bool m_capture_waited = false;
};

// Actions run by the watcher thread between scans, since no other thread may touch the library
// (the testing build's virtual controllers are driven through it).
class PadTestQueue {
public:
    using Action = std::function<nlohmann::ordered_json(platform::GamepadDevices&)>;
    // Runs `action` on the watcher thread and returns its answer; fails when the watcher is not running.
    Result<nlohmann::ordered_json> run(Action action);
    void run_pending(platform::GamepadDevices& devices);
    void close();

private:
    struct Pending;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Pending>> m_pending;
    bool m_closed = false;
};

#ifdef QUARN_TESTING
// Decodes one test command ({"action": "attach" | "detach" | "press" | "release" | "axis" |
// "power", ...}) into an action on the devices.
Result<PadTestQueue::Action> pad_test_action(const nlohmann::ordered_json& args);
#endif

// The watcher thread, stopped and joined when its last owner lets go, so a process that ends
// normally never ends while the thread is inside the controller library.
class WatcherThread {
public:
    explicit WatcherThread(std::function<void(const std::atomic<bool>& stop)> body);
    ~WatcherThread();
    WatcherThread(const WatcherThread&) = delete;
    WatcherThread& operator=(const WatcherThread&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The pieces shared between the watcher and the command handlers.
struct GamepadShared {
    std::shared_ptr<PadList> pads = std::make_shared<PadList>();
    std::shared_ptr<CaptureSlot> capture = std::make_shared<CaptureSlot>();
    // Presses for the page's controller navigation; null when no watcher runs.
    std::shared_ptr<PressFeed> presses;
    std::shared_ptr<PadTestQueue> tests = std::make_shared<PadTestQueue>();
    // Null when no watcher runs; the thread itself holds none of the pieces above through it.
    std::shared_ptr<WatcherThread> thread;
};

// Starts the watcher thread, which opens the library and scans until the last copy of the answer
// is gone; when the library cannot be opened the thread ends at once and the list stays empty.
// `virtual_only` (the testing build's virtual controllers) leaves real controllers unopened, so a
// test never sees the developer's own pad.
GamepadShared start_gamepad_watcher(bool virtual_only = false);

// The commands.
nlohmann::ordered_json list_gamepads(PadList& pads);
void begin_capture(CaptureSlot& capture);
std::optional<std::string> poll_capture(CaptureSlot& capture);
void cancel_capture(CaptureSlot& capture);

nlohmann::ordered_json gamepads_json(const std::vector<GamepadInfo>& pads);

}  // namespace quarn::controls
