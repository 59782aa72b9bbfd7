// The state revision, its announcements, and the progress kept for views that join late.
#include "app/state_feed.h"

namespace quarn::app {

using Json = nlohmann::ordered_json;

namespace {

const char* step_name(Step step) { return step == Step::prepare ? "prepare" : "build"; }

// Takes no lock itself, so callers hold activity.mutex around it. Only the given step's progress
// goes; the other step's stays.
void forget_progress(Activity& activity, Step step) {
    if (step == Step::prepare)
        activity.prepare_progress = nullptr;
    else
        activity.build_progress.reset();
}

}  // namespace

void announce_change(AppState& state, EventSink& events) {
    std::uint64_t revision = 0;
    {
        // The new number is copied out under the lock and announced after it, so no listener runs
        // with this lock held. Two concurrent changes get different numbers, but 6 may be
        // announced before 5.
        std::lock_guard lock(state.activity.mutex);
        revision = ++state.activity.revision;
    }
    events.emit("state-changed", Json{{"revision", revision}});
}

void step_started(AppState& state, EventSink& events, Step step) {
    {
        std::lock_guard lock(state.activity.mutex);
        forget_progress(state.activity, step);
        state.activity.last_failure.reset();
    }
    announce_change(state, events);
}

void step_ended(AppState& state, EventSink& events, Step step, const Status& outcome) {
    {
        std::lock_guard lock(state.activity.mutex);
        forget_progress(state.activity, step);
        if (outcome)
            state.activity.last_failure.reset();
        else
            state.activity.last_failure = Activity::Failure{step_name(step), outcome.error()};
    }
    announce_change(state, events);
}

void add_activity(AppState& state, Json& view) {
    // One lock covers the revision, progress and failure, so the view shows them as of the same
    // moment. The preparing flag is loaded separately and is not guarded by this mutex.
    std::lock_guard lock(state.activity.mutex);
    const auto& a = state.activity;
    view["revision"] = a.revision;
    view["preparing"] = state.preparing.load();
    view["prepare_progress"] = a.prepare_progress;
    view["build_progress"] = a.build_progress ? Json(*a.build_progress) : Json(nullptr);
    view["last_failure"] =
        a.last_failure ? Json{{"step", a.last_failure->step}, {"text", a.last_failure->text}} : Json(nullptr);
}

void StateFeed::emit(std::string_view event, const Json& payload) {
    // Progress that arrives while its step's flag is down is still forwarded below, but not kept.
    if (event == "prepare-progress" && m_state.preparing.load()) {
        std::lock_guard lock(m_state.activity.mutex);
        m_state.activity.prepare_progress = payload;
    } else if (event == "runtime-build-log" && payload.is_array() && m_state.building->load()) {
        // Of one batch only the newest progress line counts, as on the page.
        const Json* newest = nullptr;
        // Each match overwrites the one before: of "@progress|1", "text", "@progress|2" the third
        // entry wins. Without a match the stored line stays as it was.
        for (const auto& entry : payload) {
            auto line = entry.find("line");
            if (line != entry.end() && line->is_string() &&
                line->get_ref<const std::string&>().starts_with("@progress|"))
                newest = &*line;
        }
        if (newest) {
            std::lock_guard lock(m_state.activity.mutex);
            m_state.activity.build_progress = newest->get<std::string>();
        }
    }
    // Progress is stored before it is forwarded, so a view that reads the state on receiving this
    // event can already find it there.
    m_out.emit(event, payload);
    if (event == "game-exit") announce_change(m_state, m_out);
}

}  // namespace quarn::app
