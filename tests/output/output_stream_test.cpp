// Output readers and batchers against a real child process writing to real pipes.
#include "output/output_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "util/text.h"

namespace quarn::output {
namespace {

// Runs a child process that follows scripted steps, lets one output reader per pipe take in what
// it writes, and compares the results with what the steps must produce. A Captured collects the
// lines and batches of one stream under its mutex, while both readers share one log. StandInRun
// does all its work in the constructor and returns only after both readers and the child have
// ended, so the tests can then look at the batches without locking. The last two tests need no
// child and check the line and JSON helpers directly.
struct Captured {
    std::mutex mutex;
    std::vector<std::vector<LogLine>> batches;
    std::vector<std::string> inspected;

    // Joins the batches in the order they arrived and drops the stream names; tests that care
    // about batch borders or stream names look at the batches themselves.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& b : batches)
            for (const auto& l : b) out.push_back(l.line);
        return out;
    }
};

// Runs the stand-in with the given steps and reads both of its streams to the end.
struct StandInRun {
    std::shared_ptr<output::LineLog> log = std::make_shared<output::LineLog>();
    std::shared_ptr<Captured> out = std::make_shared<Captured>();
    std::shared_ptr<Captured> err = std::make_shared<Captured>();

    // Each step is one argument, spaces included, so "out first" stays whole. A failed spawn is
    // recorded as a test failure and leaves the captures and the log empty.
    explicit StandInRun(std::vector<std::string> steps) {
        platform::ProcessOptions options;
        options.program = STAND_IN_RUNTIME;
        options.arguments = {"--run"};
        options.arguments.insert(options.arguments.end(), steps.begin(), steps.end());
        options.pipe_output = true;
        auto process = platform::Process::spawn(options);
        EXPECT_TRUE(process) << process.error();
        if (!process) return;
        auto start = [&](platform::Pipe pipe, const char* name, std::shared_ptr<Captured> sink) {
            OutputReaderOptions o;
            o.stream_name = name;
            o.log = log;
            // The callbacks hold their own share of the sink, so it lives as long as the reader
            // that calls them.
            o.on_line = [sink](std::string_view line) {
                std::lock_guard lock(sink->mutex);
                sink->inspected.emplace_back(line);
            };
            o.on_batch = [sink](std::vector<LogLine> batch) {
                std::lock_guard lock(sink->mutex);
                sink->batches.push_back(std::move(batch));
            };
            return start_output_reader(std::move(pipe), std::move(o));
        };
        // Both readers are started before the first wait. A pipe holds a limited amount, so a
        // child that filled one nobody reads would block and never end.
        auto r1 = start(process->take_stdout(), "out", out);
        auto r2 = start(process->take_stderr(), "err", err);
        r1.wait();
        r2.wait();
        EXPECT_TRUE(process->wait());
    }

    std::vector<std::string> logged() {
        std::lock_guard lock(log->mutex);
        return {log->lines.begin(), log->lines.end()};
    }
};

TEST(OutputStream, CarriageReturnsAreStrippedAndEmptyLinesDropped) {
    // "word\r\n", "\r\n", then "second" with no final line feed.
    StandInRun run({"hex out 776f72640d0a0d0a7365636f6e64"});
    EXPECT_EQ(run.out->lines(), (std::vector<std::string>{"word", "second"}));
    EXPECT_EQ(run.logged(), (std::vector<std::string>{"word", "second"}));
}

// Each case is written as raw bytes. In the second, 61 0d 62 0d 0d 0d 0a is "a", CR, "b", three
// CRs and a line feed: the three go and the one after "a" stays.
TEST(OutputStream, LineShapes) {
    // The first expected text is split before "b" because a hex escape takes in every hex digit
    // that follows, so \xBDb would be read as one escape.
    struct Case {
        const char* hex;
        std::vector<std::string> lines;
    } cases[] = {
        // Invalid UTF-8 becomes the replacement character, the rest is kept.
        {"61ff620a",
         {"a\xEF\xBF\xBD"
          "b"}},
        // Only carriage returns at the end go; one inside the line stays.
        {"610d620d0d0d0a", {"a\rb"}},
        // A line of carriage returns only is empty, so dropped; blank lines too.
        {"0d0d0a0a0a630a", {"c"}},
        // A leading space is part of the line.
        {"2020780a", {"  x"}},
    };
    for (const auto& c : cases) {
        StandInRun run({std::string("hex out ") + c.hex});
        EXPECT_EQ(run.out->lines(), c.lines) << c.hex;
        for (const auto& line : run.out->lines()) EXPECT_TRUE(is_valid_utf8(line));
    }
}

TEST(OutputStream, LineLongerThanOneReadStaysWhole) {
    // The line feed comes in a write of its own after the 20000 bytes, so the reader has to keep
    // the unfinished line until its end arrives.
    StandInRun run({"repeat out 20000 41", "hex out 0a", "out tail"});
    auto lines = run.out->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(20000, 'A'));
    EXPECT_EQ(lines[1], "tail");
}

