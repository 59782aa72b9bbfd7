// Builder packs fetched from a real HTTPS server on 127.0.0.1 that trusts a certificate authority
// made for this run; the packs are ZIP files made by a generator of their own (make_pack.py).
#include "build/pack/builder_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "app/app_state.h"
#include "build/identity/builder_identity.h"
#include "build/run/builder_run.h"
#include "paths/paths.h"
#include "platform/crypto.h"
#include "platform/process.h"
#include "platform/search_path.h"
#include "support/files.h"
#include "support/launcher.h"
#include "support/prepared_game.h"
#include "support/recording_events.h"
#include "support/temp_folder.h"
#include "support/release_table.h"
#include "support/environment.h"

namespace quarn::build {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testsupport::put_file;
using testsupport::read_file;

fs::path tools_dir() { return fs::path(PACK_TOOLS_DIR); }
// Handed to the pack server as --tree and copied by the lookup tests below. QUARN_SOURCE_DIR, read
// at run time, wins over the folder compiled in, so a test program moved away from its sources can
// still be pointed at them.
fs::path stand_in_tree() {
    const char* dir = std::getenv("QUARN_SOURCE_DIR");
    return (dir ? fs::path(dir) : fs::path(QUARN_TEST_SOURCE_DIR)) / "native-builder";
}

// pack_meta fills these four by position, so their order must match its braces: swapping two of
// the integers would still compile and put a size where a count belongs.
struct PackMeta {
    std::uint64_t archive_size = 0;
    std::string archive_sha256;
    std::uint64_t unpacked_size = 0;
    std::uint64_t file_count = 0;
};

// The server, its certificate authority and the packs are shared by every test of this file. The
// test starts the server itself, unless it runs where it cannot (a Windows build under Wine) and is
// handed one that runs outside (with_pack_server.py).
struct Shared {
    // Set when this process starts the server itself and empty when an outside one is used; `dir`
    // names the folder in both cases. Members are destroyed in reverse order, so `server` goes
    // before the folder it works in.
    std::optional<testsupport::TempFolder> own_dir;
    fs::path dir;
    // Empty for an outside server, which TearDown therefore leaves running.
    std::optional<platform::Process> server;
    int port = 0;

    std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }
    fs::path www() const { return dir / "www"; }
    // Reads the log afresh on each call. Tests take the size before a step and compare it
    // afterwards to see what that step sent, so the server's log must keep growing and not be cut
    // between the two calls.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::string text = read_file(dir / "requests.log");
        // Takes lines that end in a newline: "A\nB" gives just "A", so a line the server is still
        // writing is left for the next call.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
};
// Made in PackEnvironment::SetUp and deleted in its TearDown. The helpers and the fixture use it
// without a null check, so none of them may run during static initialisation or after the tests.
Shared* g_shared = nullptr;

// The size and digest of a pack the server made, from the metadata make_pack.py wrote beside it.
PackMeta pack_meta(const std::string& name) {
    // The metadata of good.zip is packs/good.zip.json. A key that is absent or of another type
    // makes the conversion to the field throw, which fails the test instead of giving a zero.
    auto meta = nlohmann::json::parse(read_file(g_shared->www() / "packs" / (name + ".json")));
    return {meta["archive_size"], meta["archive_sha256"], meta["unpacked_size"], meta["file_count"]};
}

// Byte i is i * 7 cut to 8 bits: 0, 7, 14 and so on, with byte 37 wrapping from 259 to 3. SetUp
// puts the digest of these bytes into the release table and the build tests write the same bytes
// as their game's main.dol, so both must come from here.
std::string dol_bytes() {
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    return bytes;
}

using testsupport::sha256_of;

// Returns nothing because the ASSERT macros leave a function with a bare return; the caller has to
// ask HasFatalFailure to learn that it stopped early. `dir` is set before the spawn since the
// server is told to work there.
void start_server(Shared& shared) {
    shared.own_dir.emplace("quarn-pack-server");
    shared.dir = shared.own_dir->path();
    platform::ProcessOptions options;
    options.program = "python3";
    options.arguments = {(tools_dir() / "pack_server.py").string(), "--dir", shared.dir.string(), "--tree",
                         stand_in_tree().string()};
    options.pipe_output = true;
    auto spawned = platform::Process::spawn(options);
    ASSERT_TRUE(spawned) << spawned.error();
    shared.server.emplace(std::move(*spawned));
    platform::Pipe out = shared.server->take_stdout();
    std::string line;
    char c;
    // Waits for the server's first line, so that no test connects before the port is known.
    // Reading one byte at a time stops right after the newline. A read that gives no byte, as when
    // the program ends early, fails here instead of looping on.
    while (line.find('\n') == std::string::npos) {
        auto n = out.read(&c, 1);
        ASSERT_TRUE(n && *n == 1) << "the test server did not start";
        line += c;
    }
    ASSERT_TRUE(line.starts_with("PORT ")) << line;
    // From "PORT 8443\n" the text after five characters is "8443\n", and stoi stops at the
    // newline.
    shared.port = std::stoi(line.substr(5));
}

// Googletest runs SetUp once before the first test and TearDown once after the last, so one server
// and one release table serve the whole run.
class PackEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The release table is read once per process: a PAL row matching the test's main.dol.
        for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"})
            testsupport::unset_env(proxy);
        // Assigned before the server starts, because googletest calls TearDown even after a failed
        // SetUp, and TearDown follows this pointer.
        g_shared = new Shared;
        const char* outside_port = std::getenv("QUARN_TEST_PACK_SERVER_PORT");
        const char* outside_dir = std::getenv("QUARN_TEST_PACK_SERVER_DIR");
        // Both variables are needed. With one alone the test starts a server of its own, since a
        // port without its folder would leave nowhere to put manifests.
        if (outside_port && outside_dir) {
            g_shared->port = std::stoi(outside_port);
            g_shared->dir = outside_dir;
        } else {
            start_server(*g_shared);
            // start_server has merely returned after a failed ASSERT, so the failure is looked up
            // here; googletest then runs none of the tests.
            if (::testing::Test::HasFatalFailure()) return;
        }
        // One row whose digest is that of dol_bytes(), so the games the build tests prepare are
        // recognised as a known release.
        testsupport::use_release_table(g_shared->dir / "releases.json", {{.dol_sha256 = sha256_of(dol_bytes())}});
        testsupport::set_env("QUARN_TEST_CA_BUNDLE", (g_shared->dir / "ca.pem").string());
    }
    void TearDown() override {
        // Killed before the delete below, which gives up the folder the server is reading. The
        // result is dropped because the process may already have ended.
        if (g_shared->server) ignore_failure(g_shared->server->kill());
        delete g_shared;
        g_shared = nullptr;
    }
};
// Registered while statics are initialised, so it is in place before main runs the tests.
// Googletest takes ownership of the object, which is why nothing here deletes it.
[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PackEnvironment);

