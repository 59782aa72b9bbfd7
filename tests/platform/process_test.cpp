// Child processes get only what we mean to give them: the three standard streams, and the
// program we named (a relative path is ours, whatever folder the child starts in).
#include "platform/process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_folder.h"

namespace quarn::platform {
namespace {

namespace fs = std::filesystem;

std::string read_all(Pipe pipe) {
    std::string out;
    char buffer[4096];
    for (;;) {
        auto n = pipe.read(buffer, sizeof buffer);
        if (!n || *n == 0) return out;
        out.append(buffer, *n);
    }
}

struct Output {
    std::string out;
    ExitStatus status;
};

Output run(const ProcessOptions& given) {
    ProcessOptions options = given;
    options.pipe_output = true;
    auto process = Process::spawn(options);
    EXPECT_TRUE(process) << (process ? "" : process.error());
    if (!process) return {};
    Pipe err = process->take_stderr();  // these children write nothing there
    Output result{read_all(process->take_stdout()), {}};
    auto status = process->wait();
    EXPECT_TRUE(status);
    if (status) result.status = *status;
    return result;
}

TEST(ProcessSpawn, TheChildHoldsOnlyTheThreeStandardDescriptors) {
    // Opened the way a library might: without close-on-exec.
    int file = ::open("/dev/null", O_RDONLY);
    int sockets[2] = {-1, -1};
    ASSERT_GE(file, 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);

    ProcessOptions options;
    options.program = "sh";
    options.arguments = {"-c", "ls /proc/$$/fd"};  // the shell's own descriptors, as it got them
    auto listed = run(options);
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

    fs::path before = fs::current_path();
    fs::current_path(temp.path());
    ProcessOptions options;
    options.program = fs::path("bin") / "tool";
    options.working_folder = temp.path() / "child";
    auto result = run(options);
    fs::current_path(before);
    EXPECT_EQ(result.out, "ours\n");
    EXPECT_EQ(result.status.code, 0);
}

}  // namespace
}  // namespace quarn::platform
