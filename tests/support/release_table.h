// The testing build's release table for synthetic discs, written as the launcher reads it and named
// to this process (and every launcher it starts) through QUARN_TEST_RELEASES. The launcher reads the
// table once per process, so a test names it before anything asks for a release.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/environment.h"

namespace quarn::testsupport {

struct TestRelease {
    std::string dol_sha256;
    std::string disc_id = "KXVP4A";
    std::string region = "PAL";
    std::string function_index = "data/function-index.tsv";
    std::uint32_t ext_interrupt_dispatch = 1;
    std::uint32_t sched_lock_offset = 2;
    std::uint64_t frontend_package_size = 3;
};

inline std::string release_table_json(const std::vector<TestRelease>& rows) {
    nlohmann::json table = nlohmann::json::array();
    for (const auto& r : rows) {
        table.push_back({{"disc_id", r.disc_id},
                         {"region", r.region},
                         {"dol_sha256", r.dol_sha256},
                         {"function_index", r.function_index},
                         {"ext_interrupt_dispatch", r.ext_interrupt_dispatch},
                         {"sched_lock_offset", r.sched_lock_offset},
                         {"frontend_package_size", r.frontend_package_size}});
    }
    return table.dump();
}

// Writes the table to `file` and names it in QUARN_TEST_RELEASES.
inline void use_release_table(const std::filesystem::path& file, const std::vector<TestRelease>& rows) {
    put_file(file, release_table_json(rows));
    testsupport::set_env("QUARN_TEST_RELEASES", file.string());
}

// Names a table written beforehand (the preparation fixtures' one) for the whole test program,
// before its first test: add one with ::testing::AddGlobalTestEnvironment.
class NamedReleaseTable : public ::testing::Environment {
public:
    explicit NamedReleaseTable(std::filesystem::path file) : m_file(std::move(file)) {}
    void SetUp() override { set_env("QUARN_TEST_RELEASES", m_file.string()); }

private:
    std::filesystem::path m_file;
};

}  // namespace quarn::testsupport
