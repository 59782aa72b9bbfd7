// An event sink that keeps every event, for tests that check what a command reported.
#pragma once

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
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(event), payload);
    }
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> m_events;
};

}  // namespace quarn::testsupport