// A manifest that installs as it stands; the failure tests spoil one key of it at a time. The
// archive address is relative, so it resolves beside the manifest: /m/stall.json leads to
// /m/packs/good.zip. ordered_json keeps the keys in this order, which makes the dumped text
// repeatable.
ordered_json manifest_for(const std::string& pack, const std::string& version = "1.2.3-beta_4") {
    const PackMeta m = pack_meta(pack);
    ordered_json j;
    j["schema_version"] = 1;
    j["version"] = version;
    j["platform"] = "windows-x86_64";
    j["archive_url"] = "packs/" + pack;
    j["archive_size"] = m.archive_size;
    j["archive_sha256"] = m.archive_sha256;
    j["unpacked_size"] = m.unpacked_size;
    j["file_count"] = m.file_count;
    return j;
}

// Every file below `folder` with its bytes, to show a pack was left alone.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Keys are paths relative to `folder`, and folders are entered with a marker, so an added or
    // removed empty folder shows up in a comparison as well as a changed file.
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(folder))
        files[fs::relative(e.path(), folder).string()] = e.is_regular_file() ? read_file(e.path()) : "<folder>";
    return files;
}

// Googletest builds a new fixture for each test, so the data folder, the events and the lines
// start empty, while the server and its request log are shared. Counts of requests must therefore
// be taken as differences.
class Packs : public ::testing::Test {
protected:
    testsupport::TempFolder home{"quarn-pack-data"};
    // A space and bytes beyond ASCII in the folder name carry every download, extraction and
    // builder start in this fixture through such a path. `home` must be declared first, as this is
    // built from it.
    fs::path data = home.path() / "data \xc3\xa9t\xc3\xa9";
    testsupport::RecordingEvents sink;
    std::vector<std::string> lines;

    // Serves `manifest` at /m/{name} and returns its address.
    std::string serve(const std::string& name, const std::string& text) {
        // Written straight into the folder the server reads, so no restart is needed. A second
        // call with the same name replaces the text, which the failure test uses for its row.json.
        put_file(g_shared->www() / "m" / name, text);
        return g_shared->base() + "/m/" + name;
    }
    // A plain string matches the overload above exactly and is sent byte for byte. Without that
    // overload it would convert to a JSON string and be served in quotes.
    std::string serve(const std::string& name, const ordered_json& manifest) { return serve(name, manifest.dump()); }
    // The launcher processes these tests start trust the tests' authority through the environment;
    // the downloads run here are handed it.
    platform::HttpsTestOptions https{0, g_shared->dir / "ca.pem"};
    // Runs the download in this process, with log lines going to `lines` and events to `sink`.
    // `https` is read at the time of the call, so a test that changes the stall limit or the
    // authority must do so first.
    Result<fs::path> obtain(const std::string& url) {
        return obtain_builder_pack(url, data, PackReporter{[this](const std::string& l) { lines.push_back(l); }, sink},
                                   https);
    }
    std::size_t seen = 0;  // events of earlier runs in the same test
    // Moves the mark and erases nothing: after five events `seen` is 5, and if two more follow,
    // progress() returns those two.
    void forget_events() { seen = sink.events().size(); }
    // Also fails the test when an event of another name has arrived, so it suits tests that just
    // obtain a pack. Those that run a build get log events too and read the sink themselves.
    std::vector<ordered_json> progress() {
        std::vector<ordered_json> out;
        auto all = sink.events();
        for (auto& [name, payload] : std::vector(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end())) {
            EXPECT_EQ(name, "builder-download-progress");
            out.push_back(payload);
        }
        return out;
    }
    // Goes by prefix alone, so it also lists look-alikes such as download-notes.zip. A cache
    // folder that does not exist yet gives an empty list, because the iterator reports the error
    // through `ec` and nothing is thrown.
    std::vector<std::string> temporaries() {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(data / "builder-packs", ec), end; !ec && it != end; it.increment(ec)) {
            auto n = it->path().filename().string();
            if (n.starts_with("download-") || n.starts_with("extract-")) names.push_back(n);
        }
        return names;
    }
};

// The expected payload. Two ordered_json objects are equal only if their keys come in the same
// order, so phase, done, total, detail is part of what the tests check.
ordered_json event(const char* phase, std::uint64_t done, std::uint64_t total, const char* detail) {
    return ordered_json{{"phase", phase}, {"done", done}, {"total", total}, {"detail", detail}};
}

