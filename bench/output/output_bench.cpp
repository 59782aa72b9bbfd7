// Game output path benchmark: a flooding child read through the launcher's output readers and batchers.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "output/output_stream.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct BatchRecord {
    Clock::time_point at;
    std::size_t size;
};

// What one stream's batches told us; filled on that stream's batcher thread only.
struct StreamTally {
    char tag = 'o';
    long expected_next = 0;  // the sequence number the next line must carry
    long out_of_order = 0;   // lines whose number was not the next one (lost, doubled or swapped)
    long wrong_stream = 0;
    std::vector<BatchRecord> batches;
    std::size_t json_bytes = 0;
    std::atomic<long> read{0};  // lines the reader has handed on; bumped on the reader thread
    long delivered = 0;
    long max_backlog = 0;  // lines read but not yet batched, seen at each batch: the queue's growth
};

long sequence_of(const std::string& line) { return std::atol(line.c_str() + 2); }

long kib_field(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == name) {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return value;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quarn-bench-output WRITER LINES\n");
        return 2;
    }
    const long total = std::atol(argv[2]);
    const long per_stream[2] = {(total + 1) / 2, total / 2};
    const long hwm_before = kib_field("VmHWM:");

    auto log = std::make_shared<quarn::output::LineLog>();
    StreamTally tallies[2];
    tallies[1].tag = 'e';
    long save_state_lines = 0;  // touched by both readers, but never matched by this child

    quarn::platform::ProcessOptions options;
    options.program = argv[1];
    options.arguments = {std::to_string(total)};
    options.pipe_output = true;

    const auto t0 = Clock::now();
    auto spawned = quarn::platform::Process::spawn(options);
    if (!spawned) {
        std::fprintf(stderr, "spawn failed: %s\n", spawned.error().c_str());
        return 2;
    }
    // The same wiring as a launched game: shared log, save-state check per line, JSON per batch.
    auto start = [&](quarn::platform::Pipe pipe, const char* name, StreamTally& tally) {
        quarn::output::OutputReaderOptions o;
        o.stream_name = name;
        o.log = log;
        o.on_line = [&save_state_lines, &tally](std::string_view line) {
            if (quarn::output::is_save_state_line(line)) ++save_state_lines;
            tally.read.fetch_add(1, std::memory_order_relaxed);
        };
        o.on_batch = [&tally, name](std::vector<quarn::output::LogLine> batch) {
            tally.batches.push_back({Clock::now(), batch.size()});
            tally.delivered += static_cast<long>(batch.size());
            tally.max_backlog =
                std::max(tally.max_backlog, tally.read.load(std::memory_order_relaxed) - tally.delivered);
            for (const auto& l : batch) {
                if (l.stream != name || l.line.empty() || l.line[0] != tally.tag) ++tally.wrong_stream;
                if (sequence_of(l.line) != tally.expected_next) ++tally.out_of_order;
                tally.expected_next = sequence_of(l.line) + 1;
            }
            // The page gets this text; building it is part of the cost of every event.
            tally.json_bytes += quarn::output::log_lines_json(batch).dump().size();
        };
        return quarn::output::start_output_reader(std::move(pipe), std::move(o));
    };
    auto out_reader = start(spawned->take_stdout(), "out", tallies[0]);
    auto err_reader = start(spawned->take_stderr(), "err", tallies[1]);
    out_reader.wait();
    err_reader.wait();
    const auto t1 = Clock::now();
    auto exited = spawned->wait();

    bool ok = exited && exited->code == 0 && exited->signal == 0;
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    std::printf("lines\t%ld\nseconds\t%.3f\nlines_per_second\t%.0f\n", total, seconds, total / seconds);

    const char* names[2] = {"out", "err"};
    for (int s = 0; s < 2; ++s) {
        auto& t = tallies[s];
        long delivered = 0, full = 0;
        std::size_t smallest = SIZE_MAX, largest = 0;
        double min_gap_ms = 1e9;
        long early_partial = 0;  // a non-final batch under 500 lines sent < 80 ms after the previous one
        for (std::size_t i = 0; i < t.batches.size(); ++i) {
            const auto& b = t.batches[i];
            delivered += static_cast<long>(b.size);
            full += b.size == quarn::output::k_batch_lines;
            smallest = std::min(smallest, b.size);
            largest = std::max(largest, b.size);
            if (i == 0) continue;
            double gap = ms(b.at - t.batches[i - 1].at);
            min_gap_ms = std::min(min_gap_ms, gap);
            bool last = i + 1 == t.batches.size();
            if (!last && b.size < quarn::output::k_batch_lines && gap < 80.0) ++early_partial;
        }
        bool stream_ok = delivered == per_stream[s] && t.out_of_order == 0 && t.wrong_stream == 0 &&
                         t.expected_next == per_stream[s] && largest <= quarn::output::k_batch_lines && smallest >= 1 &&
                         early_partial == 0;
        ok = ok && stream_ok;
        std::printf(
            "%s_lines_delivered\t%ld of %ld\n%s_batches\t%zu (%ld of 500 lines; sizes %zu..%zu)\n"
            "%s_max_queue_backlog_lines\t%ld\n%s_min_gap_ms\t%.3f\n%s_partial_batches_within_80ms\t%ld\n%s_order\t%s\n%"
            "s_json_mb\t%.1f\n",
            names[s], delivered, per_stream[s], names[s], t.batches.size(), full, smallest == SIZE_MAX ? 0 : smallest,
            largest, names[s], t.max_backlog, names[s], min_gap_ms, names[s], early_partial, names[s],
            t.out_of_order == 0 && t.wrong_stream == 0 ? "ok" : "BROKEN", names[s], t.json_bytes / 1e6);
    }

    // The log window: 4000 lines, and per stream the newest lines written, consecutive, in order.
    long in_window[2] = {0, 0};
    bool window_ok;
    {
        std::lock_guard lock(log->mutex);
        window_ok = log->lines.size() == std::min<std::size_t>(quarn::output::k_log_capacity, total);
        long next[2] = {-1, -1};
        for (const auto& line : log->lines) {
            int s = line[0] == 'e' ? 1 : 0;
            long seq = sequence_of(line);
            if (next[s] >= 0 && seq != next[s]) window_ok = false;
            next[s] = seq + 1;
            ++in_window[s];
        }
        for (int s = 0; s < 2; ++s)
            if (in_window[s] > 0 && next[s] != per_stream[s]) window_ok = false;
    }
    ok = ok && window_ok && save_state_lines == 0;
    std::printf("log_window\t%ld out + %ld err = %ld lines, newest of each stream: %s\n", in_window[0], in_window[1],
                in_window[0] + in_window[1], window_ok ? "ok" : "BROKEN");

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("vm_hwm_kib_before\t%ld\nvm_hwm_kib\t%ld\nru_maxrss_kib\t%ld\nresult\t%s\n", hwm_before,
                kib_field("VmHWM:"), usage.ru_maxrss, ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
