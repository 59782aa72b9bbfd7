// An event sink that keeps every event, for tests that check what a command reported.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/events.h"

namespace quarn::testsupport {

class RecordingEvents : public EventSink {
public:
    using Events = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(event), payload);
        m_changed.notify_all();
    }
    Events events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    // The events so far, leaving none: nothing that comes meanwhile is lost between the two.
    Events take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }
    std::size_t count(std::string_view name) {
        std::size_t n = 0;
        for (const auto& e : events()) n += e.first == name;
        return n;
    }
    // Waits (generously, only to avoid hanging) until the events satisfy `done`.
    template <typename F>
    bool wait_until(F done, std::chrono::seconds most = std::chrono::seconds(15)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, most, [&] { return done(m_events); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Events m_events;
};

}  // namespace quarn::testsupport
