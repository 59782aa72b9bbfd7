// Build identity: the embedded manifest, the builder tree check and its cache, built-runtime checks.
#include "build/identity/builder_identity.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "paths/paths.h"
#include "build_test_support.h"
#include "platform/process.h"
#include "platform/crypto.h"
#include "support/host_program.h"
#include "support/prepared_game.h"

namespace quarn::build {
namespace {

using namespace quarn::testing;
namespace fs = std::filesystem;

std::string sha_of(const std::string& text) {
    return platform::sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(EmbeddedManifest, IsTheStandInTreesRevisionFile) {
    auto manifest = nlohmann::json::parse(embedded_manifest_text());
    EXPECT_EQ(manifest.at("schema_version"), 1);
    EXPECT_EQ(manifest.at("revision"), "2026.11.06-2");
    EXPECT_EQ(embedded_revision(), "2026.11.06-2");
    EXPECT_EQ(embedded_schema_version(), 1u);
    EXPECT_TRUE(manifest.at("required_inputs").contains("tools/clean_room_build.py"));
    // The comparison is byte for byte, so a change of whitespace or key order in the tree's file
    // counts here, although the identity below is taken from a canonical form.
    EXPECT_EQ(read_file(stand_in_tree() / "builder-revision.json"), std::string(embedded_manifest_text()));
}

TEST(CompiledPatchIdentity, IsTheDigestOfTheCanonicalText) {
    auto text = canonical_manifest_text();
    // Keys come sorted: "required_inputs" precedes "revision" because q sorts before v, and
    // "schema_version" ends the text. The digest depends on this order, so a writer that kept the
    // file's own order would give another identity.
    EXPECT_TRUE(text.starts_with("{\"required_inputs\":{\"data/function-index.tsv\":\"")) << text;
    EXPECT_TRUE(text.ends_with("},\"revision\":\"2026.11.06-2\",\"schema_version\":1}")) << text;
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(compiled_patch_identity(), sha_of(text));
    // A SHA-256 digest has 32 bytes, written as 64 hex digits.
    EXPECT_EQ(compiled_patch_identity().size(), 64u);
}

TEST(CompiledPatchIdentity, AgreesWithTheBuildersOwnComputation) {
    // The stand-in builder computes the identity independently in Python; both must agree or no
    // build would ever be current.
    DataHome home;
    // Only an exit code comes back from the host program, so the digest is handed over in a file.
    fs::path out = home.path() / "identity.txt";
    // With `-c`, Python puts "-c" itself in `sys.argv[0]`, so the tree is `argv[1]` and the output
    // file `argv[2]`.
    int code = testsupport::run_host_program(
        {"python3", "-c",
         "import sys, pathlib; sys.path.insert(0, sys.argv[1] + '/tools'); import builder_identity as b;"
         " pathlib.Path(sys.argv[2]).write_text(b.compiled_patch_identity("
         "b.load_revision(pathlib.Path(sys.argv[1]))))",
         testsupport::host_path(stand_in_tree()), testsupport::host_path(out)},
        home.path());
    ASSERT_EQ(code, 0);
    // `write_text` adds no newline, so the whole file can be compared with the digest.
    EXPECT_EQ(read_file(out), compiled_patch_identity());
}

TEST(BuildFolderName, JoinsDolRevisionAndIdentityPrefixes) {
    std::string dol = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // The name takes 12 digits of the main.dol digest and 8 of the identity. A change of disc,
    // revision or input digests therefore leads to another folder.
    EXPECT_EQ(build_folder_name(dol), "clean-room-0123456789ab-2026.11.06-2-" + compiled_patch_identity().substr(0, 8));
}

// Turns the exit code of the check program into a bool. A failed start, a failed wait and a usage
// error also give false, so only a true result proves something about the tree.
bool current_in_new_process(const fs::path& root) {
    platform::ProcessOptions options;
    options.program = BUILDER_CHECK;
    options.arguments = {root.string()};
    auto process = platform::Process::spawn(options);
    if (!process) return false;
    auto status = process->wait();
    return status && status->code == 0;
}

TEST(BuilderIsCurrent, StandInCopyIsCurrentAndWithoutRevisionFileIsNot) {
    DataHome home;
    auto root = copy_builder_tree(home.path() / "tree");
    EXPECT_TRUE(builder_is_current(root));
    EXPECT_FALSE(builder_is_current(home.path() / "nowhere"));
    fs::remove(root / "builder-revision.json");
    // The tree was found current a moment ago, yet the remembered answer is not used once the
    // revision file is gone.
    EXPECT_FALSE(builder_is_current(root));
}

TEST(BuilderIsCurrent, OneChangedByteIsCaughtAndTheResultIsCachedOnTheRevisionFile) {
    DataHome home;
    auto root = copy_builder_tree(home.path() / "tree");
    fs::path input = root / "data" / "function-index.tsv";
    std::string original = read_file(input);
    std::string changed = original;
    // Flips the lowest bit of the middle byte. The file keeps its length, so only a look at the
    // content can notice the change.
    changed[changed.size() / 2] ^= 0x01;
    put_file(input, changed);
    EXPECT_FALSE(builder_is_current(root));

    put_file(input, original);
    EXPECT_FALSE(builder_is_current(root)) << "the cached result is keyed on builder-revision.json alone";
    // A process with an empty cache accepts the restored tree, which shows that the false above
    // came from the cache and not from the files.
    EXPECT_TRUE(current_in_new_process(root));

    // Rewriting builder-revision.json (a new modification time) makes this process look again.
    auto revision = root / "builder-revision.json";
    auto before = fs::last_write_time(revision);
    put_file(revision, read_file(revision));
    // The time is moved on by two seconds explicitly, because a rewrite within one tick of a
    // coarse file clock could leave the same time and the cached false in force.
    fs::last_write_time(revision, before + std::chrono::seconds(2));
    EXPECT_TRUE(builder_is_current(root));
}

TEST(BuilderIsCurrent, ManifestEntriesMayComeInAnyOrderButNotWithExtras) {
    DataHome home;
    // `ordered_json` keeps the order of insertion. Plain `json` sorts its keys, which would undo
    // the reversal below.
    auto manifest = nlohmann::ordered_json::parse(embedded_manifest_text());
    nlohmann::ordered_json reversed = nlohmann::ordered_json::object();
    auto entries = manifest["required_inputs"];
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) reversed[it.key()] = *it;
    // With a single entry the reversed list would equal the original and the case would prove
    // nothing.
    ASSERT_GT(reversed.size(), 1u);

    struct Case {
        const char* name;
        nlohmann::ordered_json doc;
        bool current;
    };
    // The top-level keys also differ from the embedded text by one unknown key, which must not
    // matter. Only surplus entries inside `required_inputs` count.
    auto reordered = nlohmann::ordered_json{{"required_inputs", reversed},
                                            {"revision", manifest["revision"]},
                                            {"schema_version", 1},
                                            {"unknown_key", "ignored"}};
    auto extra = manifest;
    put_file(home.path() / "extra.txt", "x");
    // The digest is right and the loop below puts the file into the tree, so a refusal can only
    // come from the entry itself being surplus.
    extra["required_inputs"]["vendor/extra.txt"] = sha_of("x");
    auto missing_one = manifest;
    missing_one["required_inputs"].erase("tools/builder_identity.py");
    auto other_revision = manifest;
    other_revision["revision"] = "2026.11.06-3";
    auto other_schema = manifest;
    other_schema["schema_version"] = 2;
    auto wrong_type = manifest;
    wrong_type["schema_version"] = "1";

    std::vector<Case> cases{{"reordered", reordered, true},        {"extra entry", extra, false},
                            {"missing entry", missing_one, false}, {"other revision", other_revision, false},
                            {"other schema", other_schema, false}, {"schema as text", wrong_type, false}};
    // An unsigned number is wanted: true and 1.9 are not the schema 1 they would convert to.
    for (const auto& [name, value] : std::vector<std::pair<const char*, nlohmann::ordered_json>>{
             {"schema true", true}, {"schema 1.9", 1.9}, {"schema 1.0", 1.0}, {"schema -1", -1}}) {
        auto doc = manifest;
        doc["schema_version"] = value;
        cases.push_back({name, doc, false});
    }
    int n = 0;
    for (const auto& c : cases) {
        // A new folder for each case ("tree0", "tree1" and so on) keeps the cached answer of one
        // case from deciding the next.
        auto root = copy_builder_tree(home.path() / ("tree" + std::to_string(n++)));
        // Every tree gets this file, so the accepted "reordered" case also shows that a file the
        // manifest does not list does no harm.
        put_file(root / "vendor" / "extra.txt", "x");
        put_file(root / "builder-revision.json", c.doc.dump(2));
        EXPECT_EQ(builder_is_current(root), c.current) << c.name;
    }
}

class RuntimeChecks : public ::testing::Test {
protected:
    // Constructed before the test body runs, so each `paths` call in it already sees the private
    // data folder.
    DataHome home;
    std::string dol = std::string(64, 'a');

