// The Windows process seam against a real child (argv_echo): the command line survives the
// system's splitting whatever the argument holds, the environment block carries the changes,
// only the three standard handles are inherited, and exit codes keep all 32 bits.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "support/temp_folder.h"

namespace {
namespace fs = std::filesystem;
using quarn::platform::EnvChange;
using quarn::platform::Process;
using quarn::platform::ProcessOptions;

const fs::path k_echo = ARGV_ECHO;

struct Output {
    std::vector<std::string> lines;
    // Is -1 when the wait failed, which is also what 0xFFFFFFFF reads as; run reports the failed
    // wait separately.
    int code = 0;
    // The rest of each matching line, in output order. Prefixes are given with their trailing
    // blank, so "arg two words" yields "two words" and an empty argument still yields an entry.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : lines)
            if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
        return found;
    }
};

// Reads until the end of the output or a read error; both end the text without a report.
std::string drain(quarn::platform::Pipe pipe) {
    std::string text;
    char buffer[65536];
    for (;;) {
        auto n = pipe.read(buffer, sizeof buffer);
        if (!n || *n == 0) break;
        text.append(buffer, *n);
    }
    return text;
}

// Runs a child to its end and splits its output into lines. A failed start is recorded as a test
// failure and gives an empty Output, so callers go on to their own checks.
Output run(ProcessOptions options) {
    options.pipe_output = true;
    auto process = Process::spawn(options);
    EXPECT_TRUE(process) << process.error();
    if (!process) return {};
    // Drained before waiting: a child that fills the pipe blocks until someone reads, and waiting
    // first would then never end.
    std::string out = drain(process->take_stdout());
    auto status = process->wait();
    EXPECT_TRUE(status) << status.error();
    Output result;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
    result.code = status ? status->code : -1;
    return result;
}

ProcessOptions echo(std::vector<std::string> arguments = {}) {
    ProcessOptions options;
    options.program = k_echo;
    options.arguments = std::move(arguments);
    return options;
}

TEST(WindowsProcess, ArgumentsArriveAsGiven) {
    // Quotes, backslashes before quotes and at the end, blanks, tabs, empty and non-ASCII texts.
    std::vector<std::string> arguments{"plain",
                                       "",
                                       "two words",
                                       "say \"hi\"",
                                       "C:\\Program Files\\",
                                       "ends\\",
                                       "a\\\\b",
                                       "\\\"",
                                       "\\\\\"x\\\\",
                                       "tab\there",
                                       "Grüße aus Köln",
                                       "Игра ゲーム",
                                       "--app=http://127.0.0.1:1/#token=abc"};
    // "C:\Program Files\" is the hard kind: the blank forces quotes, and an undoubled last
    // backslash would escape the closing one and swallow the next argument.
    auto result = run(echo(arguments));
    // Comparing the whole list also catches a lost empty argument or one split in two.
    EXPECT_EQ(result.starting("arg "), arguments);
}

TEST(WindowsProcess, EnvironmentChangesApplyInOrderAndIgnoreCase) {
    ::SetEnvironmentVariableW(L"QUARN_TEST_INHERITED", L"kept");
    ::SetEnvironmentVariableW(L"QUARN_TEST_REMOVED", L"gone");
    ::SetEnvironmentVariableW(L"Quarn_Test_Mixed", L"old");
    ProcessOptions options = echo();
    // The child reports on the names listed in QUARN_ECHO_ENV. The removal and the "new" value use
    // another letter case than the variables set above, and the name given twice must end with its
    // later value.
    options.environment_changes = {
        EnvChange{"QUARN_ECHO_ENV",
                  "QUARN_TEST_INHERITED,QUARN_TEST_REMOVED,QUARN_TEST_MIXED,QUARN_TEST_NEW,QUARN_TEST_TWICE"},
        EnvChange{"quarn_test_removed", std::nullopt},
        EnvChange{"QUARN_TEST_MIXED", "new"},
        EnvChange{"QUARN_TEST_NEW", "Wert ü"},
        EnvChange{"QUARN_TEST_TWICE", "first"},
        EnvChange{"QUARN_TEST_TWICE", "second"},
    };
    auto result = run(options);
    // Expected in the order of the QUARN_ECHO_ENV list, with the removed name left out.
    EXPECT_EQ(result.starting("env "), (std::vector<std::string>{"QUARN_TEST_INHERITED=kept", "QUARN_TEST_MIXED=new",
                                                                 "QUARN_TEST_NEW=Wert ü", "QUARN_TEST_TWICE=second"}));
    EXPECT_EQ(result.starting("unset "), std::vector<std::string>{"QUARN_TEST_REMOVED"});
}

