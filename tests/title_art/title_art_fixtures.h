// Fixtures shared by the title art tests: default.rcf variants written once per test run by rcfgen.py.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rcfgen_runner.h"
#include "title_art/title_art.h"
#include "platform/crypto.h"
#include "platform/instance_lock.h"
#include "platform/system.h"

namespace quarn::testing {

inline title_art::ReleaseFacts release_facts() { return {{1632026, 1603285}, "PAL (KXVP4A) or USA (KXVE4A)"}; }

// Every variant is generated in one generator run, then kept for later test processes (ctest runs
// each test alone) until the generator or the job list changes.
inline const std::filesystem::path& title_fixtures() {
    static std::filesystem::path dir;
    static std::once_flag once;
    std::call_once(once, [] {
        namespace fs = std::filesystem;
        const fs::path root = binary_dir() / "test-tmp";
        dir = root / "title-art-fixtures";
        auto jobs_for = [](const fs::path& base) {
            auto out = [&](const std::string& name) { return generator_path(base / name); };
            return std::vector<std::vector<std::string>>{
                {"default-rcf", "--release", "PAL", "--out", out("pal.rcf"), "--tiles-dir", out("pal-tiles"),
                 "--package-out", out("pal.p3d"), "--info-out", out("pal.json")},
                {"default-rcf", "--release", "USA", "--out", out("usa.rcf")},
                {"default-rcf", "--release", "PAL", "--logo", "rectangle", "--out", out("rectangle.rcf")},
                {"default-rcf", "--release", "PAL", "--logo", "transparent", "--out", out("transparent.rcf")},
                {"default-rcf", "--release", "PAL", "--corrupt-tile", "3", "--out", out("corrupt.rcf")},
                {"default-rcf", "--release", "PAL", "--duplicate-group", "--package-out", out("duplicate.p3d"), "--out",
                 out("duplicate.rcf")},
                {"default-rcf", "--release", "PAL", "--images", "5", "--package-out", out("five.p3d"), "--out",
                 out("five.rcf")},
                {"default-rcf", "--release", "PAL", "--images", "7", "--package-out", out("seven.p3d"), "--out",
                 out("seven.rcf")},
                {"default-rcf", "--release", "PAL", "--no-group", "--package-out", out("nogroup.p3d"), "--out",
                 out("nogroup.rcf")},
                {"default-rcf", "--release", "PAL", "--exact-fit", "4", "--package-out", out("exact.p3d"), "--info-out",
                 out("exact.json"), "--out", out("exact.rcf")},
                {"default-rcf", "--release", "PAL", "--hash", "0x53A36F38", "--out", out("badhash.rcf")},
                {"default-rcf", "--release", "PAL", "--package-size", "1632027", "--out", out("badsize.rcf")},
                {"default-rcf", "--release", "PAL", "--truncate-package", "--out", out("truncated.rcf")},
                {"default-rcf", "--release", "PAL", "--package-name", "package\\cdd70a8d.p3d", "--out",
                 out("noname.rcf")},
                {"default-rcf", "--release", "USA", "--package-name", "PACKAGE\\CDD70A8C.P3D", "--out",
                 out("upper.rcf")},
                {"png", "--kind", "rgba8", "--width", "16", "--height", "8", "--out", out("small.png")},
                {"default-rcf", "--release", "PAL", "--tile-png", "1=" + out("small.png"), "--out",
                 out("wrongsize.rcf")},
            };
        };
        // Test processes run in parallel: one of them makes the set while the others wait on the lock.
        fs::create_directories(root);
        // A lock that cannot be taken at all leaves each process to make its own set.
        std::optional<quarn::platform::InstanceLock> lock;
        for (;;) {
            auto taken = quarn::platform::InstanceLock::try_take(root / "title-art-fixtures.lock", "fixtures");
            if (!taken) break;
            if (*taken) {
                lock = std::move(*taken);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }

        // The stamp names what made the fixtures: the generator's bytes and the jobs.
        auto script = read_bytes(source_dir() / "tests" / "fixtures" / "rcfgen" / "rcfgen.py");
        std::string stamp = quarn::platform::sha256_hex(script) + "\n" + nlohmann::json(jobs_for(".")).dump();
        std::error_code ec;
        if (auto old = read_bytes_if(dir / "stamp"); old && std::string(old->begin(), old->end()) == stamp) return;

        // Written beside and renamed into place, so an interrupted run never leaves half a set.
        fs::path temp = fresh_test_dir("title-art-fixtures.tmp-" + std::to_string(quarn::platform::process_id()));
        Rcfgen gen(temp);
        for (auto& job : jobs_for(temp)) gen.job(job);
        gen.run();
        write_bytes(temp / "stamp", std::vector<std::uint8_t>(stamp.begin(), stamp.end()));
        fs::remove_all(dir, ec);
        fs::rename(temp, dir, ec);
        if (ec) fs::remove_all(temp, ec);
    });
    return dir;
}

inline nlohmann::json read_json(const std::filesystem::path& path) {
    auto bytes = read_bytes(path);
    return nlohmann::json::parse(bytes.begin(), bytes.end());
}

inline std::string current_test_name() {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "-" + info->name();
}

// A prepared-game-like folder with the given fixture as files/default.rcf.
inline std::filesystem::path game_folder_with(const std::string& fixture) {
    auto dir = fresh_test_dir("game-" + current_test_name());
    std::filesystem::create_directories(dir / "files");
    std::filesystem::copy_file(title_fixtures() / fixture, dir / "files" / "default.rcf");
    return dir;
}

}  // namespace quarn::testing
