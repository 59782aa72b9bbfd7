// How JSON values are named in decoding messages shown to the player, and the one-pass parser
// for JSON text from outside (command arguments, settings.json).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quarn {

struct JsonParseFailure {
    enum class Kind {
        Syntax,       // `text` is the reader's message
        TooDeep,      // `top_key`: the key of the outermost object the deep value sits under (may be empty)
        NotAnObject,  // the text is an array, refused at its first character
    };
    Kind kind = Kind::Syntax;
    std::string text;
    std::string top_key;
};

struct JsonParseLimits {
    int max_depth = 0;            // containers nested deeper than this fail (0: no bound)
    bool arrays_refused = false;  // a top-level array fails at once as NotAnObject
};

// Parses JSON text into an ordered_json in time linear in its length. nlohmann's own parser looks
// every key up in an ordered object by a linear search, so an object of n keys costs n² steps (an
// argument of 80,000 controller slots in a 1 MiB body took seconds on the window's thread). A key
// given twice keeps its first place and takes the last value, as nlohmann's parser does.
std::expected<nlohmann::ordered_json, JsonParseFailure> parse_ordered_json(std::string_view text,
                                                                           JsonParseLimits limits = {});

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string json_text(const nlohmann::ordered_json& value);

// e.g. `integer `5``, `string "x"`, `sequence`, `map`.
std::string describe_json_value(const nlohmann::ordered_json& value);

}  // namespace quarn
