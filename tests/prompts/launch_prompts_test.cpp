// The prompt step of the launch configuration: the pack and TESS_PROMPT_PACK, or the note and the
// archive fallback when the pack cannot be built.
#include <gtest/gtest.h>

#include "launch/launch.h"
#include "prompt_fixtures.h"

namespace {

using namespace quarn;
using namespace quarn::testing;
namespace fs = std::filesystem;

// Writes a launch configuration for a made-up game folder and checks how the button prompts reach
// the game. The fixture fills a launch context and puts a generated font archive in the game's
// files; its helper then runs the real configuration step and picks the prompt variable out of the
// resulting environment. Each test sets its options on the context before calling the helper, and
// afterwards looks at the pack, the archive, the undo record and the collected notes.
struct LaunchFixture {
    launch::LaunchContext context;
    fs::path runtime;
    FontFixture font;
    std::vector<std::string> notes;
    LaunchFixture(const std::string& name, const std::vector<std::string>& font_options) {
        auto dir = fresh_test_dir(name);
        context.settings = settings::Settings{};
        context.release = {"KXVP4A", "PAL",  std::string(64, 'a'), "data/function-index.tsv", 0x803B9574,
                           0x2950,   1632026};
        context.data_dir = dir / "data";
        context.game_dir = context.data_dir / "game" / "KXVP4A";
        context.profile_dir = context.data_dir / "profile";
        context.states_dir = context.profile_dir / "savestates";
        // The callback keeps a pointer to this fixture, so the object must stay where it was
        // built; a copy would still add its notes to the first one.
        context.note = [this](std::string_view text) { notes.emplace_back(text); };
        runtime = context.data_dir / "runtime" / "QuarnNative.exe";
        // The folder has to exist before the font archive is generated into it.
        fs::create_directories(context.game_dir / "files");
        font = make_font_archive(context.game_dir / "files", font_options);
    }
    // The two optional layers tell two cases apart: an empty outer one means that the variable is
    // not mentioned, and an empty inner one that it is listed without a value.
    std::optional<std::optional<std::string>> prompt_pack_variable() {
        auto description = launch::write_launch_configuration(context, runtime);
        EXPECT_TRUE(description.has_value()) << description.error();
        std::optional<std::optional<std::string>> found;
        // A failed EXPECT does not end the function, so the result is checked again before it is
        // dereferenced.
        if (description)
            for (const auto& change : description->environment)
                if (change.name == "TESS_PROMPT_PACK") found = change.value;
        return found;
    }
};

TEST(LaunchPrompts, WithWiiPromptsThePackIsBuiltAndTheArchiveNeverPatched) {
    LaunchFixture f("launch-prompts-wii", {});
    f.context.settings.button_prompts = "wii";
    const auto original = read_bytes(f.font.archive);
    auto pack = f.context.profile_dir / "button-prompts.bin";
    EXPECT_EQ(f.prompt_pack_variable(), std::optional<std::optional<std::string>>(pack.string()));
    EXPECT_EQ(fs::file_size(pack), 262152u);
    EXPECT_EQ(read_bytes(f.font.archive), original);
    EXPECT_FALSE(fs::exists(prompts::prompts_record_path(f.font.archive)));
    EXPECT_TRUE(f.notes.empty());
}

TEST(LaunchPrompts, APackFailureIsNotedAndFallsBackToTheArchiveWhenAFamilyWasChosen) {
    // Giving prompt 1 a size of 48 makes the pack builder reject the font, which forces the
    // fallback.
    LaunchFixture f("launch-prompts-fallback", {"--size", "1=48"});
    f.context.prompt_family = controls::PadFamily::Keyboard;
    const auto original = read_bytes(f.font.archive);
    // The variable must be listed without a value, not left out, when there is no pack to point
    // to.
    EXPECT_EQ(f.prompt_pack_variable(), std::optional<std::optional<std::string>>(std::optional<std::string>()));
    EXPECT_EQ(f.notes, std::vector<std::string>{"[Launcher] live button prompts unavailable: Unexpected button prompt "
                                                "dimensions."});
    EXPECT_FALSE(fs::exists(f.context.profile_dir / "button-prompts.bin"));
    EXPECT_NE(read_bytes(f.font.archive), original);
    ASSERT_TRUE(fs::exists(prompts::prompts_record_path(f.font.archive)));
    // The fallback leaves a usable record, so the ordinary undo reverses it.
    ASSERT_TRUE(prompts::undo_archive_prompts(f.font.archive).has_value());
    EXPECT_EQ(read_bytes(f.font.archive), original);
}

TEST(LaunchPrompts, APackFailureWithoutAFamilyLeavesTheArchiveAlone) {
    // The same broken font, but prompt_family is not set, so there are no pictures to choose for
    // the archive and only the note remains.
    LaunchFixture f("launch-prompts-nofamily", {"--size", "1=48"});
    const auto original = read_bytes(f.font.archive);
    EXPECT_EQ(f.prompt_pack_variable(), std::optional<std::optional<std::string>>(std::optional<std::string>()));
    EXPECT_EQ(f.notes.size(), 1u);
    EXPECT_EQ(read_bytes(f.font.archive), original);
    EXPECT_FALSE(fs::exists(prompts::prompts_record_path(f.font.archive)));
}

}  // namespace