TEST(WindowsProcess, WorkingFolderWithNonAsciiName) {
    quarn::testsupport::TempFolder temp("quarn-proc");
    fs::path folder = temp.path() / fs::path(u8"Spielstände ж");
    fs::create_directories(folder);
    ProcessOptions options = echo();
    options.working_folder = folder;
    auto result = run(options);
    ASSERT_EQ(result.starting("cwd ").size(), 1u);
    // The child's bytes are read as UTF-8 through char8_t; a plain char string would be converted
    // by the active code page instead.
    EXPECT_EQ(fs::path(reinterpret_cast<const char8_t*>(result.starting("cwd ")[0].c_str())), folder);
}

TEST(WindowsProcess, ExitCodesKeepAllThirtyTwoBits) {
    struct Case {
        const char* code;
        int expected;
    };
    // The code is a signed int with the same 32 bits, so values from 0x80000000 up turn negative:
    // 0xC0000005 is 3221225477, less 4294967296 gives -1073741819.
    for (Case c : {Case{"0", 0}, Case{"3", 3}, Case{"0x7FFFFFFF", 0x7FFFFFFF}, Case{"0xC0000005", -1073741819},
                   Case{"0xFFFFFFFF", -1}}) {
        SCOPED_TRACE(c.code);
        ProcessOptions options = echo();
        options.environment_changes = {EnvChange{"QUARN_ECHO_EXIT", c.code}};
        EXPECT_EQ(run(options).code, c.expected);
    }
}

TEST(WindowsProcess, OnlyTheStandardHandlesAreInherited) {
    // The event is made inheritable on purpose: a start that simply inherited everything would
    // pass it on.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE ours = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
    ASSERT_NE(ours, nullptr);
    ProcessOptions options = echo();
    // An inherited handle has the same value in the child, so the number is enough for the child
    // to look for it. The event stays open until the child has ended.
    std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(ours));
    options.environment_changes = {EnvChange{"QUARN_ECHO_HANDLE", value}};
    auto result = run(options);
    ::CloseHandle(ours);
    EXPECT_EQ(result.starting("inherited "), std::vector<std::string>{value + " no"});
    EXPECT_EQ(result.starting("stdin "), std::vector<std::string>{"0"});  // connected to nothing
}

TEST(WindowsProcess, PipesCarryAllOutputToTheEnd) {
    ProcessOptions options = echo();
    // Even counting only "line " and a line end, 50000 lines make 300000 bytes, more than one read
    // of drain's 65536-byte buffer can take.
    options.environment_changes = {EnvChange{"QUARN_ECHO_LINES", "50000"}};
    auto result = run(options);
    auto lines = result.starting("line ");
    ASSERT_EQ(lines.size(), 50000u);
    // Numbering starts at 0, so the last of 50000 lines is 49999.
    EXPECT_TRUE(lines.back().starts_with("49999 "));
}

TEST(WindowsProcess, KillEndsTheProcessWithCodeOne) {
    ProcessOptions options = echo();
    options.pipe_output = true;
    options.new_session = true;
    // Keeps the child alive long enough to be found running. It is started directly because run
    // would read its output to the end first.
    options.environment_changes = {EnvChange{"QUARN_ECHO_SLEEP", "1"}};
    auto process = Process::spawn(options);
    ASSERT_TRUE(process) << process.error();
    // Two answers in one: the outer says whether asking worked, the inner is empty while the
    // process still runs.
    auto running = process->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
    ASSERT_TRUE(process->kill());
    auto status = process->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    EXPECT_EQ(status->signal, 0);
    EXPECT_TRUE(process->kill());  // an ended process needs no second stop
}

