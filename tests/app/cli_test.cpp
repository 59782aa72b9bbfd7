// The real quarn-launcher binary: headless `call`, start-up settings loading, --version and --serve.
#include <csignal>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/app_env.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "texts/texts.h"
#include "support/launcher.h"
#include "support/prepared_game.h"
#include "support/release_table.h"
#include "support/environment.h"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;

using apptest::FreshDataHome;
using apptest::put_file;
using apptest::read_file;
using Run = testsupport::LauncherRun;
using testsupport::run_launcher;
using Json = nlohmann::ordered_json;

// Every call starts a new launcher process, so nothing passes from one call to the next except
// what lies in the data folder. Each rig has a folder of its own, which is why the loops below
// build one per case.
struct CliRig {
    FreshDataHome home;
    apptest::TempFolder scratch;
    Run call(const std::string& command, const std::string& args = "") {
        std::vector<std::string> arguments{"call", command};
        // Empty `args` are left off the command line, not passed as an empty argument: the
        // launcher gets `call NAME` or `call NAME ARGS`.
        if (!args.empty()) arguments.push_back(args);
        return run_launcher(arguments);
    }
    // Uses EXPECT because the ASSERT macros need a function that returns void. A failed run is
    // recorded here and gives null, so its output is not parsed and the caller's comparisons go
    // on.
    Json state() {
        auto run = call("get_state");
        EXPECT_EQ(run.code, 0) << run.err;
        return run.code == 0 ? Json::parse(run.out) : Json();
    }
};

// What the launcher says in `language`, from the same catalogues the binary carries.
std::string said_in(std::string_view language, std::string_view english, std::initializer_list<texts::Arg> args) {
    // The choice of language outlives the call, so English is put back before returning; otherwise
    // later lookups in this test process would answer in the last case's language.
    EXPECT_TRUE(texts::use_language(language));
    std::string text = texts::tr(english, args);
    EXPECT_TRUE(texts::use_language("en"));
    return text;
}

// The four variables the system's language is read from on Linux, each set or removed.
std::vector<platform::EnvChange> locale(const char* lc_all, const char* lc_messages, const char* lang,
                                        const char* language = nullptr) {
    // A null value becomes an empty optional, which removes the variable. So `locale("C", nullptr,
    // nullptr)` sets LC_ALL and removes the other three, and the language of the machine running
    // the tests cannot reach the launcher.
    auto change = [](const char* name, const char* value) {
        return platform::EnvChange{name, value ? std::optional<std::string>(value) : std::nullopt};
    };
    return {change("LC_ALL", lc_all), change("LC_MESSAGES", lc_messages), change("LANG", lang),
            change("LANGUAGE", language)};
}

struct LanguageCase {
    const char* stored;  // settings.json, or none
    std::vector<platform::EnvChange> system;
    // The language expected for both the error text and the help.
    const char* language;
};

// `call` and the command line speak the launcher's language: the one chosen in the settings, else
// the system's; an unknown choice means the system's, and the C locale gives the English source.
void expect_spoken(const std::vector<LanguageCase>& cases) {
    // The reference for the help check: one run under the C locale, compared with the help of each
    // case below.
    auto english_help = run_launcher({"--help"}, locale("C", nullptr, nullptr)).out;
    for (const auto& c : cases) {
        CliRig rig;
        if (c.stored) put_file(rig.home.data() / "settings.json", c.stored);
        auto unknown = run_launcher({"call", "no_such_command"}, c.system);
        EXPECT_EQ(unknown.code, 1);
        // The child process and this one look up the same English source text, so the test needs
        // no translations of its own. The newline is added by the launcher and is not part of the
        // looked-up text.
        EXPECT_EQ(unknown.err,
                  said_in(c.language, "Unknown command: {command}", {{"command", "no_such_command"}}) + "\n")
            << (c.stored ? c.stored : "no settings") << " -> " << c.language;
        auto help = run_launcher({"--help"}, c.system);
        // Both sides are booleans: the help must equal the English help exactly when English is
        // expected. A "fr" case fails if the help is still English; that it is French in
        // particular is left to the error text above.
        EXPECT_EQ(help.out == english_help, std::string_view(c.language) == "en") << c.language << help.out;
        // Bites only in cases without a stored file. There, neither the failed command nor the
        // help may leave a settings.json behind.
        EXPECT_FALSE(fs::exists(rig.home.data() / "settings.json") && !c.stored) << "nothing is written";
    }
}