// Three runs against one address: an install into an empty cache, a second run that finds the pack
// complete, and a third after a tool was deleted from it.
TEST_F(Packs, InstallsFromARelativeArchiveAddressThenUsesTheCacheThenReinstallsAMissingTool) {
    auto manifest = manifest_for("good.zip");
    std::string url = serve("relative/manifest.json", manifest);
    const PackMeta meta = pack_meta("good.zip");
    // The log already holds the requests of earlier tests, so this run's own start at this index.
    auto before = g_shared->requests().size();

    auto pack = obtain(url);
    ASSERT_TRUE(pack) << pack.error();
    // The folder is named after the version and the first 12 characters of the digest, so two
    // archives published under one version do not share a folder.
    fs::path expected = data / "builder-packs" / ("1.2.3-beta_4-" + meta.archive_sha256.substr(0, 12));
    EXPECT_EQ(*pack, expected);
    EXPECT_TRUE(pack_layout_ok(*pack));
    // The manifest is kept in the pack as the text that was served, not as a parsed and rewritten
    // copy.
    EXPECT_EQ(read_file(*pack / ".quarn-builder-release.json"), manifest.dump());
    EXPECT_TRUE(temporaries().empty());

    auto requests = g_shared->requests();
    std::vector<std::string> gets;
    for (auto i = before; i < requests.size(); ++i)
        if (requests[i].starts_with("GET ")) gets.push_back(requests[i]);
    // Fatal because the two entries are indexed next. The filter above drops the log's other
    // lines, such as those for connections.
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0], "GET /m/relative/manifest.json QuarnLauncher/0.1.8");
    EXPECT_EQ(gets[1], "GET /m/relative/packs/good.zip QuarnLauncher/0.1.8") << "resolved against the manifest's URL";

    EXPECT_EQ(lines, (std::vector<std::string>{"Checking for the Windows game builder\u2026",
                                               "Downloading builder pack 1.2.3-beta_4\u2026",
                                               "Builder pack 1.2.3-beta_4 installed and verified."}));
    auto events = progress();
    // A lower bound, as the number of reports during the download depends on its speed. Four are
    // certain: the manifest, the verified download, at least one extraction report and the ready
    // event.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), event("manifest", 0, 0, "Checking builder version"));
    EXPECT_EQ(events.back(), event("ready", 1, 1, "Builder pack ready"));
    std::vector<std::uint64_t> extract_done;
    // Turns true at the "Download verified" event; an extraction report seen earlier means files
    // were unpacked before the archive was checked.
    bool verified = false;
    for (auto& e : events) {
        if (e["phase"] == "download" && e["detail"] == "Download verified") {
            EXPECT_EQ(e, event("download", meta.archive_size, meta.archive_size, "Download verified"));
            verified = true;
        }
        if (e["phase"] == "extract") {
            EXPECT_TRUE(verified) << "nothing is extracted before the digest matched";
            EXPECT_EQ(e["total"], meta.file_count);
            extract_done.push_back(e["done"]);
        }
    }
    // Extraction reports at the first file, then every hundred files, and at the last: 250 files
    // would give 1, 101, 201, 250. The list fits while good.zip holds more than 201 files and no
    // more than 301.
    EXPECT_EQ(extract_done, (std::vector<std::uint64_t>{1, 101, 201, meta.file_count}));

    // The second run downloads nothing.
    lines.clear();
    forget_events();
    before = g_shared->requests().size();
    auto again = obtain(url);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, expected);
    // The whole list is compared, so any download or extract event in a cached run fails the test.
    EXPECT_EQ(progress(), (std::vector<ordered_json>{event("manifest", 0, 0, "Checking builder version"),
                                                     event("ready", 1, 1, "Using cached builder pack")}));
    EXPECT_EQ(g_shared->requests().size() - before, 2u) << "one connection and the manifest only";

    // A pack with a tool missing is fetched and installed again.
    fs::remove(expected / "toolchain" / "mingw64" / "bin" / "ninja.exe");
    forget_events();
    auto repaired = obtain(url);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_TRUE(fs::is_regular_file(expected / "toolchain" / "mingw64" / "bin" / "ninja.exe"));
    // The wording tells the two outcomes apart: a pack taken from the cache would end with "Using
    // cached builder pack".
    EXPECT_EQ(progress().back(), event("ready", 1, 1, "Builder pack ready"));
    EXPECT_TRUE(temporaries().empty());

    // The installed pack is what the builder lookup finds in the cache.
    PackSearch search;
    search.cache = data / "builder-packs";
    EXPECT_EQ(find_installed_pack(search), expected);
}

TEST_F(Packs, AttemptsLeftByAKilledLauncherAreRemovedAndNothingElse) {
    fs::path cache = data / "builder-packs";
    // An attempt is named by its prefix and two numbers. The first two entries have that form and
    // must go; the next two share just the prefix and must stay, since they may be somebody's own
    // files.
    put_file(cache / "download-4242-1700000000000.zip", "half an archive");
    put_file(cache / "extract-4242-1700000000000" / "native-builder" / "x.py", "half a pack");
    put_file(cache / "download-notes.zip", "not an attempt");
    put_file(cache / "extract-by-hand" / "keep.txt", "not an attempt");
    fs::path victim = home.path() / "victim";
    put_file(victim / "precious.txt", "keep");
#ifndef _WIN32
    // The link's name has the form of an attempt, so the sweep takes it up. Deleting through it
    // would empty `victim`, which lies outside the cache. Left out on Windows, where making a link
    // can need a special privilege.
    fs::create_directory_symlink(victim, cache / "extract-1-2");
#endif
    auto pack = obtain(serve("sweep.json", manifest_for("good.zip")));
    ASSERT_TRUE(pack) << pack.error();
    auto left = temporaries();
    // A directory is listed in no set order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"download-notes.zip", "extract-by-hand"}));
    EXPECT_EQ(read_file(victim / "precious.txt"), "keep") << "a link is removed, not what it points at";
}

// Only the exact name of an unfinished install is one: a version may begin with "extract-".
TEST_F(Packs, APackWhoseVersionBeginsWithExtractIsFoundAgain) {
    // The folder becomes "extract-7-" and 12 characters of the digest, close to the name of an
    // unfinished install. A check of the prefix alone would hide it from the lookup.
    auto pack = obtain(serve("extract.json", manifest_for("good.zip", "extract-7")));
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->filename().string(), "extract-7-" + pack_meta("good.zip").archive_sha256.substr(0, 12));
    PackSearch search;
    search.cache = data / "builder-packs";
    EXPECT_EQ(find_installed_pack(search), *pack);
    forget_events();
    // The second run shows that the sweep at the start of an install left the folder in place as
    // well.
    auto again = obtain(serve("extract.json", manifest_for("good.zip", "extract-7")));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(progress().back(), event("ready", 1, 1, "Using cached builder pack"));
}

// On a slow link a 1 MiB chunk takes seconds to fill; the bar moves with the bytes as they come.
TEST_F(Packs, DownloadProgressMovesOnASlowLinkBeforeAChunkIsFull) {
    auto manifest = manifest_for("good.zip");
    const PackMeta meta = pack_meta("good.zip");
    // 1u << 20 is 1,048,576 bytes. In a pack smaller than that the chunk does not fill, so any
    // report before the end must come from the bytes received so far.
    ASSERT_LT(meta.archive_size, 1u << 20) << "the pack must fit in one chunk";
    // The added 1 rounds the division up, so there is no short ninth piece: 800,000 bytes give
    // pieces of 100,001, seven full ones and a last of 99,993. Eight pieces have seven gaps of 200
    // ms, the 1.4 s named below.
    const std::uint64_t piece = meta.archive_size / 8 + 1;  // eight pieces, 200 ms apart
    manifest["archive_url"] = "packs/good.zip?pace=200&piece=" + std::to_string(piece);
    auto pack = obtain(serve("slow.json", manifest));
    ASSERT_TRUE(pack) << pack.error();
    std::vector<std::uint64_t> done;
    for (auto& e : progress())
        if (e["phase"] == "download" && e["detail"] == "Downloading verified builder tools") done.push_back(e["done"]);
    // Reports are at least 150 ms apart, so 1.4 s leaves room for far more than three; the low
    // bound allows for a slow machine.
    ASSERT_GE(done.size(), 3u) << "a download of 1.4 s reports its progress";
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    // The first report must come before the archive is complete; a bar that jumped straight to the
    // end would fail here.
    EXPECT_LT(done.front(), meta.archive_size);
    EXPECT_LE(done.back(), meta.archive_size);
}