TEST(WindowsProcess, BareNamesAreFoundOnPathWithTheirExtension) {
    quarn::testsupport::TempFolder temp("quarn-proc");
    fs::path folder = temp.path() / fs::path(u8"bin ü");
    fs::create_directories(folder);
    // A name found nowhere else, so a hit can only come from this folder.
    fs::copy_file(k_echo, folder / "quarn-echo-copy.exe");
    // Room for the longest value Windows allows, 32767 characters and the closing null.
    wchar_t saved[32768];
    DWORD length = ::GetEnvironmentVariableW(L"PATH", saved, 32768);
    // The folder goes first and in quotes, a form PATH entries may have, so the search has to take
    // the quotes off.
    std::wstring path = L"\"" + folder.native() + L"\";" + std::wstring(saved, length);
    ::SetEnvironmentVariableW(L"PATH", path.c_str());
    auto found = quarn::platform::find_on_path("quarn-echo-copy");
    ProcessOptions options;
    options.program = "quarn-echo-copy";
    options.arguments = {"found"};
    // Runs while PATH is still changed, since the bare program name has to be found through it.
    auto result = run(options);
    ::SetEnvironmentVariableW(L"PATH", std::wstring(saved, length).c_str());
    // Checked only after PATH is put back: a failed ASSERT leaves the test at once and would hand
    // the changed PATH to later tests.
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, folder / "quarn-echo-copy.exe");
    EXPECT_EQ(result.starting("arg "), std::vector<std::string>{"found"});
    EXPECT_FALSE(quarn::platform::find_on_path("quarn-no-such-program"));
}

TEST(WindowsProcess, MissingProgramIsAnErrorWithTheSystemsText) {
    ProcessOptions options;
    options.program = "C:\\quarn\\missing\\program.exe";
    auto process = Process::spawn(options);
    ASSERT_FALSE(process);
    EXPECT_FALSE(process.error().empty());
}

TEST(WindowsSystem, Facts) {
    EXPECT_GE(quarn::platform::logical_processors(), 1u);
    auto data = quarn::platform::user_data_folder();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->is_absolute());
    EXPECT_TRUE(fs::is_directory(*data));
    auto exe = quarn::platform::executable_folder();
    ASSERT_TRUE(exe);
    // Ties the answer to this test's own program, so the executable must keep this name.
    EXPECT_TRUE(fs::exists(*exe / "windows_platform_test.exe"));
    EXPECT_STREQ(quarn::platform::file_explorer_program(), "explorer");
    auto random = quarn::platform::secure_random(64);
    ASSERT_TRUE(random);
    EXPECT_EQ(random->size(), 64u);
    // Two draws of 64 random bytes do not match in practice; equal ones would mean a constant or
    // repeated source.
    EXPECT_NE(*random, quarn::platform::secure_random(64).value());
}

TEST(WindowsSystem, FreeSpaceOfFoldersAndFiles) {
    quarn::testsupport::TempFolder temp("quarn-sys");
    fs::path file = temp.path() / fs::path(u8"größe.bin");
    // The temporary stream closes at the end of the statement, so the file exists and is closed
    // before its space is asked for.
    std::ofstream(file) << "x";
    auto folder_space = quarn::platform::free_space(temp.path());
    auto file_space = quarn::platform::free_space(file);
    ASSERT_TRUE(folder_space) << folder_space.error();
    ASSERT_TRUE(file_space) << file_space.error();
    // The two amounts are not compared, as other programs may write to the disk between the calls.
    EXPECT_GT(*folder_space, 0u);
    EXPECT_FALSE(quarn::platform::free_space("Q:\\quarn\\no\\such\\folder"));
}

}  // namespace
