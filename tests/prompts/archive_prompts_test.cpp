// The archive fallback: pictures written into the font in place, the undo record, and its undo,
// also after the editing process was killed part-way.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "platform/process.h"
#include "prompt_fixtures.h"
#include "prompts/prompts.h"
#include "title_art/png_codec.h"

namespace {

using namespace quarn::prompts;
using namespace quarn::testing;
namespace fs = std::filesystem;

// Patches the button pictures of a generated font archive in place and checks that undo brings
// back the original bytes. Patching saves the old bytes of the chunks it replaces in a record file
// beside the archive edit, and undo copies them back and removes that record. The tests inspect
// the record's layout byte by byte, feed undo hand-made and damaged records, and kill a child
// process in the middle of its writes. That last test depends on the record being complete before
// the first archive write.
TEST(PatchArchivePrompts, WritesWhatFitsSkipsWhatNeverFitsAndUndoRestoresEveryByte) {
    auto dir = fresh_test_dir("prompts-patch");
    auto f = make_font_archive(dir, {"--tiny", "5"});
    const auto original = read_bytes(f.archive);
    auto replaced = patch_archive_prompts(f.archive, PadFamily::PlayStation, {});
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_EQ(*replaced, 15);

    const auto patched = read_bytes(f.archive);
    ASSERT_EQ(patched.size(), original.size());
    // Marks the bytes that belong to a prompt chunk, the skipped prompt's included, so that the
    // later loop can demand that the rest of the archive is untouched. Prompt 5 is covered by its
    // own comparison instead.
    std::vector<bool> inside(original.size(), false);
    for (std::size_t i = 0; i < 16; ++i) {
        const auto& prompt = f.info["prompts"][i];
        SCOPED_TRACE(prompt["name"].get<std::string>());
        std::size_t at = prompt["chunk_offset"], size = prompt["chunk_size"];
        for (std::size_t b = at; b < at + size; ++b) inside[b] = true;
        bool same = std::equal(patched.begin() + at, patched.begin() + at + size, original.begin() + at);
        if (i == 5) {
            EXPECT_TRUE(same);
            continue;
        }
        EXPECT_FALSE(same);
        // A patched chunk starts with a little-endian 32-bit length, followed by a picture of that
        // many bytes. The length must be checked against the chunk size before it is used, because
        // subspan has undefined behaviour past the end of the data.
        std::uint32_t length = le32(patched, at);
        ASSERT_LE(4 + length, size);
        auto picture = quarn::title_art::decode_tile(std::span<const std::uint8_t>(patched).subspan(at + 4, length));
        ASSERT_TRUE(picture.has_value()) << picture.error();
        EXPECT_EQ(picture->width, 32u);
        // A new picture may be shorter than its chunk, whose size is fixed; the rest must be zero,
        // so no tail of the old picture remains behind it.
        EXPECT_TRUE(std::all_of(patched.begin() + at + 4 + length, patched.begin() + at + size,
                                [](std::uint8_t b) { return b == 0; }));
    }
    for (std::size_t b = 0; b < original.size(); ++b) {
        if (!inside[b]) {
            ASSERT_EQ(patched[b], original[b]) << "byte " << b << " outside the prompts changed";
        }
    }

    // The record: marker, then offset, length and old bytes of each replaced prompt in order.
    auto record = read_bytes(prompts_record_path(f.archive));
    ASSERT_GE(record.size(), 8u);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 8), "ZKPROMPT");
    // Walks the record as undo would: 8 bytes of marker, then for each entry a 12-byte head (8 for
    // the offset, 4 for the length) and the old bytes. Entries differ in size, so each position
    // follows from the one before.
    std::size_t at = 8, entries = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 5) continue;
        const auto& prompt = f.info["prompts"][i];
        // The upper half is widened to 64 bits before the shift, since shifting a 32-bit value by
        // 32 is undefined.
        std::uint64_t offset = le32(record, at) | static_cast<std::uint64_t>(le32(record, at + 4)) << 32;
        EXPECT_EQ(offset, prompt["chunk_offset"]);
        EXPECT_EQ(le32(record, at + 8), prompt["chunk_size"]);
        std::size_t size = prompt["chunk_size"];
        EXPECT_TRUE(std::equal(record.begin() + at + 12, record.begin() + at + 12 + size, original.begin() + offset));
        at += 12 + size;
        ++entries;
    }
    // Ending exactly at the file's size proves that nothing follows the last entry.
    EXPECT_EQ(at, record.size());
    EXPECT_EQ(entries, 15u);

    // Patching again undoes first, so the edits never stack and the record holds the game's bytes.
    auto again = patch_archive_prompts(f.archive, PadFamily::Keyboard, {});
    ASSERT_TRUE(again.has_value()) << again.error();
    auto second_record = read_bytes(prompts_record_path(f.archive));
    // Byte 20 is where the first entry's data begins, after the marker (8) and the entry's head
    // (12). These 20 bytes must match the original archive; a record taken from the already
    // patched file would hold the PlayStation edit instead.
    EXPECT_EQ(
        std::vector<std::uint8_t>(second_record.begin() + 20, second_record.begin() + 40),
        std::vector<std::uint8_t>(original.begin() + f.info["prompts"][0]["chunk_offset"].get<std::size_t>(),
                                  original.begin() + f.info["prompts"][0]["chunk_offset"].get<std::size_t>() + 20));

    // One undo is enough after two patches, because the second record again describes the way back
    // to the original.
    ASSERT_TRUE(undo_archive_prompts(f.archive).has_value());
    EXPECT_EQ(read_bytes(f.archive), original);
    EXPECT_FALSE(fs::exists(prompts_record_path(f.archive)));
}

