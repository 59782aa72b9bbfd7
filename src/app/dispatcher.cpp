// Dispatch: argument decoding with the exact rejection texts, then the sync or async run.
#include "app/dispatcher.h"

#include <future>
#include <limits>

#include "util/json_text.h"
#include "util/text.h"

namespace quarn::app {

// Turns a command's JSON arguments into typed values or a rejection text, and runs the command on
// one of two task pools. Argument text goes through parse_args first; dispatch then looks the name
// up in the table and moves the parsed object into a task. That task builds a Call referring to
// the object, and the handler pulls its values out through the decoders, which share one key
// lookup. Failures travel back as values through the same reply as answers.
const Json* Call::find(std::string_view key) const {
    // Anything but an object holds no keys, so required ones report as missing and optional ones
    // as absent.
    if (!m_args.is_object()) return nullptr;
    auto it = m_args.find(key);
    // The pointer refers into the call's arguments, so it is valid only while they live.
    return it == m_args.end() ? nullptr : &*it;
}

Error Call::missing(std::string_view key) const {
    return "command " + m_command + " missing required key " + std::string(key);
}

Error Call::invalid(std::string_view key, std::string_view error) const {
    return "invalid args `" + std::string(key) + "` for command `" + m_command + "`: " + std::string(error);
}

namespace {

std::string wrong_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

}  // namespace

Result<std::string> Call::string_arg(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return fail(missing(key));
    if (!v->is_string()) return fail(invalid(key, wrong_type(*v, "a string")));
    return v->get<std::string>();
}

Result<bool> Call::bool_arg(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return fail(missing(key));
    if (!v->is_boolean()) return fail(invalid(key, wrong_type(*v, "a boolean")));
    return v->get<bool>();
}

Result<std::uint32_t> Call::u32_arg(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return fail(missing(key));
    // A Json built from a signed C++ integer stays signed even when positive, so both storage
    // forms are accepted once the sign is checked.
    bool whole = v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0);
    // 4294967295 passes; 4294967296 falls through to the integer text below.
    if (whole && v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(v->get<std::uint64_t>());
    // Whole numbers that are negative or too large end here; 5.0 is stored as a float and gets the
    // wrong-type text instead.
    if (v->is_number_integer() || v->is_number_unsigned())
        return fail(invalid(key, "invalid value: integer `" + v->dump() + "`, expected u32"));
    return fail(invalid(key, wrong_type(*v, "u32")));
}

Result<std::uint64_t> Call::u64_arg(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return fail(missing(key));
    // The sign is tested before the unsigned read, which would turn -1 into 18446744073709551615.
    if (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0))
        return v->get<std::uint64_t>();
    if (v->is_number_integer()) return fail(invalid(key, "invalid value: integer `" + v->dump() + "`, expected u64"));
    return fail(invalid(key, wrong_type(*v, "u64")));
}

Result<std::optional<std::string>> Call::optional_string_arg(std::string_view key) const {
    const Json* v = find(key);
    // A missing key and an explicit null both succeed with an empty optional; only a value of
    // another type is refused.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return fail(invalid(key, wrong_type(*v, "a string or null")));
    return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<bool>> Call::optional_bool_arg(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<bool>{};
    if (!v->is_boolean()) return fail(invalid(key, wrong_type(*v, "a boolean or null")));
    return std::optional<bool>(v->get<bool>());
}

const Json* Call::optional_value_arg(std::string_view key) const {
    const Json* v = find(key);
    return v && !v->is_null() ? v : nullptr;
}

Result<std::reference_wrapper<const Json>> Call::value_arg(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return fail(missing(key));
    return std::cref(*v);
}

namespace {

// nlohmann's parse messages end in the token read so far ("; last read: '...'"), which may be the
// whole argument text; what comes before it is fixed text with a line and column.
std::string parse_failure(const std::string& what) {
    std::string text = what;
    if (text.starts_with("[json.exception.")) {
        auto close = text.find("] ");
        // Also drops the two characters of "] ", leaving the text from "parse error" on.
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    if (auto at = text.find("; last read: '"); at != std::string::npos) text.erase(at);
    constexpr std::size_t k_longest = 200;
    if (text.size() > k_longest) text = text.substr(0, k_longest) + "...";
    // Comes last because the cut counts bytes and may split a multi-byte character.
    return utf8_lossy(text);
}

}  // namespace

Result<Json> parse_args(std::string_view command, std::string_view text) {
    auto invalid_all = [&](std::string_view error) {
        return "invalid args for command `" + std::string(command) + "`: " + std::string(error);
    };
    // Empty text is not valid JSON, so it is answered before the parser sees it.
    if (text.empty()) return Json::object();
    auto parsed = parse_ordered_json(text, JsonParseLimits{.max_depth = k_max_args_depth, .arrays_refused = true});
    if (!parsed) {
        const JsonParseFailure& failure = parsed.error();
        switch (failure.kind) {
        case JsonParseFailure::Kind::TooDeep: {
            std::string error = "nested deeper than " + std::to_string(k_max_args_depth) + " levels";
            if (failure.top_key.empty()) return fail(invalid_all(error));
            // The key comes from the caller and may be any length: 64 bytes are kept whole, 65
            // become the first 64 plus "...".
            std::string key = failure.top_key.size() > 64 ? failure.top_key.substr(0, 64) + "..." : failure.top_key;
            return fail("invalid args `" + utf8_lossy(key) + "` for command `" + std::string(command) + "`: " + error);
        }
        case JsonParseFailure::Kind::NotAnObject: return fail(invalid_all("expected an object"));
        case JsonParseFailure::Kind::Syntax: return fail(invalid_all(parse_failure(failure.text)));
        }
    }
    Json args = std::move(*parsed);
    // Holds the object rule for values that did parse, so success always means an object.
    if (!args.is_object()) return fail(invalid_all("expected an object"));
    return args;
}

Dispatcher::Dispatcher(AppState& state, EventSink& events, Host& host, std::vector<Command> table)
    : m_state(state), m_events(events), m_host(host), m_table(std::move(table)), m_pool(16) {}

const Command* find_command(const std::vector<Command>& table, std::string_view name) {
    // A linear scan; with duplicate names the first entry wins.
    for (const auto& c : table)
        if (c.name == name) return &c;
    return nullptr;
}

const Command* Dispatcher::find(std::string_view name) const { return find_command(m_table, name); }

bool Dispatcher::knows(std::string_view name) const { return find(name) != nullptr; }

void Dispatcher::dispatch(std::string_view name, Json args, Reply reply) {
    const Command* command = find(name);
    if (!command) {
        // Runs on the caller's thread, before dispatch returns.
        reply(fail("unknown command " + std::string(name)));
        return;
    }
    // The task owns the arguments the Call refers to, but only points at the dispatcher and its
    // table entry, so both must outlive it.
    auto task = [this, command, args = std::move(args), reply = std::move(reply)]() {
        Call call(command->name, args, m_state, m_events, m_host);
        reply(command->handler(call));
    };
    // The reply runs inside the task too, so a slow one holds up the sync commands queued behind
    // it.
    if (command->kind == Kind::Sync)
        m_serial.submit(std::move(task));
    else
        m_pool.submit(std::move(task));
}

Result<Answer> Dispatcher::call(std::string_view name, Json args) {
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<Result<Answer>>>();
    auto future = promise->get_future();
    dispatch(name, std::move(args), [promise](Result<Answer> r) { promise->set_value(std::move(r)); });
    // Blocks until the reply; a sync handler must not wait here for another sync command, which
    // would be queued behind itself.
    return future.get();
}

}  // namespace quarn::app