TEST_F(Packs, AManifestOfExactly64KiBIsReadAndOneByteMoreIsRefused) {
    std::string text = manifest_for("good.zip").dump();
    // Spaces after the closing brace are valid JSON, so the text grows to exactly 65,536 bytes and
    // means the same.
    text.resize(65536, ' ');
    auto pack = obtain(serve("exact.json", text));
    EXPECT_TRUE(pack) << pack.error();

    text.push_back(' ');
    std::string url = serve("large.json", text);
    EXPECT_EQ(obtain(url).error(), "Builder manifest is unexpectedly large.") << "declared length";
    // With ?nolength the server does not announce a size, so the limit has to hold while the bytes
    // are counted. The line above covers a size refused from the header.
    EXPECT_EQ(obtain(url + "?nolength").error(), "Builder manifest is unexpectedly large.") << "counted length";
}

// The digest is compared without regard to case, while the folder name takes its first 12
// characters as the manifest wrote them.
TEST_F(Packs, AnUpperCaseDigestMatchesAndNamesTheFolderAsWritten) {
    auto manifest = manifest_for("good.zip");
    std::string upper = manifest["archive_sha256"];
    // toupper is undefined for negative values, which a plain char may have, hence the cast to
    // unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    manifest["archive_sha256"] = upper;
    auto pack = obtain(serve("upper.json", manifest));
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->filename().string(), "1.2.3-beta_4-" + upper.substr(0, 12));
}

// The version becomes part of a folder name, so path separators, spaces and letters beyond ASCII
// are refused. The length limit is tried on both sides: 64 characters pass, while 65 and an empty
// text fail.
TEST(PackVersion, FollowsTheCharacterAndLengthRules) {
    EXPECT_TRUE(valid_pack_version("1.2.3-beta_4"));
    EXPECT_TRUE(valid_pack_version(std::string(64, 'a')));
    for (const std::string& bad :
         std::vector<std::string>{"1.2/3", "", std::string(65, 'a'), "1.2\\3", "v\xc3\xa9", "1 2"})
        EXPECT_FALSE(valid_pack_version(bad)) << bad;
}

// Every failure: its text, no temporary file left, and the pack installed earlier untouched.
TEST_F(Packs, EveryFailureNamesItsCauseAndLeavesNoTemporaryAndTheEarlierPackAlone) {
    // Version 0.9 gives this pack a folder of its own, apart from the 1.2.3-beta_4 that most rows
    // ask for, so a change to it could come only from a failed run reaching beyond its own files.
    auto earlier = obtain(serve("earlier.json", manifest_for("good.zip", "0.9")));
    ASSERT_TRUE(earlier) << earlier.error();
    const auto earlier_files = snapshot(*earlier);

    // Starts from a manifest that would install and applies one change, so the error a row gets
    // can be put down to that change.
    auto with = [](const char* pack, auto change) {
        auto m = manifest_for(pack);
        change(m);
        return m.dump();
    };
    // For rows where the manifest is right and the archive itself is what must be refused.
    auto same = [](ordered_json&) {};
    const std::string base = g_shared->base();
    struct Row {
        std::string what;
        std::string manifest;
        std::string error;  // exact, or a prefix when it ends with ": "
        // True where the server marks the end of the body by closing the connection instead of by
        // a length; these rows are skipped under Wine.
        bool body_ends_with_connection = false;
    };
    // The limit rows sit just past the edge: 3221225473 is 3 GiB plus one byte, 4294967297 is 4
    // GiB plus one byte, and 50001 is one file too many. The archive rows are ordered by stage:
    // address, download, size and digest, contents, then tools.
    std::vector<Row> rows = {
        {"not JSON", "{\"schema_version\":", "Builder manifest is invalid: "},
        {"missing key", with("good.zip", [](ordered_json& m) { m.erase("file_count"); }),
         "Builder manifest is invalid: "},
        {"size as text", with("good.zip", [](ordered_json& m) { m["archive_size"] = "12"; }),
         "Builder manifest is invalid: "},
        {"negative size", with("good.zip", [](ordered_json& m) { m["archive_size"] = -1; }),
         "Builder manifest is invalid: "},
        {"schema 2", with("good.zip", [](ordered_json& m) { m["schema_version"] = 2; }),
         "This builder release is not compatible with this Windows PC."},
        {"other platform", with("good.zip", [](ordered_json& m) { m["platform"] = "linux-x86_64"; }),
         "This builder release is not compatible with this Windows PC."},
        {"version with slash", with("good.zip", [](ordered_json& m) { m["version"] = "1.2/3"; }),
         "Builder manifest has an invalid version."},
        {"empty version", with("good.zip", [](ordered_json& m) { m["version"] = ""; }),
         "Builder manifest has an invalid version."},
        {"65-character version", with("good.zip", [](ordered_json& m) { m["version"] = std::string(65, '1'); }),
         "Builder manifest has an invalid version."},
        {"63 digits", with("good.zip", [](ordered_json& m) { m["archive_sha256"] = std::string(63, 'a'); }),
         "Builder manifest has invalid archive metadata."},
        {"65 digits", with("good.zip", [](ordered_json& m) { m["archive_sha256"] = std::string(65, 'a'); }),
         "Builder manifest has invalid archive metadata."},
        {"non-hex digit", with("good.zip", [](ordered_json& m) { m["archive_sha256"] = std::string(63, 'a') + "g"; }),
         "Builder manifest has invalid archive metadata."},
        {"size 0", with("good.zip", [](ordered_json& m) { m["archive_size"] = 0; }),
         "Builder manifest has invalid archive metadata."},
        {"size over 3 GiB", with("good.zip", [](ordered_json& m) { m["archive_size"] = 3221225473ull; }),
         "Builder manifest has invalid archive metadata."},
        {"unpacked over 4 GiB", with("good.zip", [](ordered_json& m) { m["unpacked_size"] = 4294967297ull; }),
         "Builder manifest has invalid archive metadata."},
        {"50001 files", with("good.zip", [](ordered_json& m) { m["file_count"] = 50001; }),
         "Builder manifest has invalid archive metadata."},
        {"archive over http",
         with("good.zip", [&](ordered_json& m) { m["archive_url"] = "http://127.0.0.1:1/packs/good.zip"; }),
         "The builder archive must use HTTPS."},
        {"archive URL unparsable", with("good.zip", [](ordered_json& m) { m["archive_url"] = "https://[::1/x.zip"; }),
         "Builder archive URL is invalid: "},
        {"archive missing", with("good.zip", [](ordered_json& m) { m["archive_url"] = "packs/none.zip"; }),
         "Could not download the builder pack: "},
        {"declared length differs",
         with("good.zip", [](ordered_json& m) { m["archive_size"] = m["archive_size"].get<std::uint64_t>() - 1; }),
         "Builder archive size does not match its manifest."},
        {"one byte more than declared",
         with("good.zip", [](ordered_json& m) { m["archive_url"] = "packs/good.zip?extra=1"; }),
         "Builder archive exceeded its declared size.", true},
        {"shorter than declared",
         with("good.zip",
              [](ordered_json& m) {
                  // Without an announced length the mismatch cannot be seen up front. The body
                  // ends one byte short of the raised size, so the check after the last byte has
                  // to catch it.
                  m["archive_url"] = "packs/good.zip?nolength";
                  m["archive_size"] = m["archive_size"].get<std::uint64_t>() + 1;
              }),
         "Builder archive failed its size or SHA-256 check.", true},
        {"other digest", with("good.zip", [](ordered_json& m) { m["archive_sha256"] = std::string(64, '0'); }),
         "Builder archive failed its size or SHA-256 check."},
        {"dropped mid-body", with("good.zip", [](ordered_json& m) { m["archive_url"] = "packs/good.zip?drop"; }),
         "Builder download failed: "},
        {"file count differs",
         with("good.zip", [](ordered_json& m) { m["file_count"] = m["file_count"].get<std::uint64_t>() + 1; }),
         "Builder archive file count does not match its manifest."},
        {"unpacked size differs",
         with("good.zip", [](ordered_json& m) { m["unpacked_size"] = m["unpacked_size"].get<std::uint64_t>() + 1; }),
         "Builder archive contents do not match the declared unpacked size."},
        {"../evil.txt", with("evil.zip", same), "Builder archive contains an unsafe path."},
        {"absolute entry", with("absolute.zip", same), "Builder archive contains an unsafe path."},
        {"symbolic link", with("link.zip", same), "Builder archive contains an unsupported symbolic link."},
        {"tool missing", with("no-ninja.zip", same), "Builder pack is missing required tools or source files."},
        {"manifest missing", "", "Could not download the builder manifest: "},
    };
    // Wine's Schannel does not pass the server's close_notify on to libcurl, so there a body that
    // ends with the connection reads as cut off (Windows' own Schannel reports it). Wine hands its
    // environment on to the programs it runs.
    const bool under_wine = std::getenv("WINEPREFIX") != nullptr;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.body_ends_with_connection && under_wine) {
            std::printf("not checked under Wine: %s\n", row.what.c_str());
            continue;
        }
        // An empty manifest text marks the row where nothing is served, and the address then names
        // a file the server does not have. All other rows reuse row.json.
        std::string url = row.manifest.empty() ? base + "/m/none.json" : serve("row.json", row.manifest);
        auto got = obtain(url);
        // Fatal, because a pack that did install would lie in the cache and spoil the checks of
        // later rows. `*got` is read only when the check fails, when there is a value.
        ASSERT_FALSE(got) << "installed " << *got;
        // A text ending in ": " is followed by a cause that varies with the system, so the start
        // is compared and something must come after it.
        if (row.error.ends_with(": "))
            EXPECT_TRUE(got.error().starts_with(row.error) && got.error().size() > row.error.size()) << got.error();
        else
            EXPECT_EQ(got.error(), row.error);
        EXPECT_TRUE(temporaries().empty());
        // Checked after each row, so damage is reported under the row that did it and not at the
        // end of the table.
        EXPECT_EQ(snapshot(*earlier), earlier_files);
    }
    // An entry named ../evil.txt, unpacked in an extract folder directly under builder-packs,
    // would land here. The next line looks where the absolute entry would go.
    EXPECT_FALSE(fs::exists(data / "builder-packs" / "evil.txt"));
    EXPECT_FALSE(fs::exists("/tmp/quarn-absolute-entry.txt"));
    std::vector<std::string> folders;
    for (auto& e : fs::directory_iterator(data / "builder-packs")) folders.push_back(e.path().filename().string());
    // Nothing but the earlier pack may be left, which also catches an install finished under a
    // name that temporaries() does not look for.
    EXPECT_EQ(folders, std::vector<std::string>{earlier->filename().string()});
}