    // A build folder with an executable and the given record beside it.
    fs::path make_build(const std::string& folder, const std::string& record) {
        fs::path exe = paths::builds_dir() / folder / "storage" / "toolchain" / "QuarnNative.exe";
        put_file(exe, "#!/bin/sh\n");
        put_file(exe.parent_path() / "runtime-build.json", record);
        return exe;
    }
    nlohmann::ordered_json good_record() {
        return {{"builder_revision", embedded_revision()},
                {"builder_inputs", compiled_patch_identity()},
                {"dol_sha256", dol},
                {"executable_sha256", std::string(64, 'e')}};
    }
    // Writes the digest with a trailing newline, so the readiness check has to accept a marker
    // that ends in one. The game content is just "dol": the tests steer readiness through the
    // marker text, not through the file's real digest.
    void prepare_marker(const std::string& digest) {
        testsupport::put_prepared_game(paths::game_dir(), "dol", digest + "\n");
    }
};

TEST_F(RuntimeChecks, RuntimeIsCurrentOnlyWithAMatchingRecord) {
    struct Case {
        const char* name;
        std::string record;
        bool current;
    };
    // `with` and `without` each start from a fresh good record, so a case differs from the
    // accepted one in a single key.
    auto with = [&](const char* key, nlohmann::ordered_json value) {
        auto r = good_record();
        r[key] = value;
        return r.dump();
    };
    auto without = [&](const char* key) {
        auto r = good_record();
        r.erase(key);
        return r.dump();
    };
    std::vector<Case> cases{
        {"matching", good_record().dump(), true},
        {"63-character executable digest", with("executable_sha256", std::string(63, 'e')), false},
        {"other revision", with("builder_revision", "2026.11.06-1"), false},
        {"other inputs", with("builder_inputs", std::string(64, '0')), false},
        {"other main.dol", with("dol_sha256", std::string(64, 'b')), false},
        {"digest as number", with("dol_sha256", 5), false},
        {"no executable digest", without("executable_sha256"), false},
        {"not JSON", "{\"builder_revision\":", false},
        {"extra keys are ignored", with("compiler", "g++"), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto exe = make_build("b" + std::to_string(n++), c.record);
        EXPECT_EQ(runtime_is_current(exe, dol), c.current) << c.name;
    }
    auto exe = make_build("gone", good_record().dump());
    fs::remove(exe);
    EXPECT_FALSE(runtime_is_current(exe, dol)) << "missing executable";
    // The record written earlier is still beside this path, so the kind of file is all that is
    // left to refuse.
    fs::create_directories(exe);
    EXPECT_FALSE(runtime_is_current(exe, dol)) << "a folder is not an executable";
}

TEST_F(RuntimeChecks, ReadinessLabelAndResolutionFollowTheOverride) {
    auto built = make_build(build_folder_name(dol), good_record().dump());
    fs::path custom = home.path() / "my runtime" / "Quarn Native ü.exe";
    put_file(custom, "x");
    fs::path builds2 = paths::data_dir() / "builds2" / "QuarnNative.exe";
    put_file(builds2, "x");

    settings::Settings s;
    EXPECT_FALSE(runtime_ready(s));
    EXPECT_EQ(runtime_label(s), "no runtime embedded");
    EXPECT_EQ(resolve_runtime(s).error(),
              "This launcher build has no embedded runtime. Set a custom runtime in Settings under Files.");

    s.runtime_override = custom.string();
    EXPECT_TRUE(runtime_ready(s));
    EXPECT_EQ(runtime_label(s), "custom runtime");
    EXPECT_EQ(resolve_runtime(s).value(), custom);
    fs::remove(custom);
    EXPECT_FALSE(runtime_ready(s));
    // The label follows where the override points, not whether something is there, so it stays the
    // same after the file is removed.
    EXPECT_EQ(runtime_label(s), "custom runtime");
    EXPECT_EQ(resolve_runtime(s).error(), "Custom runtime not found: " + custom.string());

    s.runtime_override = builds2.string();
    EXPECT_EQ(runtime_label(s), "custom runtime") << "builds2 is not inside builds";
    EXPECT_TRUE(runtime_ready(s));

    // From here the override lies inside the builds folder, so existing is no longer enough: the
    // record must match, and its main.dol digest must equal the marker of the prepared game.
    s.runtime_override = built.string();
    EXPECT_EQ(runtime_label(s), "built from your disc");
    EXPECT_FALSE(runtime_ready(s)) << "no prepared game, no marker";
    EXPECT_EQ(resolve_runtime(s).error(), "Rebuild the native game to apply the latest renderer and overlay updates.");
    prepare_marker(dol);
    EXPECT_TRUE(runtime_ready(s));
    EXPECT_EQ(resolve_runtime(s).value(), built);
    prepare_marker(std::string(64, 'c'));
    EXPECT_FALSE(runtime_ready(s)) << "a build of another main.dol";

    // Spelled with "..": still the builds folder, compared after normalising.
    s.runtime_override = (paths::data_dir() / "profile" / ".." / "builds" / "x.exe").string();
    // No x.exe was ever written, since the label needs only the path.
    EXPECT_EQ(runtime_label(s), "built from your disc");
}

TEST(PathIsInside, ComparesWholeComponents) {
    EXPECT_TRUE(path_is_inside("/d/builds/a/b.exe", "/d/builds"));
    // A trailing slash gives the folder path an empty last component, which must not be asked of
    // the other path.
    EXPECT_TRUE(path_is_inside("/d/builds/a/b.exe", "/d/builds/"));
    EXPECT_FALSE(path_is_inside("/d/builds2/a.exe", "/d/builds"));
    EXPECT_FALSE(path_is_inside("/d/build", "/d/builds"));
    EXPECT_FALSE(path_is_inside("/e/builds/a.exe", "/d/builds"));
    EXPECT_TRUE(path_is_inside("/d/./builds/a.exe", "/d/builds"));
    EXPECT_TRUE(path_is_inside("/d/builds/../a.exe", "/d/builds")) << "written inside: judged as a build";
    EXPECT_TRUE(path_is_inside("/d/x/../builds/a.exe", "/d/builds")) << "leads inside: judged as a build";
    // Neither form is inside: as written it starts with builds2, and normalised it is /d/a.exe. A
    // path counts as inside when either form is.
    EXPECT_FALSE(path_is_inside("/d/builds2/../a.exe", "/d/builds"));
}

TEST_F(RuntimeChecks, ARuntimeWrittenInsideTheBuildsFolderIsJudgedAsABuild) {
    // An executable beside the builds folder, named through it: it exists, so as a runtime of the
    // player's own it would be trusted, but it carries no build record.
    fs::path outside = paths::data_dir() / "x.exe";
    put_file(outside, "#!/bin/sh\n");
    settings::Settings s;
    s.runtime_override = (paths::builds_dir() / ".." / "x.exe").string();
    // With the marker in place, the absent build record is the remaining reason for the refusal
    // below.
    prepare_marker(dol);
    EXPECT_EQ(runtime_label(s), "built from your disc");
    EXPECT_FALSE(runtime_ready(s));
    EXPECT_EQ(resolve_runtime(s).error(), "Rebuild the native game to apply the latest renderer and overlay updates.");
}

TEST_F(RuntimeChecks, ARelativeCustomRuntimeIsStartedFromWhereItWasFound) {
    // Resolved against the launcher's working folder; the game starts in the profile folder, and
    // a bare name would be looked up on PATH ("ls" would start /usr/bin/ls).
    fs::path work = home.path() / "work";
    put_file(work / "bin" / "ls", "#!/bin/sh\n");
    put_file(work / "ls", "#!/bin/sh\n");
    fs::path before = fs::current_path();
    // The working folder belongs to the whole process. It is put back before the first assertion,
    // since a failed ASSERT returns at once and would leave later tests in a folder that is about
    // to be deleted.
    fs::current_path(work);
    settings::Settings s;
    s.runtime_override = "bin/ls";
    auto nested = resolve_runtime(s);
    s.runtime_override = "ls";
    auto bare = resolve_runtime(s);
    s.runtime_override = "missing/ls";
    auto missing = resolve_runtime(s);
    fs::current_path(before);
    ASSERT_TRUE(nested) << nested.error();
    EXPECT_EQ(*nested, work / "bin" / "ls");
    ASSERT_TRUE(bare) << bare.error();
    // A bare name also comes back with its folder in front, so starting it involves no PATH
    // search.
    EXPECT_EQ(*bare, work / "ls");
    // The message repeats the setting as it was typed, not the path it was resolved to.
    EXPECT_EQ(missing.error(), "Custom runtime not found: missing/ls");
}

}  // namespace
}  // namespace quarn::build
