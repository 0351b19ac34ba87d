// The debug output and the breakpoint that stops only in an attached debugger.
#include "StderrCapture.h"

#include <windows.h>

#include <csignal>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(DebugOutput, FormatsItsConversionsToStandardError) {
    StderrCapture capture;
    NKDbgPrintfW(u"%s: DEBUGCHK failed in file %s at line %d \r\n", u"Unknown", u"/src/Größe.cpp", 42);
    NKDbgPrintfW(u"%d %u %x %% %q\n", -5, 7u, 255u);
    EXPECT_EQ(capture.finish(), "Unknown: DEBUGCHK failed in file /src/Größe.cpp at line 42 \r\n"
                                "-5 7 ff % %q\n");
}

// In a child of its own, so that a breakpoint that stops the process ends only the child.
TEST(DebugBreak, CarriesOnWithoutADebugger) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DebugBreak();
        _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7)
        << "went on after the breakpoint, status " << status;
}

TEST(DebugBreak, StopsInAnAttachedDebuggerAndGoesOnWhenResumed) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        DebugBreak();
        _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP) << status;
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP)
        << "stopped at the breakpoint, status " << status;
    ptrace(PTRACE_CONT, child, nullptr, nullptr); // resumed without the signal
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7)
        << "went on after the breakpoint, status " << status;
}

} // namespace