TEST(CliLanguage, TheChoiceInTheSettingsWinsAndAnUnknownOneFollowsTheSystem) {
    // Wine gives a child no language of the caller's, so only a chosen language is certain there.
    const char* system_language = "en";
#ifndef _WIN32
    system_language = "nl";
#endif
    // The first three rows choose a language the system does not name, and "de" wins even under
    // LC_ALL=C. The last three hold "system", an unknown name and a number; none of them is a
    // usable choice, so on Linux nl_NL decides and gives "nl".
    expect_spoken({
        {R"({"launcher_language": "fr"})", locale(nullptr, nullptr, "nl_NL.UTF-8"), "fr"},
        {R"({"launcher_language": "de", "window_width": 900})", locale("C", nullptr, nullptr), "de"},
        {R"({"launcher_language": "en"})", locale(nullptr, nullptr, "nl_NL.UTF-8"), "en"},
        {R"({"launcher_language": "system"})", locale(nullptr, nullptr, "nl_NL.UTF-8"), system_language},
        {R"({"launcher_language": "klingon"})", locale(nullptr, nullptr, "nl_NL.UTF-8"), system_language},
        {R"({"launcher_language": 7})", locale(nullptr, nullptr, "nl_NL.UTF-8"), system_language},
    });
}

#ifndef _WIN32
// Linux: LC_ALL, then LC_MESSAGES, then LANG name the locale; LANGUAGE lists preferences inside any
// locale but C, as gettext reads them.
TEST(CliLanguage, TheSystemLanguageComesFromTheLocaleVariables) {
    // In the second row LANGUAGE=de is ignored because LC_ALL is C, and the third shows that
    // C.UTF-8 counts as C too. With "pt_BR:nl:fr" the launcher has no pt_BR, so it takes the next
    // entry, "nl". An unsupported locale alone, or no variable at all, ends in English.
    expect_spoken({
        {nullptr, locale(nullptr, nullptr, "de_DE.UTF-8"), "de"},
        {nullptr, locale("C", nullptr, "de_DE.UTF-8", "de"), "en"},
        {nullptr, locale("C.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8"), "en"},
        {nullptr, locale(nullptr, "it_IT.UTF-8", "de_DE.UTF-8"), "it"},
        {nullptr, locale("es_ES.UTF-8", "it_IT.UTF-8", "de_DE.UTF-8"), "es"},
        {nullptr, locale(nullptr, nullptr, "de_DE.UTF-8", "pt_BR:nl:fr"), "nl"},
        {nullptr, locale(nullptr, nullptr, "pt_BR.UTF-8"), "en"},
        {nullptr, locale(nullptr, nullptr, nullptr), "en"},
    });
}