TEST_F(Packs, AServerThatStallsMidBodyIsGivenUpOn) {
    // With ?stall the server stops sending but keeps the connection open, so neither an end nor an
    // error arrives by itself. Two seconds keep the wait short, and the result must read as a
    // failed download, not as a wrong size.
    https.stall_seconds = 2;
    auto m = manifest_for("good.zip");
    m["archive_url"] = "packs/good.zip?stall";
    auto got = obtain(serve("stall.json", m));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Builder download failed: ")) << got.error();
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(Packs, AnHttpManifestAddressIsRefusedBeforeAnyConnection) {
    auto before = g_shared->requests().size();
    // The host and port are those of the running server, so the scheme is the one thing wrong, and
    // a connection attempt could have left a trace in the request log.
    auto got = obtain("http://127.0.0.1:" + std::to_string(g_shared->port) + "/m/any.json");
    EXPECT_EQ(got.error(), "The builder download must use HTTPS.");
    EXPECT_EQ(g_shared->requests().size(), before);
    // Not even the "Checking" line or the manifest event appears, so the address is judged before
    // anything is reported.
    EXPECT_TRUE(sink.events().empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(obtain("no address").error().starts_with("Invalid builder manifest URL: "));
}

TEST_F(Packs, TheTestAuthorityIsTrustedOnlyWhenTheTestsNameIt) {
    std::string url = serve("trust.json", manifest_for("good.zip"));
    // QUARN_TEST_CA_BUNDLE is still set in this process, so the refusal also shows that a download
    // run here does not pick the authority up from the environment by itself.
    https.authority.clear();
    auto got = obtain(url);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Could not download the builder manifest: ")) << got.error();
}

// A build with no builder anywhere fetches a pack and runs the builder with the pack's Python.
TEST_F(Packs, ABuildWithoutABuilderFetchesAPackAndRunsItsPython) {
    // Set before game_root() and data_dir() are called, since both must lead into this test's
    // folder. The PYTHONPATH below is a value the builder must not inherit.
    testsupport::set_env("XDG_DATA_HOME", data.string());
    testsupport::set_env("PYTHONPATH", "/nowhere");
    fs::path game = paths::game_root() / "KXVP4A";
    testsupport::put_prepared_game(game, dol_bytes());
    testsupport::put_active_release(game);

    app::AppState state;
    // No builder is named by any of the three means, and the pack cache set next is still empty,
    // so a download is the one way left.
    BuilderSearch search{std::nullopt, std::nullopt, std::nullopt};
    search.packs.cache = paths::data_dir() / "builder-packs";
    // First without a pack source: the build must stop with this text.
    EXPECT_EQ(build_runtime(state.build(), sink, search).error(),
              "The verified game-builder download is not configured in this launcher.");

    search.pack_source = serve("build.json", manifest_for("good.zip"));
    search.https = https;
    auto built = build_runtime(state.build(), sink, search);
    // Both are cleared before the ASSERT, which leaves the test at once on failure and would
    // otherwise pass the variables on to the tests after it.
    testsupport::unset_env("PYTHONPATH");
    testsupport::unset_env("XDG_DATA_HOME");
    ASSERT_TRUE(built) << built.error();

    fs::path pack = *find_installed_pack(search.packs);
    // Written by the pack's Python when it runs: the arguments on the first line, each in
    // brackets, then its environment as NAME=value lines.
    std::string started = read_file(pack / "toolchain" / "python" / "started.txt");
    std::string args = started.substr(0, started.find('\n'));
    EXPECT_TRUE(args.starts_with("ARGS [-X] [utf8] [" +
                                 (pack / "native-builder" / "tools" / "clean_room_build.py").string() + "]"))
        << args;
    EXPECT_TRUE(args.ends_with("[--deps] [" + (pack / "deps").string() + "]")) << args;
    // The pack's tools come first, so a compiler or Python installed on the machine cannot take
    // their place. The closing colon shows that further folders follow the two.
    EXPECT_NE(started.find("\nPATH=" + (pack / "toolchain" / "mingw64" / "bin").string() + ":" +
                           (pack / "toolchain" / "python").string() + ":"),
              std::string::npos)
        << started;
    EXPECT_NE(started.find("\nPYTHONHOME=" + (pack / "toolchain" / "python").string() + "\n"), std::string::npos);
    EXPECT_NE(started.find("\nPYTHONPATH=<unset>\n"), std::string::npos);

    std::vector<std::string> log_lines;
    bool progress_seen = false;
    for (auto& [name, payload] : sink.events()) {
        if (name == "builder-download-progress") progress_seen = true;
        if (name == "runtime-build-log")
            for (auto& entry : payload) log_lines.push_back(entry["line"]);
    }
    EXPECT_TRUE(progress_seen);
    // Fatal because three entries are indexed next; the build's own lines follow them in a number
    // not fixed here.
    ASSERT_GE(log_lines.size(), 3u);
    EXPECT_EQ(log_lines[0], "Checking for the Windows game builder\u2026");
    EXPECT_EQ(log_lines[1], "Downloading builder pack 1.2.3-beta_4\u2026");
    EXPECT_EQ(log_lines[2], "Builder pack 1.2.3-beta_4 installed and verified.");
    EXPECT_TRUE(log_lines.back().starts_with("Runtime ready: "));
    // Other threads may write to the log, so its lines are read under its mutex. The guard is
    // declared after `state` and so is released before the mutex is destroyed.
    std::lock_guard lock(state.game_log->mutex);
    ASSERT_FALSE(state.game_log->lines.empty());
    EXPECT_EQ(state.game_log->lines.front(), "Checking for the Windows game builder\u2026");
}

// However quickly the archive's pieces come, two progress reports of the download are at least
// 150 ms apart, except the final "Download verified". Counted against the whole run's duration,
// so a slow machine can only loosen the check, never fail it.
TEST_F(Packs, DownloadProgressIsReportedAtMostEvery150Milliseconds) {
    auto manifest = manifest_for("large.zip");
    manifest["archive_url"] = "packs/large.zip?pace=2";  // 64 KiB pieces, 2 ms apart
    std::string url = serve("paced.json", manifest);
    // The clock runs around the whole call, manifest and extraction included. The measured time is
    // thus longer than the download, which raises the bound below and cannot lower it.
    const auto started = std::chrono::steady_clock::now();
    auto pack = obtain(url);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(pack) << pack.error();

    const PackMeta meta = pack_meta("large.zip");
    std::vector<std::uint64_t> done;
    std::size_t verified = 0;
    for (auto& e : progress()) {
        if (e["phase"] != "download") continue;
        if (e["detail"] == "Download verified") {
            ++verified;
            continue;
        }
        EXPECT_EQ(e["detail"], "Downloading verified builder tools");
        EXPECT_EQ(e["total"], meta.archive_size);
        // The count is still zero for each ordinary report, so one that trails in after the final
        // event fails here.
        EXPECT_EQ(verified, 0u) << "nothing reported after the final event";
        done.push_back(e["done"]);
    }
    EXPECT_EQ(verified, 1u);
    ASSERT_FALSE(done.empty()) << "a download of half a second reports its progress";
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    // Reports 150 ms apart fit once at the start and once per full interval: 600 ms gives 4 + 1 =
    // 5, at 0, 150, 300, 450 and 600.
    const auto most = static_cast<std::size_t>(elapsed / std::chrono::milliseconds(150)) + 1;
    EXPECT_LE(done.size(), most) << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
                                 << " ms";
}

#ifndef _WIN32
// Inside single quotes a POSIX shell takes everything literally except the single quote itself.
// That one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

struct LauncherRun : testsupport::LauncherRun {
    std::vector<ordered_json> events;  // standard error's event lines, in order
};

// The real launcher in call mode with `environment` ("NAME=value") over this process's own, less
// any builder of the developer's. It starts in `scratch`, where relative paths in `environment` point.
LauncherRun call_launcher(const fs::path& scratch, const std::vector<std::string>& environment,
                          const std::string& command) {
    // No value means the variable is removed. These come first in the list so that a test can
    // still set one of them through `environment`, as the lookup test does with
    // QUARN_BUILDER_PACK.
    std::vector<platform::EnvChange> changes{{"QUARN_NATIVE_BUILDER_ROOT", std::nullopt},
                                             {"QUARN_BUILDER_PACK", std::nullopt},
                                             {"QUARN_TEST_BUILDER_MANIFEST_URL", std::nullopt}};
    for (const auto& setting : environment) {
        // Split at the first equals sign, so a value may contain more of them. Every setting must
        // have one.
        auto equals = setting.find('=');
        changes.push_back({setting.substr(0, equals), setting.substr(equals + 1)});
    }
    LauncherRun run;
    // finish() gives the support library's type, so just the base part is assigned; `events` is
    // filled below.
    static_cast<testsupport::LauncherRun&>(run) =
        testsupport::StartedLauncher({"call", command}, changes, {}, scratch).finish();
    std::size_t start = 0;
    // Standard error mixes event lines with plain text. With exceptions off, a line that is not
    // JSON parses to a discarded value, which is no object and is passed over.
    for (std::size_t end; (end = run.err.find('\n', start)) != std::string::npos; start = end + 1) {
        auto record = ordered_json::parse(run.err.substr(start, end - start), nullptr, false);
        if (record.is_object() && record.contains("event")) run.events.push_back(record);
    }
    return run;
}

// The launcher itself, with its testing hook naming the test server's manifest and no builder
// anywhere: the state offers the download, and a build fetches the pack and runs its Python.
TEST_F(Packs, TheLauncherFetchesAPackThroughItsManifestHookWhenNoBuilderIsThere) {
    // Set for a moment so that the paths computed here are the ones the launcher will use. The
    // launcher itself gets the variable through `base`.
    testsupport::set_env("XDG_DATA_HOME", data.string());
    fs::path game = paths::game_root() / "KXVP4A";
    const fs::path cache = paths::data_dir() / "builder-packs";
    testsupport::unset_env("XDG_DATA_HOME");
    testsupport::put_prepared_game(game, dol_bytes());
    testsupport::put_active_release(game);
    testsupport::TempFolder scratch{"quarn-pack-launcher"};
    const std::vector<std::string> base = {"XDG_DATA_HOME=" + data.string(), "QUARN_TEST_NO_DEV_BUILDER=1",
                                           "PYTHONPATH=/nowhere", "PYTHONDONTWRITEBYTECODE=1"};
    auto with_hook = base;
    with_hook.push_back("QUARN_TEST_BUILDER_MANIFEST_URL=" + serve("launcher.json", manifest_for("good.zip")));

    // Each call is a launcher process of its own, so what it reports was read from disk. After a
    // failed run the result is null, and the comparisons that follow fail instead of throwing.
    auto state = [&](const std::vector<std::string>& environment) {
        auto run = call_launcher(scratch.path(), environment, "get_state");
        EXPECT_EQ(run.code, 0) << run.err;
        return run.code == 0 ? ordered_json::parse(run.out) : ordered_json();
    };
    auto without = state(base);
    EXPECT_EQ(without["builder_available"], false);
    EXPECT_EQ(without["builder_pack_downloadable"], false) << "this build names no download of its own";
    auto offered = state(with_hook);
    EXPECT_EQ(offered["builder_available"], false);
    EXPECT_EQ(offered["builder_pack_downloadable"], true);
    EXPECT_EQ(offered["runtime_ready"], false);

    auto built = call_launcher(scratch.path(), with_hook, "build_runtime");
    ASSERT_EQ(built.code, 0) << built.err;
    // The command has no result to give, which call mode prints as JSON null.
    EXPECT_EQ(built.out, "null\n");

    // The pack lies in the data folder's cache and its own Python ran the builder it carries.
    const fs::path pack = cache / ("1.2.3-beta_4-" + pack_meta("good.zip").archive_sha256.substr(0, 12));
    ASSERT_TRUE(pack_layout_ok(pack));
    std::string started = read_file(pack / "toolchain" / "python" / "started.txt");
    EXPECT_TRUE(started.starts_with("ARGS [-X] [utf8] [" +
                                    (pack / "native-builder" / "tools" / "clean_room_build.py").string() + "]"))
        << started;
    EXPECT_NE(started.find("\nPYTHONPATH=<unset>\n"), std::string::npos) << started;

    std::vector<ordered_json> reports;
    std::vector<std::string> log_lines;
    for (auto& record : built.events) {
        if (record["event"] == "builder-download-progress") reports.push_back(record["payload"]);
        if (record["event"] == "runtime-build-log")
            for (auto& entry : record["payload"]) log_lines.push_back(entry["line"]);
    }
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), event("manifest", 0, 0, "Checking builder version"));
    const PackMeta meta = pack_meta("good.zip");
    // Searched for, because the number of ordinary download reports before it depends on timing.
    EXPECT_NE(std::find(reports.begin(), reports.end(),
                        event("download", meta.archive_size, meta.archive_size, "Download verified")),
              reports.end());
    EXPECT_EQ(reports.back(), event("ready", 1, 1, "Builder pack ready"));
    ASSERT_GE(log_lines.size(), 4u);
    EXPECT_EQ(log_lines[0], "Checking for the Windows game builder\u2026");
    EXPECT_EQ(log_lines[1], "Downloading builder pack 1.2.3-beta_4\u2026");
    EXPECT_EQ(log_lines[2], "Builder pack 1.2.3-beta_4 installed and verified.");
    EXPECT_TRUE(log_lines.back().starts_with("Runtime ready: ")) << log_lines.back();

    // From now on the installed pack is the builder, hook or not.
    auto after = state(base);
    // `base` has no manifest address, so the builder can come only from the cache.
    EXPECT_EQ(after["builder_available"], true);
    EXPECT_EQ(after["runtime_ready"], true);
}