TEST(OutputStream, LogKeepsTheLast4000Lines) {
    StandInRun run({"lines out 4500 line"});
    auto logged = run.logged();
    ASSERT_EQ(logged.size(), 4000u);
    EXPECT_EQ(logged.front(), "line 500");
    EXPECT_EQ(logged.back(), "line 4499");
    // The page still receives every line.
    EXPECT_EQ(run.out->lines().size(), 4500u);
}

TEST(OutputStream, BurstArrivesInBatchesOf500) {
    StandInRun run({"lines out 1200 burst"});
    std::vector<std::size_t> sizes;
    for (const auto& b : run.out->batches) sizes.push_back(b.size());
    // 1200 lines fill two batches of 500, and the remaining 200 are delivered as a shorter one.
    // The loop below shows that no line is lost or swapped where one batch ends and the next
    // begins.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 200}));
    auto lines = run.out->lines();
    ASSERT_EQ(lines.size(), 1200u);
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], "burst " + std::to_string(i));
}

TEST(OutputStream, LinesAfterAPauseComeInALaterBatch) {
    // The pause must outlast the time a batch is held open for more lines, or both lines would
    // arrive together.
    StandInRun run({"out first", "sleep 500", "out second"});
    ASSERT_EQ(run.out->batches.size(), 2u);
    EXPECT_EQ(run.out->batches[0], (std::vector<LogLine>{{"first", "out"}}));
    EXPECT_EQ(run.out->batches[1], (std::vector<LogLine>{{"second", "out"}}));
}

TEST(OutputStream, StandardErrorIsMarkedErrButLoggedPlain) {
    StandInRun run({"err oops", "out fine"});
    ASSERT_EQ(run.err->batches.size(), 1u);
    EXPECT_EQ(run.err->batches[0], (std::vector<LogLine>{{"oops", "err"}}));
    EXPECT_EQ(run.out->batches[0], (std::vector<LogLine>{{"fine", "out"}}));
    auto logged = run.logged();
    // Two readers write to the one log, so the order of lines from different streams is not fixed;
    // sorting makes the comparison independent of it.
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, (std::vector<std::string>{"fine", "oops"}));
    EXPECT_EQ(run.err->inspected, (std::vector<std::string>{"oops"}));
}

TEST(OutputStream, SaveStateLines) {
    struct Case {
        const char* line;
        bool saved;
    } cases[] = {
        {"[SaveState] saved", true},
        {"[SaveState] saved slot 3", true},
        {"[SaveState] save", false},
        {"  [SaveState] saved", false},
        {" [SaveState] saved", false},
        {"[savestate] saved", false},
        {"", false},
    };
    // The marker must stand at the very start, in the same letter case and complete; whatever
    // follows it, such as " slot 3", does not matter.
    for (const auto& c : cases) EXPECT_EQ(is_save_state_line(c.line), c.saved) << c.line;
}

TEST(OutputStream, PayloadKeepsKeyOrder) {
    auto json = log_lines_json({{"a", "out"}, {"b", "err"}});
    // Comparing the dumped text makes the order of the keys count as well as the order of the
    // lines.
    EXPECT_EQ(json.dump(), R"([{"line":"a","stream":"out"},{"line":"b","stream":"err"}])");
}

}  // namespace
}  // namespace quarn::output
