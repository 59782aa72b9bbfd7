// The process seam against a real child (echo_child): arguments arrive as given whatever they
// hold, the environment carries the changes, the working folder is the one named, only the three
// standard streams are inherited, output reaches its end, and exit codes and kills read as the
// system gives them. Then the system facts beside it.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "platform/search_path.h"
#include "platform/system.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace quarn::platform {
namespace {

namespace fs = std::filesystem;

// ECHO_CHILD must be defined by the build as the path of the child program. Tests steer that child
// through QUARN_ECHO_* variables, and it answers in lines that open with a word such as "arg " or
// "env ".
const fs::path k_echo = ECHO_CHILD;

// What run() gathers from one child: the raw text, the same text cut into lines, and the exit
// status. After a failed spawn all three keep their defaults, and run() has already recorded the
// failure.
struct Output {
    std::string out;
    std::vector<std::string> lines;
    ExitStatus status;
    // Gives the rest of each matching line in the order printed, so comparing the result with a
    // vector checks count and order too. Prefixes carry their blank: "arg two words" gives "two
    // words", and an empty argument's "arg " gives an empty text.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : lines)
            if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
        return found;
    }
};

// Takes the pipe over and reads until a read brings zero bytes, which is the end of the output. A
// failed read also ends the loop and returns what came before it.
std::string read_all(Pipe pipe) {
    std::string text;
    char buffer[65536];
    for (;;) {
        auto n = pipe.read(buffer, sizeof buffer);
        if (!n || *n == 0) return text;
        // Appended by length, as a read leaves no terminating zero in the buffer.
        text.append(buffer, *n);
    }
}

// Takes the options by value, so switching pipe_output on does not reach the caller, who may run
// the same options again.
Output run(ProcessOptions options) {
    options.pipe_output = true;
    auto process = Process::spawn(options);
    // EXPECT, not ASSERT: the fatal macros return nothing, which a function with a result cannot
    // do. Hence the separate early return.
    EXPECT_TRUE(process) << (process ? "" : process.error());
    if (!process) return {};
    // This pipe is held but not read. A child that filled it would block, and read_all would then
    // wait for an end of standard output that never comes.
    Pipe err = process->take_stderr();  // these children write nothing there
    // Read to the end before waiting: a child that prints more than a pipe holds stops until
    // somebody reads, so waiting first could hang both sides.
    std::string out = read_all(process->take_stdout());
    auto status = process->wait();
    EXPECT_TRUE(status) << (status ? "" : status.error());
    Output result;
    result.out = out;
    std::istringstream lines(out);
    // The closing newline adds no empty line: "a\nb\n" gives two entries. A newline inside a
    // reported value would split it in two.
    for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
    if (status) result.status = *status;
    return result;
}

ProcessOptions echo(std::vector<std::string> arguments = {}) {
    ProcessOptions options;
    options.program = k_echo;
    options.arguments = std::move(arguments);
    return options;
}

TEST(ProcessSpawn, ArgumentsArriveAsGiven) {
    // Quotes, backslashes before quotes and at the end, blanks, tabs, empty and non-ASCII texts:
    // Windows joins them into one command line that the child splits again.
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
    auto result = run(echo(arguments));
    // The whole vectors are compared, so a dropped empty argument or a "two words" split in two
    // fails as surely as a wrong character.
    EXPECT_EQ(result.starting("arg "), arguments);
}

