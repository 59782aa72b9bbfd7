// Output readers and batchers shared by the game and the game builder.
#include "output/output_stream.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "util/text.h"

namespace quarn::output {
namespace {

// A pipe whose reads keep failing would otherwise spin a core for ever; after this many
// failures in a row with no byte read in between, the stream is treated as closed.
constexpr int k_max_failed_reads_in_a_row = 64;

// Lines read but not yet batched. A program that floods its output faster than events can be
// built waits on its pipe instead of growing our memory without bound.
constexpr std::size_t k_queue_capacity = 20 * 500;

}  // namespace

struct OutputReader::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<LogLine> queue;
    bool closed = false;        // the reader has sent its last line
    bool batcher_done = false;  // the last batch has been handed over
};

void OutputReader::wait() {
    if (!m_shared) return;
    std::unique_lock lock(m_shared->mutex);
    m_shared->changed.wait(lock, [&] { return m_shared->batcher_done; });
}

void LineSplitter::flush_line(std::string_view raw, const std::function<void(std::string)>& emit) {
    std::string text = utf8_lossy(raw);
    while (!text.empty() && text.back() == '\r') text.pop_back();
    if (!text.empty()) emit(std::move(text));
}

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string)>& emit) {
    while (!bytes.empty()) {
        auto lf = bytes.find('\n');
        if (lf == std::string_view::npos) {
            m_pending.append(bytes);
            return;
        }
        if (m_pending.empty()) {
            flush_line(bytes.substr(0, lf), emit);
        } else {
            m_pending.append(bytes.substr(0, lf));
            flush_line(m_pending, emit);
            m_pending.clear();
        }
        bytes.remove_prefix(lf + 1);
    }
}

void LineSplitter::finish(const std::function<void(std::string)>& emit) {
    if (!m_pending.empty()) flush_line(m_pending, emit);
    m_pending.clear();
}

void append_to_log(LineLog& log, std::string line) {
    std::lock_guard lock(log.mutex);
    while (log.lines.size() >= k_log_capacity) log.lines.pop_front();
    log.lines.push_back(std::move(line));
    ++log.appended;
}

LinesAfter lines_after(LineLog& log, std::uint64_t count) {
    std::lock_guard lock(log.mutex);
    LinesAfter out{{}, log.appended};
    std::uint64_t first_held = log.appended - log.lines.size();
    std::uint64_t skip = count > first_held ? std::min<std::uint64_t>(count - first_held, log.lines.size()) : 0;
    out.lines.assign(log.lines.begin() + static_cast<std::ptrdiff_t>(skip), log.lines.end());
    return out;
}

bool is_save_state_line(std::string_view line) { return line.starts_with("[SaveState] saved"); }

nlohmann::ordered_json log_lines_json(const std::vector<LogLine>& lines) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& l : lines) out.push_back(nlohmann::ordered_json{{"line", l.line}, {"stream", l.stream}});
    return out;
}

namespace {

void run_batcher(std::shared_ptr<OutputReader::Shared> shared, std::function<void(std::vector<LogLine>)> on_batch) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return !shared->queue.empty() || shared->closed; });
        if (shared->queue.empty()) break;  // closed and drained
        std::vector<LogLine> batch;
        batch.push_back(std::move(shared->queue.front()));
        shared->queue.pop_front();
        auto deadline = std::chrono::steady_clock::now() + k_batch_window;
        while (batch.size() < k_batch_lines) {
            if (shared->queue.empty()) {
                if (shared->closed) break;
                if (!shared->changed.wait_until(lock, deadline,
                                                [&] { return !shared->queue.empty() || shared->closed; }))
                    break;  // the window has passed
                continue;
            }
            batch.push_back(std::move(shared->queue.front()));
            shared->queue.pop_front();
        }
        shared->changed.notify_all();  // room in the queue for a waiting reader
        lock.unlock();
        if (on_batch) on_batch(std::move(batch));
        lock.lock();
    }
    shared->batcher_done = true;
    shared->changed.notify_all();
}

void run_reader(platform::Pipe pipe, OutputReaderOptions options, std::shared_ptr<OutputReader::Shared> shared) {
    LineSplitter splitter;
    auto keep_line = [&](std::string line) {
        if (options.log) append_to_log(*options.log, line);
        if (options.on_line) options.on_line(line);
        std::unique_lock lock(shared->mutex);
        shared->changed.wait(lock, [&] { return shared->queue.size() < k_queue_capacity; });
        shared->queue.push_back(LogLine{std::move(line), options.stream_name});
        shared->changed.notify_all();
    };
    std::vector<char> buffer(k_read_chunk);
    int failures_in_a_row = 0;
    while (pipe.valid()) {
        auto n = pipe.read(buffer.data(), buffer.size());
        if (!n) {
            if (++failures_in_a_row >= k_max_failed_reads_in_a_row) break;
            continue;
        }
        failures_in_a_row = 0;
        if (*n == 0) break;
        splitter.feed(std::string_view(buffer.data(), *n), keep_line);
    }
    splitter.finish(keep_line);
    std::lock_guard lock(shared->mutex);
    shared->closed = true;
    shared->changed.notify_all();
}

}  // namespace

OutputReader start_output_reader(platform::Pipe pipe, OutputReaderOptions options) {
    OutputReader reader;
    reader.m_shared = std::make_shared<OutputReader::Shared>();
    std::thread(run_batcher, reader.m_shared, options.on_batch).detach();
    std::thread(run_reader, std::move(pipe), std::move(options), reader.m_shared).detach();
    return reader;
}

}  // namespace quarn::output