// A builder named relatively (from the folder the launcher starts in) is the builder that runs: a
// decoy planted where that relative path would point a second time, from the builder's own
// folder, never runs. Each case plants both decoys.
TEST_F(Packs, TheBuilderThatRunsIsTheOneTheLookupChecked) {
    auto pack_folder = obtain(serve("lookup.json", manifest_for("good.zip")));
    ASSERT_TRUE(pack_folder) << pack_folder.error();
    testsupport::TempFolder scratch{"quarn-lookup"};
    const fs::path at = scratch.path();
    fs::copy(*pack_folder, at / "mypack", fs::copy_options::recursive);
    // started.txt is the proof that a pack's Python ran, so the copy must begin without one.
    // Removing a file that is not there is no error.
    fs::remove(at / "mypack" / "toolchain" / "python" / "started.txt");
    fs::create_directories(at / "nb" / "native-builder");
    fs::copy(stand_in_tree(), at / "nb" / "native-builder", fs::copy_options::recursive);
    const fs::path decoy_ran = at / "decoy-ran.txt";
    // Resolving nb/native-builder a second time from within nb would lead here. If run, this
    // script writes a file that the test looks for. Dumping the path as JSON gives a quoted,
    // escaped string that Python reads as a literal.
    put_file(at / "nb" / "nb" / "native-builder" / "tools" / "clean_room_build.py",
             "open(" + ordered_json(decoy_ran.string()).dump() + ", 'w').write('builder decoy')\n");
    fs::create_directories(at / "mypack" / "mypack" / "toolchain" / "python");
    // The same trap for mypack: a shell script in the place of the interpreter that leaves the
    // same file behind.
    testsupport::put_executable(at / "mypack" / "mypack" / "toolchain" / "python" / "python.exe",
                                "#!/bin/sh\necho python decoy > " + shell_quote(decoy_ran.string()) + "\n");

    const fs::path launcher_data = data / "io.quarn.launcher";
    fs::path game = launcher_data / "game" / "KXVP4A";
    testsupport::put_prepared_game(game, dol_bytes());
    testsupport::put_active_release(game);

    struct Case {
        std::string variable;
        std::string value;
        bool pack;
    };
    // Each variable is tried with a relative and with an absolute value. The relative one is the
    // case at risk, and the absolute one shows the same builder working without it.
    for (const Case& c :
         {Case{"QUARN_NATIVE_BUILDER_ROOT", "nb/native-builder", false},
          Case{"QUARN_NATIVE_BUILDER_ROOT", (at / "nb" / "native-builder").string(), false},
          Case{"QUARN_BUILDER_PACK", "mypack", true}, Case{"QUARN_BUILDER_PACK", (at / "mypack").string(), true}}) {
        const std::string where = c.variable + "=" + c.value;
        // The results of the previous case go, or the launcher could find a finished runtime and
        // the new case would show nothing about which builder runs.
        fs::remove_all(launcher_data / "builds");
        fs::remove(launcher_data / "settings.json");
        auto built = call_launcher(at,
                                   {"XDG_DATA_HOME=" + data.string(), "QUARN_TEST_NO_DEV_BUILDER=1",
                                    "PYTHONPATH=/nowhere", "PYTHONDONTWRITEBYTECODE=1", c.variable + "=" + c.value},
                                   "build_runtime");
        EXPECT_FALSE(fs::exists(decoy_ran)) << where << ": " << read_file(decoy_ran);
        // Removed so that one failing case does not make the following ones fail too.
        fs::remove(decoy_ran);
        EXPECT_EQ(built.code, 0) << where << ": " << built.err;
        if (c.pack) {
            std::string started = read_file(at / "mypack" / "toolchain" / "python" / "started.txt");
            EXPECT_TRUE(started.starts_with(
                "ARGS [-X] [utf8] [" + (at / "mypack" / "native-builder" / "tools" / "clean_room_build.py").string() +
                "]"))
                << where << ": " << started;
            // Removed so that the next case cannot pass on the record of this one.
            fs::remove(at / "mypack" / "toolchain" / "python" / "started.txt");
        }
    }
}
#endif