TEST(PatchArchivePrompts, ReplacingNothingWritesNoRecord) {
    auto dir = fresh_test_dir("prompts-patch-none");
    std::vector<std::string> all_tiny;
    // Adds two arguments a round, giving "--tiny 0 --tiny 1" and so on up to 15, so none of the 16
    // prompts has room for a picture.
    for (int i = 0; i < 16; ++i) all_tiny.insert(all_tiny.end(), {"--tiny", std::to_string(i)});
    auto f = make_font_archive(dir, all_tiny);
    const auto original = read_bytes(f.archive);
    auto replaced = patch_archive_prompts(f.archive, PadFamily::Xbox, {});
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    // Zero replacements count as success, not as an error, and leave no record for a later undo to
    // find.
    EXPECT_EQ(*replaced, 0);
    EXPECT_FALSE(fs::exists(prompts_record_path(f.archive)));
    EXPECT_EQ(read_bytes(f.archive), original);
}

// Goes through three refusals, each at a different step: finding the font, undoing an earlier
// edit, and saving the new record. The last two also compare the archive with its original bytes,
// since both steps must come before the first write to it.
TEST(PatchArchivePrompts, RefusesWithoutTouchingTheArchive) {
    auto dir = fresh_test_dir("prompts-patch-refused");
    auto nofont = make_font_archive(dir, {"--no-font"});
    auto refused = patch_archive_prompts(nofont.archive, PadFamily::Xbox, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The game font was not found in default.rcf.");

    // A damaged record stops the edit at its first step.
    auto dir2 = fresh_test_dir("prompts-patch-damaged-record");
    auto f = make_font_archive(dir2);
    const auto original = read_bytes(f.archive);
    // Four bytes are only half of the marker, so the undo that opens each patch cannot accept the
    // record.
    write_bytes(prompts_record_path(f.archive), {'Z', 'K', 'P', 'R'});
    auto stopped = patch_archive_prompts(f.archive, PadFamily::Xbox, {});
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), "The record of the changed button prompts is damaged.");
    EXPECT_EQ(read_bytes(f.archive), original);

    // A record that cannot be written leaves the archive as it was.
    fs::remove(prompts_record_path(f.archive));
    // A directory with something in it occupies the record's path, so neither opening a file there
    // nor renaming one over it can work. The damaged record had to be removed first, because a
    // directory cannot be created over a file.
    fs::create_directories(prompts_record_path(f.archive) / "in-the-way");
    auto unrecorded = patch_archive_prompts(f.archive, PadFamily::Xbox, {});
    ASSERT_FALSE(unrecorded.has_value());
    EXPECT_TRUE(unrecorded.error().starts_with("Could not record the game's button prompts: ")) << unrecorded.error();
    EXPECT_EQ(read_bytes(f.archive), original);
}