// A player new to the launcher finds the game set to the launcher's language when the game has it.
TEST(CliLanguage, TheFirstRunStartsTheGameInTheLaunchersLanguage) {
    struct Case {
        // Null means no settings.json, which is what makes a run the first one.
        const char* stored;
        const char* lang;
        const char* game_language;
    };
    // Only a missing file lets the system's language reach the game: fr_FR gives "fr", while pt_BR
    // and qps fall back to "en". With "{}" the file exists, so the game's language is the plain
    // default "en" despite fr_FR. A stored `launcher_language` of "es" does not move the game's
    // language either.
    for (const Case& c :
         {Case{nullptr, "fr_FR.UTF-8", "fr"}, Case{nullptr, "pt_BR.UTF-8", "en"}, Case{nullptr, "qps", "en"},
          Case{"{}", "fr_FR.UTF-8", "en"}, Case{R"({"language": "it"})", "de_DE.UTF-8", "it"},
          Case{R"({"launcher_language": "es"})", "de_DE.UTF-8", "en"}}) {
        CliRig rig;
        if (c.stored) put_file(rig.home.data() / "settings.json", c.stored);
        auto run = run_launcher({"call", "get_state"}, locale(nullptr, nullptr, c.lang));
        ASSERT_EQ(run.code, 0) << run.err;
        auto view = Json::parse(run.out);
        EXPECT_EQ(view["settings"]["language"], c.game_language)
            << (c.stored ? c.stored : "first run") << " " << c.lang;
        // On a first run the language found from the system must not show up in the settings as if
        // the player had chosen it.
        EXPECT_FALSE(view["settings"].contains("launcher_language") && !c.stored);
    }
}
#endif

TEST(Cli, VersionPrintsTheVersion) {
    auto run = run_launcher({"--version"});
    EXPECT_EQ(run.code, 0);
    // The whole output is compared. The `get_state` tests here and in dispatcher_test.cpp expect
    // the same number, so a new version has to change all of them.
    EXPECT_EQ(run.out, "0.1.8\n");
}

TEST(Cli, HelpNamesTheModesAndUnknownOptionsFail) {
    auto help = run_launcher({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* mode : {"--serve", "--fullscreen", "call COMMAND", "--version"})
        EXPECT_NE(help.out.find(mode), std::string::npos) << mode;
    auto bad = run_launcher({"--bogus"});
    EXPECT_NE(bad.code, 0);
    EXPECT_NE(bad.err.find("--bogus"), std::string::npos);
    // An unknown option after a known mode has its own message, which names the mode, and exit
    // code 2. For `--bogus` alone only a nonzero code is required.
    auto extra = run_launcher({"--fullscreen", "--bogus"});
    EXPECT_EQ(extra.code, 2);
    EXPECT_NE(extra.err.find("Unknown option for --fullscreen: --bogus"), std::string::npos) << extra.err;
}

TEST(CliCall, GetStateOnAnEmptyDataFolder) {
    CliRig rig;
    auto run = rig.call("get_state");
    ASSERT_EQ(run.code, 0) << run.err;
    // Must stop the test here, since `back()` on an empty string is undefined.
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one JSON line";
    auto view = Json::parse(run.out);
    EXPECT_EQ(view["version"], "0.1.8");
    EXPECT_EQ(view["data_dir"], rig.home.data().string());
    EXPECT_EQ(view["runtime_label"], "no runtime embedded");
    EXPECT_EQ(view["settings"], settings::settings_to_json(settings::default_settings()));
    // Reading the state leaves a data folder but no settings.json: the defaults are reported
    // without being stored.
    EXPECT_TRUE(fs::is_directory(rig.home.data()));
    EXPECT_FALSE(fs::exists(rig.home.data() / "settings.json"));
}

TEST(CliCall, UnreadableSettingsGiveDefaultsAndStayUntouched) {
    // Four ways to be unreadable: JSON cut off in the middle, an empty file, valid JSON that is
    // not an object, and an object with a field of the wrong type. One bad field is enough to give
    // defaults for the whole record.
    for (const std::string& text : {std::string("{\"window_width\": 900,"), std::string(""), std::string("[]"),
                                    std::string("{\"vsync\": \"yes\"}")}) {
        CliRig rig;
        put_file(rig.home.data() / "settings.json", text);
        auto view = rig.state();
        EXPECT_EQ(view["settings"], settings::settings_to_json(settings::default_settings())) << text;
        // Compared byte for byte, so a start may not replace the broken file with defaults or tidy
        // it up.
        EXPECT_EQ(read_file(rig.home.data() / "settings.json"), text);
    }
}

// Start-up takes stored values as they are; only a save corrects them.
TEST(CliCall, StoredValuesAreLoadedUnchanged) {
    CliRig rig;
    // A save would raise the width of 100 to 640, as the dispatcher tests show; loading must not.
    // The missing height takes its default, 720.
    put_file(rig.home.data() / "settings.json", R"({"window_width": 100, "language": "xx", "unknown": 1})");
    auto view = rig.state();
    EXPECT_EQ(view["settings"]["window_width"], 100);
    EXPECT_EQ(view["settings"]["language"], "xx");
    EXPECT_EQ(view["settings"]["window_height"], 720);
}

TEST(CliCall, RejectionExitsOneWithTheTextOnStandardError) {
    CliRig rig;
    // Refused for a missing argument, before any setting is touched.
    auto run = rig.call("set_camera_glide", R"({"enabled":true})");
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "command set_camera_glide missing required key milliseconds\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(rig.home.data() / "settings.json"));

    // These arguments decode well; it is the value 5, below the minimum of 10, that is refused.
    // Both kinds of refusal end with exit code 1, and neither creates the file.
    run = rig.call("save_settings", R"({"settings":{"custom_fps":5}})");
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "Custom FPS must be a finite number between 10 and 1000.\n");
    EXPECT_FALSE(fs::exists(rig.home.data() / "settings.json"));
}

