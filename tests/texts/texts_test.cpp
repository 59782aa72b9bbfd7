// Tests of the text lookup over the compiled-in catalogues: languages, fallback to English,
// plural forms and the filling of {name}s.
#include "texts/texts.h"

#include <gtest/gtest.h>

namespace quarn::texts {
namespace {

// Each test leaves the process speaking English again, as every other test expects.
class Texts : public ::testing::Test {
protected:
    // The chosen language is state of the whole process. gtest runs TearDown even when an ASSERT
    // has ended the test body early, so a failing test does not hand its language on.
    void TearDown() override { use_language("en"); }
};

TEST_F(Texts, LocaleNamesMapToTheLanguagesWithACatalogue) {
    struct Case {
        const char* locale;
        const char* language;
    };
    // Region, encoding and modifier are dropped, with either '_' or '-' as the separator, and
    // upper case is accepted. "C" and "POSIX" count as English, while an empty name or a language
    // without a catalogue gives an empty string. "deu" must not be cut down to "de".
    for (const Case& c : {Case{"de_DE.UTF-8", "de"}, Case{"fr-CA", "fr"}, Case{"nl", "nl"}, Case{"IT_it", "it"},
                          Case{"es_ES@euro", "es"}, Case{"en_GB.UTF-8", "en"}, Case{"C", "en"}, Case{"POSIX", "en"},
                          Case{"pt_BR.UTF-8", ""}, Case{"", ""}, Case{"deu", ""}}) {
        EXPECT_EQ(language_of_locale(c.locale), c.language) << c.locale;
    }
}

TEST_F(Texts, TheFirstPreferredLanguageSpokenWins) {
    EXPECT_EQ(language_for(std::vector<std::string>{"pt_BR", "it_IT", "de_DE"}), "it");
    // With no match, as with an empty list, the answer is English rather than the empty string
    // language_of_locale gives for "pt_BR".
    EXPECT_EQ(language_for(std::vector<std::string>{"ja_JP.UTF-8"}), "en");
    EXPECT_EQ(language_for(std::vector<std::string>{}), "en");
    EXPECT_EQ(language_for(std::vector<std::string>{"C"}), "en");
}

TEST_F(Texts, EveryLanguageTranslatesAndEnglishStaysTheSource) {
    for (std::string_view language : k_languages) {
        ASSERT_TRUE(use_language(language)) << language;
        EXPECT_EQ(current_language(), language);
        std::string settings = tr("Settings");
        if (language == "en")
            EXPECT_EQ(settings, "Settings");
        else
            EXPECT_NE(settings, "Settings") << language;
    }
    EXPECT_FALSE(use_language("pt"));
    EXPECT_EQ(current_language(), "en");
    EXPECT_EQ(tr("Settings"), "Settings");
}

TEST_F(Texts, ATextMissingFromTheCatalogueStaysEnglishWithItsValues) {
    ASSERT_TRUE(use_language("de"));
    EXPECT_EQ(tr("No such text {thing} here.", {{"thing", "x"}}), "No such text x here.");
    EXPECT_EQ(trn("{n} unknown thing", "{n} unknown things", 1), "1 unknown thing");
    EXPECT_EQ(trn("{n} unknown thing", "{n} unknown things", 0), "0 unknown things");
}

TEST_F(Texts, ValuesFillTheirNamesOnceAndUnknownNamesStay) {
    // The value put in for {a} is not searched again, so its "{b}" stays as text instead of
    // turning into -7; {c} has no value and stays too.
    EXPECT_EQ(tr("{a} and {b}, {c}", {{"a", "{b}"}, {"b", std::int64_t{-7}}}), "{b} and -7, {c}");
    EXPECT_EQ(tr("{a}{a} {", {{"a", "x"}}), "xx {");
}

// The made-up language of the testing build marks every text and makes it longer.
TEST_F(Texts, ThePseudoLanguageMarksEveryText) {
    ASSERT_TRUE(use_language("qps"));
    std::string text = tr("Runtime: {runtime}", {{"runtime", "x"}});
    EXPECT_TRUE(text.starts_with("⟦") && text.ends_with("⟧")) << text;
    EXPECT_NE(text.find(": x"), std::string::npos) << text;
    // Sizes are in bytes: "Runtime: x" has 10, so at least 10 * 14 / 10 = 14 are needed.
    // Multiplying first matters, as 14 / 10 alone is 1 in integers.
    EXPECT_GE(text.size(), std::string_view("Runtime: x").size() * 14 / 10);
}

// French says "0 piste" and "1 piste"; German, like English, "0 Titel" in the plural.
TEST_F(Texts, PluralFormsFollowEachLanguagesRule) {
    auto exported = [](std::uint64_t n) {
        return trn("Exported {n} track as WAV files.", "Exported {n} tracks as WAV files.", n);
    };
    ASSERT_TRUE(use_language("fr"));
    // Replacing the leading digit leaves only the wording to compare: "1 piste" becomes "0 piste",
    // which must equal the text for 0. This needs translations that begin with {n} and counts of
    // one digit.
    EXPECT_EQ(exported(0), exported(1).replace(0, 1, "0"));
    EXPECT_NE(exported(2), exported(1).replace(0, 1, "2"));
    ASSERT_TRUE(use_language("nl"));
    EXPECT_NE(exported(0), exported(1).replace(0, 1, "0"));
    EXPECT_EQ(exported(2).substr(1), exported(7).substr(1));
    ASSERT_TRUE(use_language("en"));
    EXPECT_EQ(exported(1), "Exported 1 track as WAV files.");
    EXPECT_EQ(exported(0), "Exported 0 tracks as WAV files.");
}

TEST_F(Texts, ThePageCatalogueHoldsTheCurrentLanguage) {
    auto english = page_catalogue();
    EXPECT_EQ(english["language"], "en");
    EXPECT_TRUE(english["texts"].empty());
    ASSERT_TRUE(use_language("fr"));
    auto french = page_catalogue();
    EXPECT_EQ(french["language"], "fr");
    // The rule picks the form: 0 and 1 make it false (form 0), 2 makes it true (form 1), hence the
    // two entries checked below.
    EXPECT_EQ(french["plural"], "(n > 1)");
    EXPECT_EQ(french["texts"]["Settings"], tr("Settings"));
    ASSERT_TRUE(french["plurals"]["Exported {n} track as WAV files."].is_array());
    EXPECT_EQ(french["plurals"]["Exported {n} track as WAV files."].size(), 2u);
}

}  // namespace
}  // namespace quarn::texts