TEST(ProcessSpawn, EnvironmentChangesApplyInOrderAndIgnoreCaseWhereTheSystemDoes) {
#ifdef _WIN32
    // Windows' variable names are one whatever their case.
    const std::string removed_as = "quarn_test_removed", mixed_set_as = "Quarn_Test_Mixed";
#else
    // Elsewhere names that differ in case are different variables, so the changes must spell them
    // exactly as they were set.
    const std::string removed_as = "QUARN_TEST_REMOVED", mixed_set_as = "QUARN_TEST_MIXED";
#endif
    testsupport::set_env("QUARN_TEST_INHERITED", "kept");
    testsupport::set_env("QUARN_TEST_REMOVED", "gone");
    // On Windows the old value stands under another spelling than the change below uses, so the
    // change has to replace that entry and not add a second one.
    testsupport::set_env(mixed_set_as, "old");
    ProcessOptions options = echo();
    // The child reports on the names listed in QUARN_ECHO_ENV, in that order. A change without a
    // value removes the variable, and of two changes to one name the later wins: QUARN_TEST_TWICE
    // ends as "second".
    options.environment_changes = {
        EnvChange{"QUARN_ECHO_ENV",
                  "QUARN_TEST_INHERITED,QUARN_TEST_REMOVED,QUARN_TEST_MIXED,QUARN_TEST_NEW,QUARN_TEST_TWICE"},
        EnvChange{removed_as, std::nullopt},
        EnvChange{"QUARN_TEST_MIXED", "new"},
        EnvChange{"QUARN_TEST_NEW", "Wert ü"},
        EnvChange{"QUARN_TEST_TWICE", "first"},
        EnvChange{"QUARN_TEST_TWICE", "second"},
    };
    auto result = run(options);
    EXPECT_EQ(result.starting("env "), (std::vector<std::string>{"QUARN_TEST_INHERITED=kept", "QUARN_TEST_MIXED=new",
                                                                 "QUARN_TEST_NEW=Wert ü", "QUARN_TEST_TWICE=second"}));
    EXPECT_EQ(result.starting("unset "), std::vector<std::string>{"QUARN_TEST_REMOVED"});
    // These were set in the test process itself, so later tests and their children would inherit
    // them if they stayed.
    for (const auto& name : {std::string("QUARN_TEST_INHERITED"), std::string("QUARN_TEST_REMOVED"), mixed_set_as})
        testsupport::unset_env(name);
}

TEST(ProcessSpawn, WorkingFolderWithNonAsciiName) {
    testsupport::TempFolder temp("quarn-proc");
    // A u8 literal makes the path from UTF-8 on each system, whatever the code page.
    fs::path folder = temp.path() / fs::path(u8"Spielstände ж");
    fs::create_directories(folder);
    ProcessOptions options = echo();
    options.working_folder = folder;
    auto result = run(options);
    // Must be fatal: the next line indexes the first entry.
    ASSERT_EQ(result.starting("cwd ").size(), 1u);
    // The child's bytes are read as UTF-8. A path built from plain char would go through the code
    // page on Windows and spoil the name.
    EXPECT_EQ(fs::path(reinterpret_cast<const char8_t*>(result.starting("cwd ")[0].c_str())), folder);
}

TEST(ProcessSpawn, ExitCodesReadAsTheSystemGivesThem) {
    // The code goes to the child as text and comes back as a signed int. On Windows 0xC0000005 is
    // 3221225477, which less 2^32 reads as -1073741819; on POSIX 0x101 is 257, and its low 8 bits
    // leave 1.
    struct Case {
        const char* code;
        int expected;
    };
#ifdef _WIN32
    // All 32 bits, an exception code among them.
    const std::vector<Case> cases{Case{"0", 0}, Case{"3", 3}, Case{"0x7FFFFFFF", 0x7FFFFFFF},
                                  Case{"0xC0000005", -1073741819}, Case{"0xFFFFFFFF", -1}};
#else
    // The low 8 bits.
    const std::vector<Case> cases{Case{"0", 0}, Case{"3", 3}, Case{"255", 255}, Case{"0x101", 1}};
#endif
    for (Case c : cases) {
        SCOPED_TRACE(c.code);
        ProcessOptions options = echo();
        options.environment_changes = {EnvChange{"QUARN_ECHO_EXIT", c.code}};
        auto status = run(options).status;
        EXPECT_EQ(status.code, c.expected);
        // The child ends by itself in each case, so even a code with its top bit set must not be
        // taken for a signal.
        EXPECT_EQ(status.signal, 0);
    }
}

TEST(ProcessSpawn, OnlyTheStandardHandlesAreInherited) {
#ifdef _WIN32
    // The TRUE marks the event as inheritable, so a child started with plain handle inheritance
    // would receive it.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE ours = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
    ASSERT_NE(ours, nullptr);
    // An inherited handle keeps its value in the child, so the number alone is enough for the
    // child to look for it.
    std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(ours));
#else
    // Opened the way a library might: without close-on-exec.
    int ours = ::open("/dev/null", O_RDONLY);
    // A number below 3 would be a standard stream, which the child does get, and the check would
    // mean nothing.
    ASSERT_GE(ours, 3);
    std::string value = std::to_string(ours);
#endif
    ProcessOptions options = echo();
    options.environment_changes = {EnvChange{"QUARN_ECHO_HANDLE", value}};
    // Our handle is closed only after this run: it has to be open while the child starts, or its
    // absence there would prove nothing.
    auto result = run(options);
