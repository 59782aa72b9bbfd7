// Finding the game builder and running it once for the prepared disc.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "build/pack/builder_pack.h"
#include "disc/releases/releases.h"
#include "launch/launch.h"
#include "output/output_stream.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "util/events.h"
#include "util/result.h"

namespace quarn::build {

// The places the builder lookup tries, in order, after an installed builder pack; and where a
// build without any fetches a pack. Tests pass their own; the launcher makes its own once at
// start-up, from `default_builder_search`.
struct BuilderSearch {
    std::optional<std::filesystem::path> environment_root;   // QUARN_NATIVE_BUILDER_ROOT
    std::optional<std::filesystem::path> executable_folder;  // {exe folder}/native-builder
    std::optional<std::filesystem::path> development_root;   // the tree recorded at build time
    PackSearch packs = {};
    std::optional<std::string> pack_source = {};  // the builder-pack manifest address
    platform::HttpsTestOptions https = {};        // for the pack's download
};

BuilderSearch default_builder_search();

// The first candidate with tools/clean_room_build.py, a current builder-revision.json, a vendor
// folder and a function index of the PAL release. get_state's `builder_available` is
// `find_builder_root().has_value()`.
std::optional<std::filesystem::path> find_builder_root(const BuilderSearch& search = default_builder_search());

// The builder lookup's answer, kept (by AppState) from one command to the next until what it depends
// on changes: the installed packs' folder and the found builder's builder-revision.json, both looked
// at (one stat each) at every use. The other places (QUARN_NATIVE_BUILDER_ROOT, beside the
// executable, the checkout's) are fixed for the life of the process: the first lookup tries them.
class BuilderLookup {
public:
    // `search` is asked for only when the answer is looked for anew.
    std::optional<std::filesystem::path> find(const std::filesystem::path& data_folder,
                                              const std::function<BuilderSearch()>& search);

private:
    struct Stamp {
        std::optional<FileStamp> packs;
        std::optional<FileStamp> revision;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stamp_of(const std::filesystem::path& data_folder, const std::optional<std::filesystem::path>& root);

    std::mutex m_mutex;
    std::optional<Stamp> m_stamp;
    std::optional<std::filesystem::path> m_answer;
};

std::optional<std::filesystem::path> find_function_index(const std::filesystem::path& root,
                                                         const disc::SupportedRelease& release);

// "--jobs": the processor count capped at 10, and 4 when the system reports none.
unsigned builder_jobs(unsigned logical_processors);

// "exit code: 3", or "exit code: 0xc0000005" when the code's top bit is set.
std::string exit_code_text(std::uint32_t code);

// The command: runs the builder for the prepared disc and waits for it (call it on a worker
// thread), streams its output as "runtime-build-log" events and into the game log, and on
// success stores the new runtime in the settings. `building` is false again when it returns.
// What a build reads and changes of the launcher's shared state.
struct BuildShared {
    settings::SettingsSlot& settings;
    std::atomic<bool>& building;
    std::shared_ptr<output::LineLog> log;   // the builder's lines join the game log
    launch::GameProcessSlot& game_process;  // no rebuild under a running game
    // Told once the build has taken the flag, so every view can show it running.
    std::function<void()> started = {};
};

Status build_runtime(BuildShared shared, EventSink& events, const BuilderSearch& search = default_builder_search());

}  // namespace quarn::build
