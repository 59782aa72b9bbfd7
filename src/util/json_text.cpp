// Naming JSON values in decoding messages, and the linear-time parser.
#include "util/json_text.h"

#include <optional>
#include <unordered_map>
#include <vector>

namespace quarn {

using Json = nlohmann::ordered_json;

namespace {

// Builds the value as nlohmann's DOM parser does, but keeps an index of each open object's keys
// so that a key is placed in constant time.
class LinearBuilder final : public nlohmann::json_sax<Json> {
public:
    explicit LinearBuilder(JsonParseLimits limits) : m_limits(limits) {}

    Json result;
    std::optional<JsonParseFailure> failure;

    bool null() override { return place(Json(nullptr)); }
    bool boolean(bool value) override { return place(Json(value)); }
    bool number_integer(number_integer_t value) override { return place(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return place(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return place(Json(value)); }
    bool string(string_t& value) override { return place(Json(std::move(value))); }
    bool binary(binary_t& value) override { return place(Json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override {
        if (m_open.empty() && m_limits.arrays_refused) {
            failure = JsonParseFailure{JsonParseFailure::Kind::NotAnObject, {}, {}};
            return false;
        }
        return open(Json::array());
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        Open& object = m_open.back();
        if (m_open.size() == 1) m_top_key = name;
        auto& entries = object.value->get_ref<Json::object_t&>();
        auto [at, added] = object.keys.try_emplace(name, entries.size());
        // ordered_map is a vector of pairs: appending to it directly skips its linear key search,
        // which the index above has made.
        if (added) static_cast<std::vector<Json::object_t::value_type>&>(entries).emplace_back(name, nullptr);
        object.next = at->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        failure = JsonParseFailure{JsonParseFailure::Kind::Syntax, error.what(), {}};
        return false;
    }

private:
    struct Open {
        Json* value;
        std::unordered_map<std::string, std::size_t> keys;  // objects only: key -> position
        std::size_t next = 0;                               // objects only: the slot of the key just read
    };

    // Where the next value goes. A container's slot stays put while it is open: its parent takes
    // nothing new until it closes.
    Json* slot() {
        if (m_open.empty()) return &result;
        Open& parent = m_open.back();
        if (parent.value->is_array()) {
            parent.value->push_back(nullptr);
            return &parent.value->back();
        }
        return &parent.value->get_ref<Json::object_t&>().begin()[static_cast<std::ptrdiff_t>(parent.next)].second;
    }

    bool place(Json value) {
        *slot() = std::move(value);
        return true;
    }

    bool open(Json container) {
        if (m_limits.max_depth > 0 && static_cast<int>(m_open.size()) + 1 > m_limits.max_depth) {
            failure = JsonParseFailure{JsonParseFailure::Kind::TooDeep, {}, m_open.empty() ? "" : m_top_key};
            return false;
        }
        Json* at = slot();
        *at = std::move(container);
        m_open.push_back(Open{at, {}, 0});
        return true;
    }

    bool close() {
        m_open.pop_back();
        return true;
    }

    JsonParseLimits m_limits;
    std::vector<Open> m_open;
    std::string m_top_key;
};

}  // namespace

std::expected<Json, JsonParseFailure> parse_ordered_json(std::string_view text, JsonParseLimits limits) {
    LinearBuilder builder(limits);
    bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    if (builder.failure) return std::unexpected(std::move(*builder.failure));
    if (!parsed)
        return std::unexpected(JsonParseFailure{JsonParseFailure::Kind::Syntax, "unexpected end of input", {}});
    return std::move(builder.result);
}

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