// Builds a record in the format that undo reads, then drops the last cut bytes to imitate a
// truncated file. An entry {4, {1, 2}} takes 8 + 4 + 2 = 14 bytes, so with the marker the record
// has 22.
std::vector<std::uint8_t> record_of(const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& entries,
                                    std::size_t cut = 0) {
    std::vector<std::uint8_t> r = {'Z', 'K', 'P', 'R', 'O', 'M', 'P', 'T'};
    for (const auto& [offset, bytes] : entries) {
        // Written byte by byte, lowest first, so the result does not depend on the byte order of
        // the machine running the test.
        for (int i = 0; i < 8; ++i) r.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
        for (int i = 0; i < 4; ++i) r.push_back(static_cast<std::uint8_t>(bytes.size() >> (8 * i)));
        r.insert(r.end(), bytes.begin(), bytes.end());
    }
    // The cut must not exceed the record's size, as the unsigned subtraction would wrap round to a
    // huge number.
    r.resize(r.size() - cut);
    return r;
}

TEST(UndoArchivePrompts, HandlesEveryShapeOfRecord) {
    auto dir = fresh_test_dir("prompts-undo");
    auto archive = dir / "default.rcf";
    const std::vector<std::uint8_t> original(64, 0xAB);
    auto record = prompts_record_path(archive);
    const std::string damaged = "The record of the changed button prompts is damaged.";
    // An empty record means that no record file is written, and an empty error means that undo
    // must succeed. The record has to stay after a failure and be gone after a success.
    struct Case {
        std::string what;
        std::optional<std::vector<std::uint8_t>> record;
        std::optional<std::string> error;
        std::vector<std::uint8_t> archive_after;
        bool record_stays;
    };
    auto with = [&](std::initializer_list<std::pair<std::size_t, std::uint8_t>> changes) {
        auto bytes = original;
        for (auto [at, value] : changes) bytes[at] = value;
        return bytes;
    };
    // Entries are applied as they are read, so a damaged second entry leaves the first one
    // restored. Cutting 1 byte removes half of the second entry's data; cutting 5 removes its 2
    // data bytes and 3 of the 12 in its head. On the 64-byte archive, an entry at 60 with 4 bytes
    // ends exactly at the end and is accepted, while one at 62 with 3 bytes would reach 65 and is
    // refused before anything is written.
    const std::vector<Case> cases = {
        {"no record", std::nullopt, std::nullopt, original, false},
        {"marker only", record_of({}), std::nullopt, original, false},
        {"two entries", record_of({{4, {1, 2}}, {60, {3, 4, 5, 6}}}), std::nullopt,
         with({{4, 1}, {5, 2}, {60, 3}, {61, 4}, {62, 5}, {63, 6}}), false},
        {"short", std::vector<std::uint8_t>{'Z', 'K', 'P'}, damaged, original, true},
        {"wrong marker", std::vector<std::uint8_t>{'Z', 'K', 'D', 'I', 'R', 'E', 'C', 'T'}, damaged, original, true},
        {"second entry's data cut", record_of({{4, {1, 2}}, {10, {3, 4}}}, 1), damaged, with({{4, 1}, {5, 2}}), true},
        {"second entry's head cut", record_of({{4, {1, 2}}, {10, {3, 4}}}, 5), damaged, with({{4, 1}, {5, 2}}), true},
        {"past the archive's end", record_of({{62, {1, 2, 3}}}), damaged, original, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(archive, original);
        // Failing cases leave their record behind, so it is removed before the next case, which
        // may expect none.
        fs::remove(record);
        if (c.record) write_bytes(record, *c.record);
        auto undone = undo_archive_prompts(archive);
        if (c.error) {
            ASSERT_FALSE(undone.has_value());
            EXPECT_EQ(undone.error(), *c.error);
        } else {
            EXPECT_TRUE(undone.has_value()) << undone.error();
        }
        EXPECT_EQ(read_bytes(archive), c.archive_after);
        EXPECT_EQ(fs::exists(record), c.record_stays);
    }
    // A record without its archive: nothing is created.
    fs::remove(archive);
    // The record itself is valid here, so the failure can only come from opening the archive,
    // which undo must not create.
    write_bytes(record, record_of({{0, {1}}}));
    auto no_archive = undo_archive_prompts(archive);
    ASSERT_FALSE(no_archive.has_value());
    EXPECT_TRUE(no_archive.error().starts_with("Could not open the game's resource archive: ")) << no_archive.error();
    EXPECT_FALSE(fs::exists(archive));
}

// Runs the prompt edit in its own process (PROMPT_PATCH_CHILD); with `kill_at`, that process kills
// itself halfway through its Nth archive write: on Linux through the preloaded kill_shim, on Windows
// through the child's own hook on WriteFile (patch_child.cpp). Its exit code, 128 + 9 when killed.
int run_patch_child(const fs::path& archive, std::optional<int> kill_at) {
    quarn::platform::ProcessOptions options;
    options.program = PROMPT_PATCH_CHILD;
    options.arguments = {archive.string(), "playstation"};
    options.pipe_output = true;
    // The kill variable, and the preload that goes with it on Linux, are set only when a kill is
    // wanted; otherwise the child runs with unaltered writes.
    if (kill_at) {
        options.environment_changes.push_back({"QUARN_KILL_AT_WRITE", std::to_string(*kill_at)});
#ifndef _WIN32
        options.environment_changes.push_back({"LD_PRELOAD", PROMPT_KILL_SHIM});
#endif
    }
    auto child = quarn::platform::Process::spawn(options);
    // Failing to start or to wait gives -1, which cannot be mistaken for a clean exit (0) or a
    // kill (137).
    if (!child) return -1;
    // Its few lines are read to the end so it never waits on a full pipe.
    char buffer[256];
    for (auto out = child->take_stdout(); out.read(buffer, sizeof buffer).value_or(0) > 0;) {}
    auto status = child->wait();
    if (!status) return -1;
    // A death by signal is folded into the exit code as shells do it: signal 9 becomes 137.
    return status->signal ? 128 + status->signal : status->code;
}

// The editing process is killed at its Nth archive write, halfway through that write; the next
// launch's undo must put back exactly the font the game shipped with.
TEST(PatchArchivePrompts, AKilledEditIsUndoneExactly) {
    auto dir = fresh_test_dir("prompts-killed");
    auto f = make_font_archive(dir, {"--tiny", "2"});
    const auto original = read_bytes(f.archive);
    auto pristine = dir / "pristine.rcf";
    write_bytes(pristine, original);
    // One prompt of 16 is too small, which leaves 15 to replace, and the loop stops the child in
    // each of 15 writes in turn. The archive and record are reset every round so that no round
    // builds on the one before.
    for (int n = 1; n <= 15; ++n) {
        SCOPED_TRACE("killed at write " + std::to_string(n));
        write_bytes(f.archive, original);
        fs::remove(prompts_record_path(f.archive));
        ASSERT_EQ(run_patch_child(f.archive, n), 128 + 9) << "the child was not killed";
        // Even when the first write is cut short the record must exist already, or the
        // half-written chunk could not be put back.
        ASSERT_TRUE(fs::exists(prompts_record_path(f.archive)));
        EXPECT_NE(read_bytes(f.archive), original);  // killed during the writes, not before them
        auto undone = undo_archive_prompts(f.archive);
        ASSERT_TRUE(undone.has_value()) << undone.error();
        EXPECT_EQ(read_bytes(f.archive), original);
        EXPECT_FALSE(fs::exists(prompts_record_path(f.archive)));
    }
    // Without the kill the child finishes and reports its count, so the kill is what stopped it.
    EXPECT_EQ(run_patch_child(f.archive, std::nullopt), 0);
    EXPECT_NE(read_bytes(f.archive), original);
    ASSERT_TRUE(undo_archive_prompts(f.archive).has_value());
    EXPECT_EQ(read_bytes(f.archive), original);
}

}  // namespace
