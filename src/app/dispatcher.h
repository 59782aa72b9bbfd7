// The command dispatcher: the table of commands, argument rules, and where each command runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "util/workers.h"
#include "app/host.h"
#include "util/byte_stream.h"
#include "util/events.h"
#include "util/result.h"

namespace quarn::app {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;
// A command's answer: JSON, or raw bytes for the byte commands, whole or made while they are sent.
using Answer = std::variant<Json, Bytes, ByteStream>;
using Reply = std::function<void(Result<Answer>)>;

// One call in progress: its name, arguments and context, with the argument decoders that
// produce the dispatcher's exact rejection texts.
class Call {
public:
    Call(std::string_view command, const Json& args, AppState& state, EventSink& events, Host& host)
        : m_command(command), m_args(args), state(state), events(events), host(host) {}

    Result<std::string> string_arg(std::string_view key) const;
    Result<bool> bool_arg(std::string_view key) const;
    Result<std::uint32_t> u32_arg(std::string_view key) const;
    Result<std::uint64_t> u64_arg(std::string_view key) const;
    Result<std::optional<std::string>> optional_string_arg(std::string_view key) const;
    Result<std::optional<bool>> optional_bool_arg(std::string_view key) const;
    // The raw value of a required key (null allowed), without a copy: argument values can be
    // large, and the call's arguments outlive the handler.
    Result<std::reference_wrapper<const Json>> value_arg(std::string_view key) const;
    // The value of an optional key; nullptr when it is missing or null.
    const Json* optional_value_arg(std::string_view key) const;
    // Wraps a decoding failure of `key` in the "invalid args" text.
    Error invalid(std::string_view key, std::string_view error) const;

    const std::string& command() const { return m_command; }

private:
    const Json* find(std::string_view key) const;
    Error missing(std::string_view key) const;

    std::string m_command;
    const Json& m_args;

public:
    AppState& state;
    EventSink& events;
    Host& host;
};

enum class Kind { Sync, Async };

// What a one-shot run of a command (the command line's `call`) must give it beyond the state: the
// gamepad watcher; the watcher and its first scan (an answer about the pads seen at start-up); or
// to stay until the game it started ends, so the game's output and exit reach the caller.
enum class Needs { Nothing, Gamepads, FirstScan, GameExit };

struct Command {
    std::string name;
    Kind kind;
    std::function<Result<Answer>(Call&)> handler;
    Needs needs = Needs::Nothing;
};

// The entry of `name` in `table`, or null.
const Command* find_command(const std::vector<Command>& table, std::string_view name);

class Dispatcher {
public:
    Dispatcher(AppState& state, EventSink& events, Host& host, std::vector<Command> table);

    bool knows(std::string_view name) const;
    // Starts the named command; `reply` runs exactly once, possibly on another thread.
    // The name must be one `knows` accepts.
    void dispatch(std::string_view name, Json args, Reply reply);
    // Convenience for the headless runner and tests: dispatches and waits.
    Result<Answer> call(std::string_view name, Json args);

private:
    const Command* find(std::string_view name) const;
    AppState& m_state;
    EventSink& m_events;
    Host& m_host;
    std::vector<Command> m_table;
    TaskPool m_serial{1};  // sync commands, one at a time in arrival order
    TaskPool m_pool;       // async commands
};

// How deeply an argument object may nest. Values are later walked recursively (copied, decoded,
// printed), so a deeper one is refused before it exists; no real argument comes close.
constexpr int k_max_args_depth = 128;

// Parses a command's argument text, as the page or the command line sends it: a JSON object
// (empty text counts as an empty one), nested at most `k_max_args_depth` levels. Failures carry
// the "invalid args" text, and never quote the text itself, which may be large or not UTF-8.
Result<Json> parse_args(std::string_view command, std::string_view text);

// The launcher's full command table.
std::vector<Command> launcher_commands();

}  // namespace quarn::app