TEST(CliCall, BadInvocationsFail) {
    CliRig rig;
    // An unknown name, text that does not parse, and text that parses but is no object. The first
    // row's empty string means that no argument is passed at all.
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"no_such_command", ""}, {"get_state", "{"}, {"get_state", "[]"}}) {
        auto run = rig.call(command, args);
        EXPECT_EQ(run.code, 1) << command << " " << args;
        EXPECT_FALSE(run.err.empty());
        EXPECT_EQ(run.out, "");
    }
}

TEST(CliCall, ChangesPersistAcrossProcesses) {
    CliRig rig;
    auto run = rig.call("set_start_direct", R"({"direct":false})");
    ASSERT_EQ(run.code, 0) << run.err;
    // A command without a result still prints one JSON value, null, so the output can be parsed in
    // every successful case.
    EXPECT_EQ(run.out, "null\n");
    run = rig.call("set_camera_glide", R"({"enabled":true,"milliseconds":350})");
    ASSERT_EQ(run.code, 0) << run.err;
    // A third process reads what the first two stored. That `start_direct` is still false shows
    // that the glide command loaded the file before writing it back.
    auto view = rig.state();
    EXPECT_EQ(view["settings"]["start_direct"], false);
    EXPECT_EQ(view["settings"]["camera_glide"], true);
    EXPECT_EQ(view["settings"]["camera_glide_ms"], 350);
}

// The testing build's release table replaces the real digests: the marker must hold ours.
TEST(CliCall, GameReadyUsesTheReleaseTableDigest) {
    CliRig rig;
    const std::string digest(64, 'c');
    auto table = rig.scratch.path() / "releases.json";
    // The table is in force until QUARN_TEST_RELEASES is removed at the end. The checks in between
    // are EXPECTs, which carry on after a failure, so that the removal is still reached.
    testsupport::use_release_table(table, {{.dol_sha256 = digest,
                                            .function_index = "x",
                                            .ext_interrupt_dispatch = 0,
                                            .sched_lock_offset = 0,
                                            .frontend_package_size = 1}});
    auto game = rig.home.data() / "game" / "KXVP4A";
    testsupport::put_prepared_game(game, "dol", "a6119a43aa2bf2ce88c54142f106c04b65c9d3abd8d9258729d0adda7b0a676a");
    EXPECT_EQ(rig.state()["game_ready"], false) << "the real digest is not in this table";
    // The spaces in front and the newline behind must not matter: the marker is compared without
    // surrounding whitespace.
    put_file(game / ".quarn-launcher-ready", "  " + digest + "\n");
    EXPECT_EQ(rig.state()["game_ready"], true);
    // An active release the table does not know is passed over, and the prepared KXVP4A folder
    // stays the game folder.
    put_file(rig.home.data() / "game" / "active-release", "KXVE4A");  // not in this table
    auto view = rig.state();
    EXPECT_EQ(view["game_dir"], game.string());
    EXPECT_EQ(view["game_ready"], true);
    testsupport::unset_env("QUARN_TEST_RELEASES");
}

