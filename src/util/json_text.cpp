// Naming JSON values in decoding messages.
#include "util/json_text.h"

namespace quarn {

using Json = nlohmann::ordered_json;

// Words a JSON value for a message: scalars show their compact dump, while arrays and objects are
// only named, which keeps a large container out of the text.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + json_text(value) + "`";
    case Json::value_t::number_float: return "floating point `" + json_text(value) + "`";
    // The dump brings its own double quotes, so no backquotes are added: the text x reads string
    // "x".
    case Json::value_t::string: return "string " + json_text(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unsupported value";
    }
}

}  // namespace quarn