TEST(PackSearchOrder, TakesTheFirstCompletePackAndSkipsUnfinishedInstalls) {
    testsupport::TempFolder root{"quarn-pack-search"};
    // The source tree and an empty python.exe are enough for the lookup to take a folder as a
    // pack; without the interpreter it is incomplete and must be passed over.
    auto make = [&](const fs::path& pack, bool with_python) {
        fs::create_directories(pack / "native-builder");
        fs::copy(stand_in_tree(), pack / "native-builder", fs::copy_options::recursive);
        if (with_python) put_file(pack / "toolchain" / "python" / "python.exe", "");
    };
    fs::path cache = root.path() / "builder-packs";
    // Three candidates: a complete one under an unfinished install's name, one without Python, and
    // a complete development pack. The first two must be skipped, which leaves the third.
    make(cache / "extract-1-2", true);
    make(cache / "2.0-abc", false);
    make(root.path() / "dev", true);
    PackSearch search;
    search.cache = cache;
    search.development_pack = root.path() / "dev";
    EXPECT_EQ(find_installed_pack(search), root.path() / "dev") << "an unfinished extract folder is no pack";
    // Once the cache holds a complete pack, it comes before the development pack.
    make(cache / "1.0-abc", true);
    EXPECT_EQ(find_installed_pack(search), cache / "1.0-abc");
    search.environment_pack = fs::path("\\\\?\\" + (root.path() / "dev").string());
    EXPECT_EQ(find_installed_pack(search), root.path() / "dev") << "the verbatim prefix goes";
    // A named folder that does not exist is not an error; the search goes on to the cache.
    search.environment_pack = root.path() / "nothing";
    EXPECT_EQ(find_installed_pack(search), cache / "1.0-abc");
}