TEST(CliServe, PrintsTheAddressServesAndStopsOnTerminate) {
    FreshDataHome home;
    platform::ProcessOptions options;
    options.program = apptest::launcher_binary();
    // Port 0 lets the system pick a free port, so the test cannot collide with another server. The
    // real number is read from the printed address.
    options.arguments = {"--serve", "--port", "0"};
    options.pipe_output = true;
    // Without either display variable, `--serve` has to work where no window could open.
    options.environment_changes = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    auto spawned = platform::Process::spawn(options);
    ASSERT_TRUE(spawned) << spawned.error();
    auto process = std::move(*spawned);
    auto out = process.take_stdout();

    std::string text;
    char buffer[4096];
    // A read may return only part of a line, so reading goes on until a newline follows the token.
    // A read of zero bytes means the launcher closed its output; the checks below then report what
    // it printed.
    while (text.find("#token=") == std::string::npos || text.find('\n', text.find("#token=")) == std::string::npos) {
        auto n = out.read(buffer, sizeof buffer);
        ASSERT_TRUE(n) << n.error();
        if (*n == 0) break;
        text.append(buffer, *n);
    }
    auto at = text.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << text;
    auto end = text.find_first_of(" \r\n", at);  // the line ends in CR LF on Windows
    std::string url = text.substr(at, end - at);
    auto token_at = url.find("/index.html#token=");
    ASSERT_NE(token_at, std::string::npos) << url;
    int port = std::stoi(url.substr(17, token_at - 17));
    std::string token = url.substr(token_at + 18);
    EXPECT_GE(token.size(), 32u);

    httplib::Client cli("127.0.0.1", port);
    auto res = cli.Post("/invoke/get_state", httplib::Headers{{"X-Quarn-Token", token}}, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The same data folder as this test's shows that the answer comes from the launcher started
    // above.
    EXPECT_EQ(Json::parse(res->body)["data_dir"], home.data().string());

#ifdef _WIN32
    // Stopping on a terminate request is POSIX's own. On Windows the launcher stops on Ctrl+C in its
    // console, which Wine does not pass on when sent from outside (AttachConsole and
    // GenerateConsoleCtrlEvent); there it is ended outright and the rest is checked.
    ASSERT_TRUE(process.kill());
    ASSERT_TRUE(process.wait());
#else
    ASSERT_EQ(::kill(static_cast<pid_t>(process.id()), SIGTERM), 0);
    auto status = process.wait();
    ASSERT_TRUE(status) << status.error();
    // Signal 0 with code 0 means the launcher handled SIGTERM and returned normally; left to its
    // default action, the signal would be reported here instead.
    EXPECT_EQ(status->signal, 0);
    EXPECT_EQ(status->code, 0);
#endif
    // Nothing of the secret is left in the log beyond the one address line.
    while (true) {
        // Reads to the end of the output, so that lines written while serving the request and
        // while stopping are searched too.
        auto n = out.read(buffer, sizeof buffer);
        if (!n || *n == 0) break;
        text.append(buffer, *n);
    }
    auto first = text.find(token);
    // The first hit is the address line. The second search starts one character later and must
    // find nothing, although a request carrying the token has been served by then.
    EXPECT_EQ(text.find(token, first + 1), std::string::npos);
}

}  // namespace
}  // namespace quarn::app