#ifdef _WIN32
    ::CloseHandle(ours);
#else
    ::close(ours);
#endif
    EXPECT_EQ(result.starting("inherited "), std::vector<std::string>{value + " no"});
    EXPECT_EQ(result.starting("stdin "), std::vector<std::string>{"0"});  // connected to nothing
}

TEST(ProcessSpawn, PipesCarryAllOutputToTheEnd) {
    ProcessOptions options = echo();
    options.environment_changes = {EnvChange{"QUARN_ECHO_LINES", "50000"}};
    auto result = run(options);
    auto lines = result.starting("line ");
    // 50000 lines of at least six bytes come to 300,000 or more, well past the 64 KiB a Linux pipe
    // holds by default, so the child can finish only while run() keeps reading. Numbering starts
    // at 0, so the last line is 49999.
    ASSERT_EQ(lines.size(), 50000u);
    EXPECT_TRUE(lines.back().starts_with("49999 "));
}

TEST(ProcessSpawn, KillEndsTheProcessAsTheSystemReportsIt) {
    ProcessOptions options = echo();
    options.pipe_output = true;
    options.new_session = true;
    // Keeps the child alive, so that it is still running at try_wait and the kill is what ends it.
    options.environment_changes = {EnvChange{"QUARN_ECHO_SLEEP", "1"}};
    auto process = Process::spawn(options);
    ASSERT_TRUE(process) << process.error();
    // The answer has two layers: whether the system could be asked, then whether the child has
    // ended.
    auto running = process->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
    ASSERT_TRUE(process->kill());
    auto status = process->wait();
    ASSERT_TRUE(status);
#ifdef _WIN32
    // Windows has no signal to report, so a kill shows only as the exit code, here 1.
    EXPECT_EQ(status->code, 1);
    EXPECT_EQ(status->signal, 0);
#else
    EXPECT_EQ(status->signal, SIGKILL);
#endif
    EXPECT_TRUE(process->kill());  // an ended process needs no second stop
}

TEST(ProcessSpawn, BareNamesAreFoundOnPath) {
    testsupport::TempFolder temp("quarn-proc");
    fs::path folder = temp.path() / fs::path(u8"bin ü");
    fs::create_directories(folder);
#ifdef _WIN32
    // Found with their extension; a quoted entry is one folder. Set wide, as the folder's name is
    // not in every code page.
    const fs::path copy = folder / "quarn-echo-copy.exe";
    // 32768 characters hold the longest value Windows allows, 32767, and its terminator. The
    // returned length leaves the terminator out.
    wchar_t saved[32768];
    DWORD length = ::GetEnvironmentVariableW(L"PATH", saved, 32768);
    std::wstring path = L"\"" + folder.native() + L"\";" + std::wstring(saved, length);
    auto set_path = [](const std::wstring& value) { ::SetEnvironmentVariableW(L"PATH", value.c_str()); };
    const std::wstring old_path(saved, length);
#else
    const fs::path copy = folder / "quarn-echo-copy";
    const char* saved = std::getenv("PATH");
    // Copied before PATH is changed, as setting a variable may invalidate the pointer getenv gave.
    // A missing PATH becomes an empty text.
    const std::string old_path = saved ? saved : "";
    const std::string path = folder.string() + k_search_path_separator + old_path;
    auto set_path = [](const std::string& value) { testsupport::set_env("PATH", value); };
#endif
    // The copy has a name of its own, so only the folder just added to PATH can supply it.
    fs::copy_file(k_echo, copy);
    set_path(path);
    auto found = find_on_path("quarn-echo-copy");
    ProcessOptions options;
    options.program = "quarn-echo-copy";
    options.arguments = {"found"};
    auto result = run(options);
    // PATH is put back before the checks, since a failing ASSERT leaves the test at once and would
    // pass the altered PATH on to later tests.
    set_path(old_path);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, copy);
    EXPECT_EQ(result.starting("arg "), std::vector<std::string>{"found"});
    EXPECT_FALSE(find_on_path("quarn-no-such-program"));
}

TEST(ProcessSpawn, MissingProgramIsAnErrorWithTheSystemsText) {
    ProcessOptions options;
#ifdef _WIN32
    options.program = "C:\\quarn\\missing\\program.exe";
#else
    options.program = "/nonexistent/quarn/missing/program";
#endif
    // The spawn itself has to fail; a child that starts and then exits with an error code would
    // not satisfy this.
    auto process = Process::spawn(options);
    ASSERT_FALSE(process);
    EXPECT_FALSE(process.error().empty());
}

