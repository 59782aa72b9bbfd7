// The launcher's texts in the player's language. English is the source: each text is looked up by
// its English wording in the compiled-in catalogues, and a text a catalogue lacks stays English.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quarn::texts {

// One value put into a text where its English wording says {name}.
struct Arg {
    Arg(std::string_view name, std::string_view value) : name(name), value(value) {}
    Arg(std::string_view name, const std::string& value) : name(name), value(value) {}
    Arg(std::string_view name, const char* value) : name(name), value(value) {}
    // Integers go in without the locale's grouping: the backend's texts carry counts and codes.
    Arg(std::string_view name, std::int64_t value);
    Arg(std::string_view name, std::uint64_t value);
    Arg(std::string_view name, int value) : Arg(name, static_cast<std::int64_t>(value)) {}
    Arg(std::string_view name, unsigned value) : Arg(name, static_cast<std::uint64_t>(value)) {}

    std::string_view name;
    std::string value;
};

// The text in the current language, its {name}s filled from `args`. The English wording must be a
// string literal: scripts/texts.py finds every text of the catalogue by these calls.
std::string tr(std::string_view english);
std::string tr(std::string_view english, std::initializer_list<Arg> args);
// The form for `count` of a text with a singular and a plural; {n} is the count.
std::string trn(std::string_view singular, std::string_view plural, std::uint64_t count,
                std::initializer_list<Arg> args = {});

// Marks a text the catalogue holds where the code that words it cannot reach the catalogue itself (the
// GTK window module, which links nothing of ours); whoever hands the text on to the player looks it up
// with `translated`. Returns the English unchanged.
constexpr std::string_view marked(std::string_view english) { return english; }

// The current language's text for an English wording made elsewhere (see `marked`); the English
// itself when the catalogue has no such text, as for a system's own error description.
std::string translated(std::string_view english);

// The languages a player can choose, English first.
inline constexpr std::array<std::string_view, 6> k_languages{"en", "fr", "de", "es", "it", "nl"};

// The catalogue language a locale name stands for ("de_DE.UTF-8", "fr-CA", "nl"), or "" when the
// launcher has no catalogue for it. "C" and "POSIX" are English.
std::string_view language_of_locale(std::string_view locale);

// The first of the player's preferred locales (most preferred first) that the launcher speaks,
// or "en".
std::string_view language_for(std::span<const std::string> preferred);

// Switches every later text to `language` (one with a catalogue, or "en"); false, and English, for
// any other. The language is the one process-wide setting of this library: texts are made deep in
// every subsystem, and the player's language is one fact for the whole launcher.
bool use_language(std::string_view language);
std::string_view current_language();

// The current language's whole catalogue for the page, which asks for it once at start:
// {"language", "plural" (the catalogue's plural expression in n), "texts" {english: text},
//  "plurals" {english singular: [forms]}}. English has empty tables.
nlohmann::ordered_json page_catalogue();

}  // namespace quarn::texts
