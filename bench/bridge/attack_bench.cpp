// get_state latency and resident memory of a served launcher under each hostile-client attack.
// Usage: bench_bridge_attacks LAUNCHER [LAUNCHER...]  (e.g. a build before and after a change)
// Prints one Markdown table per launcher. Not a test: nothing here passes or fails.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/bridge_attacks.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn::bridgeattack;

// Larger forms of the test rows, near the sizes first reported (kept within a shared machine).
std::vector<Attack> heavy_attacks() {
    return {
        {"RequestLines32MBx8",
         [](Served& s, const During& during) {
             // 32u << 20 is 33,554,432 filler characters, so the request line alone passes 32 MiB.
             // The string is built once, before the flood of eight starts, so building it is not
             // part of what the probes see.
             std::string request =
                 "GET /" + std::string(32u << 20, 'a') + " HTTP/1.1\r\nHost: " + host_of(s.port) + "\r\n\r\n";
             auto replies = flood(s, request, 8, during);
             // One answered reply below 400 is enough to lose the row, and its description is the
             // one kept. Replies that never came count as held, because dropping the connection is
             // also a refusal.
             for (auto& r : replies)
                 if (r.answered && r.status < 400) return Outcome{false, describe(r)};
             return Outcome{true, describe(replies[0])};
         }},
        {"HalfMillionHeadersx4",
         [](Served& s, const During& during) {
             std::string request = "GET /index.html HTTP/1.1\r\nHost: " + host_of(s.port) + "\r\n";
             // Each header name is distinct, X-0 to X-499999, so the server cannot fold them into
             // one entry. The headers come to 6,388,890 bytes per request: seven fixed characters
             // each, plus the digits.
             for (int i = 0; i < 500'000; ++i) request += "X-" + std::to_string(i) + ": x\r\n";
             request += "\r\n";
             auto replies = flood(s, request, 4, during);
             for (auto& r : replies)
                 if (r.answered && r.status < 400) return Outcome{false, describe(r)};
             return Outcome{true, describe(replies[0])};
         }},
        {"AuthenticatedBody100MB",
         [](Served& s, const During& during) {
             std::string body = "{\"settings\":\"" + std::string(100u << 20, 'x') + "\"}";
             auto replies = flood(s, post(s.port, "/invoke/save_settings", s.token, body), 1, during);
             // Stricter than the two rows above: only an answered 413 counts as held. A dropped
             // connection or any other error status is reported as not held.
             bool refused = replies[0].answered && replies[0].status == 413;
             return Outcome{refused, describe(replies[0])};
         }},
    };
}

struct Row {
    std::string name;
    Outcome outcome;
    std::vector<double> latencies_ms;  // answered probes
    int unanswered = 0;
    long rest_kib = 0, peak_kib = 0, after_kib = 0;
    bool alive = true;
};

// Nearest-rank percentile on a by-value copy, so sorting leaves the caller's probe order alone.
// With 12 samples, p = 0.5 gives 0.5 * 11 + 0.5 = 6, the seventh smallest, and p = 1 gives 11.5,
// cut to the last index, 11. No samples gives 0, so a row printed as 0.0 / 0.0 has to be read
// together with its unanswered count.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

Row measure(const fs::path& binary, const Attack& attack) {
    Row row{attack.name, {}, {}, 0, 0, 0, 0, true};
    // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable std::string and
    // becomes the folder's path afterwards.
    std::string pattern = (fs::temp_directory_path() / "quarn-bench-attack-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    fs::path home = pattern;
    {
        std::string error;
        auto served = Served::start(binary, home, error);
        if (!served) {
            row.outcome.detail = error;
            return row;
        }
        // Unrecorded calls first, so memory the launcher takes for its first answers lands in the
        // resting figure and not in the growth blamed on the attack.
        for (int i = 0; i < 3; ++i) (void)get_state(*served, std::chrono::milliseconds(5000));
        row.rest_kib = served->rss_kib();
        std::atomic<bool> sampling{true};
        // Starts at the resting value, so the peak can never be printed below it. Only the sampler
        // writes it while running, which makes its separate compare and store sufficient.
        std::atomic<long> peak{row.rest_kib};
        std::thread sampler([&] {
            while (sampling) {
                long now = served->rss_kib();
                if (now > peak) peak = now;
                // A spike that rises and falls between two samples, 20 ms apart, can be missed, so
                // the peak is a lower bound.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        auto during = [&] {
            // The table header's row format prints "of 12" as fixed text, so this count and that
            // text have to change together. The pauses alone make a full pass last at least 12 *
            // 250 ms = 3 s.
            for (int i = 0; i < 12; ++i) {
                auto reply = get_state(*served, std::chrono::milliseconds(5000));
                if (reply.answered && reply.status == 200)
                    row.latencies_ms.push_back(static_cast<double>(reply.took.count()) / 1000.0);
                else
                    ++row.unanswered;
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        };
        row.outcome = attack.run(*served, during);
        // Gives the launcher a second to release memory before the "after" figure, while the
        // sampler still watches for a late peak.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        sampling = false;
        // The sampler uses served, sampling and peak by reference, so it must be finished before
        // the peak is read and before this block destroys them.
        sampler.join();
        row.peak_kib = peak;
        row.alive = served->alive();
        row.after_kib = served->rss_kib();
    }
    // served went out of scope with the block above, so its destructor has run before its data
    // folder is deleted. A failed removal does not spoil the measured row.
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LAUNCHER [LAUNCHER...]\n", argv[0]);
        return 2;
    }
    auto all = attacks();
    for (auto& heavy : heavy_attacks()) all.push_back(heavy);
    // The ATTACK environment variable limits the run to the one attack with exactly that name;
    // unset, each attack runs.
    const char* only = std::getenv("ATTACK");
    for (int i = 1; i < argc; ++i) {
        std::printf("\n%s\n\n", argv[i]);
        std::printf(
            "| attack | held | get_state during: median / max ms | unanswered (5 s) | alive | RSS rest / "
            "peak / after MiB |\n|---|---|---|---|---|---|\n");
        for (const auto& attack : all) {
            if (only && std::string(only) != attack.name) continue;
            // Each attack gets its own launcher process and data folder, so memory left behind by
            // one row cannot raise the resting figure of the next.
            Row row = measure(argv[i], attack);
            std::printf("| %s | %s | %.1f / %.1f | %d of 12 | %s | %.0f / %.0f / %.0f |\n", row.name.c_str(),
                        row.outcome.held ? "yes" : "no", percentile(row.latencies_ms, 0.5),
                        percentile(row.latencies_ms, 1.0), row.unanswered, row.alive ? "yes" : "no",
                        static_cast<double>(row.rest_kib) / 1024, static_cast<double>(row.peak_kib) / 1024,
                        static_cast<double>(row.after_kib) / 1024);
            // Pushes the row out at once, so it appears before its detail line when both streams
            // share a terminal. Details go to stderr, which leaves stdout as pure Markdown.
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", row.name.c_str(), row.outcome.detail.substr(0, 200).c_str());
        }
    }
    return 0;
}