#ifndef _WIN32
// The two below read what only POSIX shows: the child's own descriptor table through /proc, and a
// program that a relative path names, started by its #! line.
TEST(ProcessSpawn, TheChildHoldsOnlyTheThreeStandardDescriptors) {
    // Opened the way a library might: without close-on-exec.
    int file = ::open("/dev/null", O_RDONLY);
    // Sockets are made without close-on-exec as well, so the test covers a second kind of
    // descriptor.
    int sockets[2] = {-1, -1};
    ASSERT_GE(file, 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);

    ProcessOptions options;
    options.program = "sh";
    options.arguments = {"-c", "ls /proc/$$/fd"};  // the shell's own descriptors, as it got them
    auto listed = run(options);
    // Into a pipe, ls writes one name per line, so each descriptor that leaked would add a line of
    // its own.
    EXPECT_EQ(listed.out, "0\n1\n2\n");

    options.working_folder = fs::temp_directory_path();
    options.environment_changes = {{"QUARN_PROBE", "1"}};
    EXPECT_EQ(run(options).out, "0\n1\n2\n") << "also with a working folder and a changed environment";

    ::close(file);
    ::close(sockets[0]);
    ::close(sockets[1]);
}

TEST(ProcessSpawn, ARelativeProgramPathIsOursNotTheWorkingFoldersOne) {
    testsupport::TempFolder temp("quarn-spawn");
    testsupport::put_executable(temp.path() / "bin" / "tool", "#!/bin/sh\necho ours\n");
    testsupport::put_executable(temp.path() / "child" / "bin" / "tool", "#!/bin/sh\necho theirs\n");

    // The current folder belongs to the whole process, so it is saved here and restored before the
    // checks.
    fs::path before = fs::current_path();
    fs::current_path(temp.path());
    ProcessOptions options;
    // Both folders hold a bin/tool. POSIX resolves a relative program path against the current
    // folder at exec time, so a child that had already moved to its working folder would run
    // "theirs" unless the path was fixed first.
    options.program = fs::path("bin") / "tool";
    options.working_folder = temp.path() / "child";
    auto result = run(options);
    fs::current_path(before);
    EXPECT_EQ(result.out, "ours\n");
    EXPECT_EQ(result.status.code, 0);
}
#endif

TEST(System, Facts) {
    EXPECT_GE(logical_processors(), 1u);
    auto data = user_data_folder();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->is_absolute());
#ifdef _WIN32
    EXPECT_TRUE(fs::is_directory(*data));  // the profile's; a Linux one may not exist before the launcher makes it
    const char* own_name = "process_test.exe";
    const char* explorer = "explorer";
#else
    const char* own_name = "process_test";
    const char* explorer = "xdg-open";
#endif
    auto exe = executable_folder();
    ASSERT_TRUE(exe);
    // The folder must hold this very test program, so own_name has to follow the build's name for
    // it.
    EXPECT_TRUE(fs::exists(*exe / own_name));
    EXPECT_STREQ(file_explorer_program(), explorer);
    auto random = secure_random(64);
    ASSERT_TRUE(random);
    EXPECT_EQ(random->size(), 64u);
    // Two honest draws of 64 bytes agree once in 2^512, so equal results mean a source that
    // repeats itself.
    EXPECT_NE(*random, secure_random(64).value());
}

TEST(System, FreeSpaceOfFoldersAndFiles) {
    testsupport::TempFolder temp("quarn-sys");
    fs::path file = temp.path() / fs::path(u8"größe.bin");
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // space is asked for.
    std::ofstream(file) << "x";
    auto folder_space = free_space(temp.path());
    auto file_space = free_space(file);
    ASSERT_TRUE(folder_space) << folder_space.error();
    ASSERT_TRUE(file_space) << file_space.error();
    // The two figures are not compared with each other, since other programs may write to the
    // drive between the calls.
    EXPECT_GT(*folder_space, 0u);
#ifdef _WIN32
    EXPECT_FALSE(free_space("Q:\\quarn\\no\\such\\folder"));
#else
    // A missing path is an error and is not answered from its nearest existing parent, though "/"
    // has a figure to give.
    EXPECT_FALSE(free_space("/nonexistent/quarn/no/such/folder"));
#endif
}

}  // namespace
}  // namespace quarn::platform
