// The launcher's commands on a fresh data folder, called as the page's bridge calls them, with
// every event they report kept and the file dialog answered from a script.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/host.h"
#include "support/recording_events.h"
#include "support/temp_folder.h"
#include "support/environment.h"

namespace quarn::testsupport {

// Points XDG_DATA_HOME at a fresh folder, so every test sees an empty launcher data folder.
class FreshDataHome {
public:
    FreshDataHome() { testsupport::set_env("XDG_DATA_HOME", m_root.path().string()); }
    const std::filesystem::path& root() const { return m_root.path(); }
    std::filesystem::path data() const { return m_root.path() / "io.quarn.launcher"; }

private:
    TempFolder m_root{"quarn-apptest"};
};

// Answers the file dialog from a fixed answer and remembers what it was asked.
class ScriptedHost final : public app::Host {
public:
    Result<std::optional<std::filesystem::path>> answer = std::optional<std::filesystem::path>{};
    std::vector<app::FileFilter> asked;

    Result<std::optional<std::filesystem::path>> pick_file(const app::FileFilter& filter) override {
        asked.push_back(filter);
        return answer;
    }
};

struct CommandRig {
    FreshDataHome home;
    app::AppState state;
    RecordingEvents events;
    ScriptedHost host;
    app::Dispatcher dispatcher{state, events, host, app::launcher_commands()};

    Result<app::Answer> call(std::string_view name,
                             const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) {
        return dispatcher.call(name, args);
    }
    // What get_state answers.
    nlohmann::ordered_json view() {
        auto r = call("get_state");
        EXPECT_TRUE(r.has_value());
        return r ? std::get<nlohmann::ordered_json>(*r) : nlohmann::ordered_json();
    }
};

}  // namespace quarn::testsupport