TEST(PackPath, JoinsAsWindowsDoesAndRefusesAQuote) {
    // A segment containing the separator is put in quotes, so C:\b;c stays one entry. A quote
    // inside a segment would break that form, so it is refused.
    EXPECT_EQ(platform::join_search_path({"C:\\a", "C:\\b;c", "D:\\"}, ';').value(), "C:\\a;\"C:\\b;c\";D:\\");
    EXPECT_EQ(platform::join_search_path({"C:\\a", "C:\\b\"c"}, ';').error(), "path segment contains `\"`");
    EXPECT_EQ(platform::split_search_path("C:\\a;\"C:\\b;c\";D:\\", ';'),
              (std::vector<std::string>{"C:\\a", "C:\\b;c", "D:\\"}));
    // An empty segment between two separators is kept as an empty entry, so positions are not
    // shifted.
    EXPECT_EQ(platform::split_search_path(L"C:\\a;\"C:\\b;c\";;D:\\\u00e9"),
              (std::vector<std::wstring>{L"C:\\a", L"C:\\b;c", L"", L"D:\\\u00e9"}));
    // With a colon as separator there is no quoting, so a segment that contains one cannot be
    // written and is refused.
    EXPECT_FALSE(platform::join_search_path({"/a:b"}, ':'));

    // The system's own separator and folder separator.
    const std::string sep(1, platform::k_search_path_separator);
    const fs::path pack = "/p";
    // The existing search path is passed as one text that already contains separators. It must be
    // appended as it is: taken as a single segment, it would be quoted or refused.
    auto interpreter = pack_interpreter(pack, "/usr/bin" + sep + "/bin");
    ASSERT_TRUE(interpreter);
    EXPECT_EQ(interpreter->program, fs::path("/p/toolchain/python/python.exe"));
    EXPECT_EQ(interpreter->leading_arguments, (std::vector<std::string>{"-X", "utf8"}));
    ASSERT_EQ(interpreter->environment.size(), 3u);
    const std::string python = (pack / "toolchain" / "python").string();
    EXPECT_EQ(interpreter->environment[0].value,
              (pack / "toolchain" / "mingw64" / "bin").string() + sep + python + sep + "/usr/bin" + sep + "/bin");
    EXPECT_EQ(interpreter->environment[1].value, python);
    EXPECT_EQ(interpreter->environment[2].name, "PYTHONPATH");
    // No value here means that the variable is removed for the interpreter, not set to an empty
    // text.
    EXPECT_FALSE(interpreter->environment[2].value);
}

}  // namespace
}  // namespace quarn::build
