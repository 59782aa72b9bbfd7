// Reading a child's output pipe line by line and handing the lines to the page in batches.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"

namespace quarn::output {

// A process's recent output lines, oldest first, shared by the readers that fill it and whoever
// shows it.
struct LineLog {
    std::mutex mutex;
    std::deque<std::string> lines;
    // Lines ever appended in this run, cleared ones included: a place in the log that a clear or
    // the dropping of old lines does not move.
    std::uint64_t appended = 0;
};

// The lines appended after the first `count` of the run that are still held, and the run's count now.
struct LinesAfter {
    std::vector<std::string> lines;
    std::uint64_t appended = 0;
};
LinesAfter lines_after(LineLog& log, std::uint64_t count);

// One output line as the page receives it; `stream` is "out" or "err".
struct LogLine {
    std::string line;
    std::string stream;
    bool operator==(const LogLine&) const = default;
};

inline constexpr std::size_t k_log_capacity = 4000;
inline constexpr std::size_t k_batch_lines = 500;
inline constexpr std::chrono::milliseconds k_batch_window{80};
inline constexpr std::size_t k_read_chunk = 8192;

struct OutputReaderOptions {
    std::string stream_name;  // "out" or "err"
    // When set, every line is appended here (the oldest dropped beyond 4000 lines).
    std::shared_ptr<LineLog> log;
    // Called on the reader thread for every kept line, after it is logged and before it is
    // batched (the game's save-state detection). Must not block for long.
    std::function<void(std::string_view line)> on_line;
    // Called on the batcher thread with 1 to 500 lines in arrival order.
    std::function<void(std::vector<LogLine> batch)> on_batch;
};

// The running reader and batcher of one pipe. Their threads are detached: dropping the
// handle leaves them running until the pipe closes, as a launched game's readers must.
class OutputReader {
public:
    OutputReader() = default;
    // Blocks until the pipe has closed and the last batch has been handed to `on_batch`.
    void wait();

    struct Shared;

private:
    friend OutputReader start_output_reader(platform::Pipe pipe, OutputReaderOptions options);
    std::shared_ptr<Shared> m_shared;
};

OutputReader start_output_reader(platform::Pipe pipe, OutputReaderOptions options);

// Splits a byte stream into kept lines: LF ends a line, invalid UTF-8 becomes U+FFFD,
// trailing carriage returns go, and empty lines are dropped. Used by the reader thread.
class LineSplitter {
public:
    // Feeds bytes; `emit` receives each completed kept line.
    void feed(std::string_view bytes, const std::function<void(std::string)>& emit);
    // Ends the stream: an unterminated last line still counts.
    void finish(const std::function<void(std::string)>& emit);

private:
    void flush_line(std::string_view raw, const std::function<void(std::string)>& emit);
    std::string m_pending;
};

// Appends one line to the game log, dropping the oldest beyond its capacity.
void append_to_log(LineLog& log, std::string line);

// The game's report of a stored save state.
bool is_save_state_line(std::string_view line);

// The "game-log" payload: an array of {line, stream} objects.
nlohmann::ordered_json log_lines_json(const std::vector<LogLine>& lines);

}  // namespace quarn::output
