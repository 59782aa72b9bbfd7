// The one way backend code reports to the page: named events with JSON payloads.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace quarn {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Never blocks on the page and never fails visibly; may be called from any thread.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace quarn
