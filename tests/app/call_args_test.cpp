// Argument text from the page or the command line: bounded nesting, clear "invalid args" texts that
// never quote the text back, in process and through the real binary.
#include <gtest/gtest.h>

#include "app/app_env.h"
#include "app/dispatcher.h"
#include "support/launcher.h"
#include "util/text.h"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;

// `levels` arrays, one inside the other, as the value of `key` in an object (or alone).
std::string nested(std::size_t levels, const std::string& key = "") {
    std::string inner = std::string(levels, '[') + std::string(levels, ']');
    return key.empty() ? inner : "{\"" + key + "\":" + inner + "}";
}

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

struct ArgsRow {
    const char* label;
    std::string text;
    const char* error;  // nullptr: parses
};

class ParseArgs : public ::testing::TestWithParam<ArgsRow> {};

TEST_P(ParseArgs, AcceptsOrRefusesWithTheInvalidArgsText) {
    const auto& row = GetParam();
    auto args = parse_args("save_settings", row.text);
    if (!row.error) {
        ASSERT_TRUE(args) << args.error();
        EXPECT_TRUE(args->is_object());
        return;
    }
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error(), row.error);
}

const std::string k_deepest_allowed = nested(k_max_args_depth - 1, "settings");

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseArgs,
    ::testing::Values(
        ArgsRow{"Empty", "", nullptr}, ArgsRow{"Object", R"({"settings":{"a":[1,{"b":null}]}})", nullptr},
        ArgsRow{"DeepestAllowed", k_deepest_allowed, nullptr},
        ArgsRow{"OneLevelTooDeep", nested(k_max_args_depth, "settings"),
                "invalid args `settings` for command `save_settings`: nested deeper than 128 levels"},
        // The body that once overflowed the stack while the argument was copied.
        ArgsRow{"HundredThousandLevels", nested(105'000, "settings"),
                "invalid args `settings` for command `save_settings`: nested deeper than 128 levels"},
        ArgsRow{"DeepObjects", "{\"controls\":" + repeat("{\"a\":", 200'000),
                "invalid args `controls` for command `save_settings`: nested deeper than 128 levels"},
        ArgsRow{"DeepUnderALongKey", nested(300, std::string(100'000, 'k')),
                "invalid args `kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...` for command "
                "`save_settings`: nested deeper than 128 levels"},
        ArgsRow{"DeepArrayAlone", nested(200'000), "invalid args for command `save_settings`: expected an object"},
        ArgsRow{"Array", "[1]", "invalid args for command `save_settings`: expected an object"},
        ArgsRow{"Number", "3", "invalid args for command `save_settings`: expected an object"},
        ArgsRow{"Unclosed", "{",
                "invalid args for command `save_settings`: parse error at line 1, column 2: "
                "syntax error while parsing object key - unexpected end of input; expected string "
                "literal"},
        ArgsRow{"InvalidUtf8", "{\"settings\":\"\xff\"}",
                "invalid args for command `save_settings`: parse error at line 1, column 14: syntax error while "
                "parsing value - invalid string: ill-formed UTF-8 byte"},
        ArgsRow{"ControlCharacterInALongString", "{\"settings\":\"" + std::string(1'000'000, 'x') + "\x01\"}",
                "invalid args for command `save_settings`: parse error at line 1, column 1000014: syntax error "
                "while parsing value - invalid string: control character U+0001 (SOH) must be escaped to "
                "\\u0001"}),
    [](const auto& info) { return std::string(info.param.label); });

// The parser places keys in one pass; what it builds is what nlohmann's own parser builds.
TEST(ParseArgs, KeysKeepTheirOrderAndARepeatedKeyItsFirstPlaceWithTheLastValue) {
    auto args = parse_args("save_controls", R"({"b":1,"a":{"y":[1,{"z":2}],"x":3},"b":4,"c":null})");
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(args->dump(), R"({"b":4,"a":{"y":[1,{"z":2}],"x":3},"c":null})");
    EXPECT_EQ(*args, Json::parse(R"({"b":1,"a":{"y":[1,{"z":2}],"x":3},"b":4,"c":null})"));

    std::string many = "{";
    for (int i = 80'000; i > 0; --i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    many += "\"k80000\":0}";
    auto big = parse_args("save_controls", many);
    ASSERT_TRUE(big) << big.error();
    ASSERT_EQ(big->size(), 80'000u);
    EXPECT_EQ(big->begin().key(), "k80000");
    EXPECT_EQ(big->begin().value(), 0);
    EXPECT_EQ(big->back(), 1);
}

TEST(ParseArgs, ALongNumberIsNotQuotedBackInFull) {
    auto args = parse_args("probe", "{\"x\":1" + std::string(500'000, '0') + "e99999}");
    ASSERT_FALSE(args);
    EXPECT_LT(args.error().size(), 300u) << args.error().substr(0, 300);
    EXPECT_TRUE(args.error().starts_with("invalid args for command `probe`: ")) << args.error().substr(0, 300);
    EXPECT_TRUE(is_valid_utf8(args.error()));
}

// The headless path parses with the same bound: a clear failure, nothing stored.
TEST(CliCall, DeeplyNestedArgumentsAreRefused) {
    apptest::FreshDataHome home;
#ifdef _WIN32
    // A whole command line may not exceed 32,767 characters there; 15,000 levels still are far too deep.
    std::string args = nested(15'000, "settings");
#else
    // One command-line argument may not exceed 128 KiB; 50,000 levels come close.
    std::string args = nested(50'000, "settings");
#endif
    auto run = testsupport::run_launcher({"call", "save_settings", args});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "invalid args `settings` for command `save_settings`: nested deeper than 128 levels\n");
    EXPECT_FALSE(fs::exists(home.data() / "settings.json"));
}

}  // namespace
}  // namespace quarn::app
