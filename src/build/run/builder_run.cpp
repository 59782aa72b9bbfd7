// The builder lookup and the builder run: process, output streaming, result checks, adoption.
#include "build/run/builder_run.h"

#include "texts/texts.h"

#include <cstdlib>
#include <vector>

#include "paths/paths.h"
#include "build/identity/builder_identity.h"
#include "build/pack/builder_pack.h"
#include "output/output_stream.h"
#include "platform/process.h"
#include "platform/system.h"
#include "settings/settings.h"
#include "platform/files.h"
#include "platform/crypto.h"

namespace quarn::build {
using texts::tr;
namespace fs = std::filesystem;

namespace {

// A main program image fits the console's memory (88 MiB) with room to spare.
constexpr std::uint64_t k_dol_limit = 256 * k_mib;

// "/a/native-builder/" and "/a/native-builder" must name the same root and parent.
fs::path clean_root(const fs::path& root) {
    // A trailing slash leaves an empty last component even after normalising, and parent_path()
    // would then give the folder itself instead of the one above it. The index lookup and the
    // working folder both depend on the real parent.
    auto p = root.lexically_normal();
    if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
    return p;
}

bool candidate_passes(const fs::path& root) {
    // Asks for the default release's function index, not the one of the player's disc;
    // add_builder_arguments looks up the latter when the release is known.
    return file_exists(root / "tools" / "clean_room_build.py") && builder_is_current(root) &&
           folder_exists(root / "vendor") && find_function_index(root, disc::default_release()).has_value();
}

std::string download_not_configured() {
    return tr("The verified game-builder download is not configured in this launcher.");
}

std::string exit_status_text(const platform::ExitStatus& status) {
    // A signal takes precedence over the code. The code is made unsigned so that exit_code_text
    // can show Windows status values in hexadecimal.
    if (status.signal != 0) return tr("signal: {signal}", {{"signal", status.signal}});
    return exit_code_text(static_cast<std::uint32_t>(status.code));
}

// Filled in by build_runtime before the work starts and only read by the steps after that.
struct BuildContext {
    std::optional<fs::path> root;  // none: the download branch
    fs::path dest;
    fs::path dol;
    fs::path executable;
    std::string dol_sha256;
    disc::SupportedRelease release;
};

// One event carries a whole batch, as an array with one object per line in the order they were
// read.
nlohmann::ordered_json build_log_payload(const std::vector<output::LogLine>& lines) {
    auto payload = nlohmann::ordered_json::array();
    for (const auto& l : lines) payload.push_back(nlohmann::ordered_json{{"line", l.line}});
    return payload;
}

// Where the builder comes from: an installed pack (run with its own Python and toolchain), a
// builder tree found on the machine (run with the system's Python), or a pack downloaded now.
struct Builder {
    // When set, it decides more than the location: the build then uses the pack's Python, its PATH
    // and its "deps" folder.
    std::optional<fs::path> pack;
    fs::path root;
};

Result<Builder> find_builder(BuildShared& shared, EventSink& events, const BuildContext& context,
                             const BuilderSearch& search) {
    Builder builder;
    if (context.root) {
        // The context knows a root but not where it came from. If it lies inside an installed
        // pack, the pack's own Python is used; otherwise the root is searched for again and run
        // with the system's Python.
        auto installed = find_installed_pack(search.packs);
        if (installed && path_is_inside(*context.root, *installed / "native-builder")) {
            builder.pack = installed;
        } else {
            auto found = find_builder_root(search);
            if (!found) return fail(texts::tr("The game builder is missing from this install."));
            builder.root = *found;
        }
    } else {
        if (!search.pack_source) return fail(download_not_configured());
        // Each line goes to the log and to the page, wrapped in an array of one so that the page
        // gets the same shape as for the builder's output.
        PackReporter reporter{[&](const std::string& line) {
                                  output::append_to_log(*shared.log, line);
                                  events.emit("runtime-build-log",
                                              nlohmann::ordered_json::array({nlohmann::ordered_json{{"line", line}}}));
                              },
                              events};
        TRY_ASSIGN(builder.pack, obtain_builder_pack(*search.pack_source, paths::data_dir(), reporter, search.https));
    }
    // Covers both ways of getting a pack, installed or just downloaded; a tree without a pack has
    // its root set already.
    if (builder.pack) builder.root = *builder.pack / "native-builder";
    return builder;
}

// The interpreter the builder runs under: the pack's, or the system Python by either of its names.
Result<platform::ProcessOptions> interpreter_options(const Builder& builder) {
    platform::ProcessOptions options;
    if (builder.pack) {
        std::optional<std::string> current_path;
        // An unset PATH stays nullopt, so the pack's folders become the whole search path.
        if (const char* p = std::getenv("PATH")) current_path = p;
        TRY_ASSIGN(auto interpreter, pack_interpreter(*builder.pack, current_path));
        options.program = interpreter.program;
        options.arguments = interpreter.leading_arguments;
        options.environment_changes = interpreter.environment;
    } else {
        // Kept when neither name is found on PATH, so the failure shows up when the process is
        // started. Otherwise python3 is preferred to python.
        options.program = "python";
        if (auto p3 = platform::find_on_path("python3"))
            options.program = *p3;
        else if (auto p = platform::find_on_path("python"))
            options.program = *p;
    }
    return options;
}

Status add_builder_arguments(platform::ProcessOptions& options, const Builder& builder, const BuildContext& context) {
    // Looked up for the release being built: a root that passed the search has the default
    // release's index, but may lack this one.
    auto index = find_function_index(builder.root, context.release);
    if (!index)
        return fail(tr("This game builder has no function index for the {region} release ({id}). Update the launcher.",
                       {{"region", context.release.region}, {"id", context.release.disc_id}}));
    // Added at the end, because the interpreter's own arguments, such as "-X utf8", must stand
    // before the script. The expected revision is the one compiled into this launcher.
    options.arguments.insert(
        options.arguments.end(),
        {path_string(builder.root / "tools" / "clean_room_build.py"), "--dest", path_string(context.dest), "--dol",
         path_string(context.dol), "--index", path_string(*index), "--resume", "--expected-builder-revision",
         embedded_revision(), "--jobs", std::to_string(builder_jobs(platform::logical_processors())), "--reuse-deps"});
    if (builder.pack)
        options.arguments.insert(options.arguments.end(), {"--deps", path_string(*builder.pack / "deps")});
    // The folder above the root, which for a pack is the pack itself.
    options.working_folder = builder.root.parent_path();
    options.pipe_output = true;
    return {};
}

// Runs the builder to its end; every line of its output reaches the log and the page first.
Result<platform::ExitStatus> run_builder(const platform::ProcessOptions& options, BuildShared& shared,
                                         EventSink& events) {
    auto spawned = platform::Process::spawn(options);
    if (!spawned) return fail(tr("Could not start Python builder: {error}", {{"error", spawned.error()}}));
    platform::Process process = std::move(*spawned);

    auto reader_for = [&](platform::Pipe pipe, const char* stream) {
        output::OutputReaderOptions o;
        o.stream_name = stream;
        o.log = shared.log;
        // Holds a reference to the event sink, so the readers must have finished before this
        // function returns; the two waits below see to that.
        o.on_batch = [&events](std::vector<output::LogLine> batch) {
            events.emit("runtime-build-log", build_log_payload(batch));
        };
        return output::start_output_reader(std::move(pipe), std::move(o));
    };
    // Each stream has its own reader, started before the wait. A builder that fills a pipe nobody
    // reads would stop, and the wait would never end.
    auto out_reader = reader_for(process.take_stdout(), "out");
    auto err_reader = reader_for(process.take_stderr(), "err");

    auto exited = process.wait();
    // The readers end when the builder's streams close; every line is sent before we go on.
    out_reader.wait();
    err_reader.wait();
    // A failed wait is also returned only here, after the readers have finished.
    return exited;
}

// An exit code of zero is not enough: the executable must exist, and its record must match both
// this launcher's builder and the main.dol digest.
Status check_build_result(const platform::ExitStatus& exited, const BuildContext& context) {
    if (exited.signal != 0 || exited.code != 0)
        return fail(tr("Native build failed with {status}. See the Log tab for its output.",
                       {{"status", exit_status_text(exited)}}));
    if (!file_exists(context.executable))
        return fail(texts::tr("The builder completed without producing QuarnNative.exe."));
    if (!runtime_is_current(context.executable, context.dol_sha256))
        return fail(texts::tr("The build did not record the required native patch revision."));
    return {};
}

Result<fs::path> run_worker(BuildShared& shared, EventSink& events, const BuildContext& context,
                            const BuilderSearch& search) {
    // Makes the folder above the destination; the destination itself is passed to the builder.
    TRY(create_folders(context.dest.parent_path()));
    TRY_ASSIGN(Builder builder, find_builder(shared, events, context, search));
    TRY_ASSIGN(platform::ProcessOptions options, interpreter_options(builder));
    TRY(add_builder_arguments(options, builder, context));
    TRY_ASSIGN(platform::ExitStatus exited, run_builder(options, shared, events));
    TRY(check_build_result(exited, context));
    return context.executable;
}

}  // namespace

BuilderSearch default_builder_search() {
    BuilderSearch search;
    // Made absolute, so a relative value does not depend on a later change of the working folder.
    if (const char* env = std::getenv("QUARN_NATIVE_BUILDER_ROOT")) search.environment_root = absolute_path(env);
    if (auto folder = platform::executable_folder()) search.executable_folder = *folder / "native-builder";
#ifdef QUARN_DEV_BUILDER_ROOT
    search.development_root = fs::path(QUARN_DEV_BUILDER_ROOT);
#endif
    search.packs = default_pack_search();
    search.pack_source = builder_pack_source();
    return search;
}

std::optional<fs::path> find_builder_root(const BuilderSearch& search) {
    std::optional<fs::path> pack_root;
    // An installed pack comes before the folder named in the environment, and that one before the
    // launcher's own folder and the source checkout.
    if (auto pack = find_installed_pack(search.packs)) pack_root = *pack / "native-builder";
    for (const auto& candidate :
         {pack_root, search.environment_root, search.executable_folder, search.development_root}) {
        // Skips places that are not set, and an empty path, which would otherwise be read as the
        // current folder.
        if (!candidate || candidate->empty()) continue;
        fs::path root = clean_root(*candidate);
        if (candidate_passes(root)) return root;
    }
    return std::nullopt;
}

// Two cheap file stamps stand in for a full search: one of the folder that packs are installed
// into, and one of the found builder's revision file.
BuilderLookup::Stamp BuilderLookup::stamp_of(const fs::path& data_folder, const std::optional<fs::path>& root) {
    Stamp stamp;
    stamp.packs = file_stamp(data_folder / k_pack_cache_name);
    if (root) stamp.revision = file_stamp(*root / "builder-revision.json");
    return stamp;
}

std::optional<fs::path> BuilderLookup::find(const fs::path& data_folder, const std::function<BuilderSearch()>& search) {
    // Held during the search too, so callers arriving together wait for one search instead of each
    // doing their own.
    std::lock_guard lock(m_mutex);
    // "Nothing found" is remembered as well, until the pack folder's stamp changes. The search
    // arrives as a function so that its places are worked out only when the answer is stale.
    if (m_stamp && *m_stamp == stamp_of(data_folder, m_answer)) return m_answer;
    m_answer = find_builder_root(search());
    // Taken after the search, because the stamp covers the revision file of the root just found.
    m_stamp = stamp_of(data_folder, m_answer);
    return m_answer;
}

std::optional<fs::path> find_function_index(const fs::path& given_root, const disc::SupportedRelease& release) {
    fs::path root = clean_root(given_root);
    std::vector<fs::path> candidates;
    // This release has three possible places, tried in order, the last of them beside the root as
    // in a pack. Other releases have the single path recorded with them.
    if (release.disc_id == "KXVP4A")
        candidates = {root / "data" / "function-index.tsv", root / "export" / "index.tsv",
                      root.parent_path() / "export" / "index.tsv"};
    else
        candidates = {root / path_from_text(release.function_index)};
    for (const auto& c : candidates)
        if (file_exists(c)) return c;
    return std::nullopt;
}

unsigned builder_jobs(unsigned logical_processors) {
    // Zero means the count is unknown, and 4 is used instead. Otherwise the count is capped at 10:
    // 6 gives 6, and 16 gives 10.
    if (logical_processors == 0) return 4;
    return logical_processors > 10 ? 10 : logical_processors;
}

std::string exit_code_text(std::uint32_t code) {
    // Codes with the top bit set are shown in hexadecimal, as Windows status values usually are:
    // 0xc0000005 stays readable, while 1 is shown as "1". The longest text is 10 characters, so
    // the buffer is large enough.
    if (code & 0x8000'0000u) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", code);
        return tr("exit code: {code}", {{"code", buf}});
    }
    return tr("exit code: {code}", {{"code", std::to_string(code)}});
}

Status build_runtime(BuildShared shared, EventSink& events, const BuilderSearch& search) {
    if (!paths::game_ready()) return fail(tr("Prepare and verify your disc first."));
    if (launch::is_game_running(shared.game_process)) return fail(tr("Close the game before rebuilding its runtime."));
    BuildContext context;
    context.root = find_builder_root(search);
    // Without a builder on the machine a pack must be downloaded, so a launcher with no address
    // for one stops here, before the disc image is read.
    if (!context.root && !search.pack_source) return fail(download_not_configured());

    context.release = paths::active_release();
    context.dol = paths::game_path("sys/main.dol");
    TRY_ASSIGN(auto dol_bytes, read_binary_file(context.dol, k_dol_limit));
    context.dol_sha256 = platform::sha256_hex(dol_bytes);
    dol_bytes = {};
    // The folder name carries part of the main.dol digest, so builds for different discs do not
    // share a folder.
    context.dest = paths::builds_dir() / build_folder_name(context.dol_sha256);
    context.executable = paths::runtime_in_build(context.dest);
    // settings.json holds text: a path that does not survive the trip would point the launcher at
    // another file, so refuse before the long build rather than after it.
    if (path_from_text(path_text(context.executable)) != context.executable)
        return fail(
            tr("The launcher's data folder {folder} has a name that is not valid UTF-8, so the built game could "
               "not be recorded in the settings. Move the data folder to a path with a UTF-8 name.",
               {{"folder", path_text(paths::data_dir())}}));

    // The exchange sets the flag and returns its old value in one step, so of two calls at once
    // only one goes on. It comes after the checks above, which can therefore return without
    // clearing it.
    if (shared.building.exchange(true)) return fail(tr("A runtime build is already running."));
    Result<fs::path> built = [&] {
        // Clears the flag on every way out of the lambda, an exception included. The flag is
        // already clear when the settings are written below.
        struct ClearBuilding {
            std::atomic<bool>& flag;
            ~ClearBuilding() { flag.store(false); }
        } clear{shared.building};
        if (shared.started) shared.started();
        return run_worker(shared, events, context, search);
    }();
    if (!built) return fail(built.error());

    {
        // Held through the write as well, so no other holder of the lock can change the settings
        // between the update and the file.
        std::lock_guard lock(shared.settings.mutex);
        shared.settings.value.runtime_override = path_text(*built);
        TRY(settings::write_settings_file(paths::settings_path(), shared.settings.value));
    }
    events.emit("runtime-build-log", nlohmann::ordered_json::array({nlohmann::ordered_json{
                                         {"line", tr("Runtime ready: {path}", {{"path", path_text(*built)}})}}}));
    return {};
}

}  // namespace quarn::build
