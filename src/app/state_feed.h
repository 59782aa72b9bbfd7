// The live picture every view shares: changes announced to every listener, and the progress of
// long work kept for a view that opens (or reloads) halfway through it.
#pragma once

#include <string_view>

#include "app/app_state.h"
#include "util/events.h"
#include "util/result.h"

namespace quarn::app {

// Moves the revision on and tells every listener: "state-changed" with `{revision}`.
void announce_change(AppState& state, EventSink& events);

enum class Step { prepare, build };

// A preparation or build has taken its flag: the progress and failure of earlier ones are gone.
void step_started(AppState& state, EventSink& events, Step step);
// It ended; a failure stays for every view to show until the next preparation or build starts.
void step_ended(AppState& state, EventSink& events, Step step, const Status& outcome);

// The keys the state view takes from the activity: revision, progress and the last failure.
void add_activity(AppState& state, nlohmann::ordered_json& view);

// Stands between the backend and the views' event stream: keeps the latest progress of the
// running preparation and build, and announces a game's exit as a change.
class StateFeed final : public EventSink {
public:
    StateFeed(AppState& state, EventSink& out) : m_state(state), m_out(out) {}
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

private:
    AppState& m_state;
    EventSink& m_out;
};

}  // namespace quarn::app
