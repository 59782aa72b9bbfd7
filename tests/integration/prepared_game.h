// Checks of a prepared game folder and of a preparation's progress events against discgen's dump.
#pragma once

#include <set>

#include "integration/headless.h"

namespace quarn::integ {

// The disc's file tree as discgen dumped it: relative path -> size.
inline std::map<std::string, std::uintmax_t> dumped_files(const fs::path& dump) {
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(dump / "files"))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(dump / "files").generic_string()] = entry.file_size();
    return files;
}

// Every file of the disc is in the game folder byte for byte, and nothing else is. The front-end
// archive gets the composed logo written into it in place, so only its size is compared.
inline void expect_game_matches_dump(const fs::path& game, const fs::path& dump) {
    for (const char* name : {"boot.bin", "bi2.bin", "apploader.img", "fst.bin", "main.dol"})
        EXPECT_TRUE(read_file(game / "sys" / name) == read_file(dump / "sys" / name)) << name;
    auto expected = dumped_files(dump);
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(game / "files"))
        if (!entry.is_directory()) found.insert(entry.path().lexically_relative(game / "files").generic_string());
    std::set<std::string> wanted;
    for (const auto& [path, size] : expected) wanted.insert(path);
    EXPECT_EQ(found, wanted);
    for (const auto& [path, size] : expected) {
        if (path == "default.rcf") {
            EXPECT_EQ(fs::file_size(game / "files" / path), size);
            continue;
        }
        EXPECT_TRUE(read_file(game / "files" / path) == read_file(dump / "files" / path)) << path;
    }
}

// The progress events of one preparation: extract events name a disc file and never run
// backwards; exactly one final "finish" event closes them with done == total == the tree's size.
inline void expect_progress_rules(const Run& run, const fs::path& dump) {
    auto files = dumped_files(dump);
    std::uintmax_t total = 0;
    for (const auto& [path, size] : files) total += size;
    auto progress = run.payloads("prepare-progress");
    ASSERT_FALSE(progress.empty()) << run.err;
    std::uint64_t last_done = 0;
    for (std::size_t i = 0; i < progress.size(); ++i) {
        const Json& p = progress[i];
        ASSERT_EQ(p.size(), 4u) << p;
        std::vector<std::string> keys;
        for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"done", "total", "file", "phase"}));
        EXPECT_EQ(p["total"], total) << p;
        if (i + 1 < progress.size()) {
            EXPECT_EQ(p["phase"], "extract") << p;
            std::string file = p["file"].get<std::string>();
            if (!file.empty() && file.front() == '/') file.erase(0, 1);
            EXPECT_TRUE(files.count(file)) << p;
            auto done = p["done"].get<std::uint64_t>();
            EXPECT_GT(done, 0u) << "no event before the first chunk";
            EXPECT_LE(done, total);
            EXPECT_GE(done, last_done);
            last_done = done;
        }
    }
    EXPECT_EQ(progress.back(), (Json{{"done", total}, {"total", total}, {"file", ""}, {"phase", "finish"}}));
}

}  // namespace quarn::integ
