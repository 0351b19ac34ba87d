// Named mutexes: a second holder learns that the mutex exists, the last close or a holder's
// death ends it, and what the stand-in does not support is refused.
#include "StderrCapture.h"
#include "TestPhone.h"

#include <windows.h>

#include <QDir>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// CreateMutexW's handle and the last error it left.
struct Created {
    HANDLE handle;
    DWORD error;
};

Created create(LPCWSTR name) {
    SetLastError(0xdeadbeef);
    HANDLE handle = CreateMutexW(nullptr, FALSE, name);
    return {handle, GetLastError()};
}

class Mutexes : public testing::Test {
protected:
    TestPhone phone;
};

TEST_F(Mutexes, ExistsWhileAnyHandleIsOpen) {
    const Created first = create(u"_QUILLON_EXE_MUTEX_");
    ASSERT_NE(first.handle, nullptr);
    EXPECT_EQ(first.error, static_cast<DWORD>(ERROR_SUCCESS));
    const Created second = create(u"_QUILLON_EXE_MUTEX_");
    ASSERT_NE(second.handle, nullptr);
    EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_NE(second.handle, first.handle);

    const Created other = create(u"another mutex");
    EXPECT_EQ(other.error, static_cast<DWORD>(ERROR_SUCCESS)) << "names are apart";

    EXPECT_TRUE(CloseHandle(first.handle));
    const Created third = create(u"_QUILLON_EXE_MUTEX_");
    EXPECT_EQ(third.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "the second handle still holds it";
    EXPECT_TRUE(CloseHandle(second.handle));
    EXPECT_TRUE(CloseHandle(third.handle));
    const Created fourth = create(u"_QUILLON_EXE_MUTEX_");
    EXPECT_EQ(fourth.error, static_cast<DWORD>(ERROR_SUCCESS)) << "all handles closed";
    EXPECT_TRUE(CloseHandle(fourth.handle));
    EXPECT_TRUE(CloseHandle(other.handle));
}

TEST_F(Mutexes, NamesThatAreNoFileNamesStayApart) {
    const LPCWSTR names[] = {u"a/b", u"a_b", u"..", u".", u"a%2Fb", u"Größe\\x"};
    std::vector<HANDLE> handles;
    for (LPCWSTR name : names) {
        const Created made = create(name);
        ASSERT_NE(made.handle, nullptr);
        EXPECT_EQ(made.error, static_cast<DWORD>(ERROR_SUCCESS));
        handles.push_back(made.handle);
    }
    for (HANDLE handle : handles)
        EXPECT_TRUE(CloseHandle(handle));
    EXPECT_TRUE(QDir(phone.phoneFolder()).exists("mutex")) << "the lock files live in the phone folder";
}

TEST_F(Mutexes, HeldByAnotherProcessUntilItIsKilled) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool made = CreateMutexW(nullptr, FALSE, u"_QUILLON_EXE_MUTEX_") != nullptr;
        const char byte = made ? '1' : '0';
        if (write(ready[1], &byte, 1) != 1)
            _exit(2);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, '1');
    Created whileHeld = create(u"_QUILLON_EXE_MUTEX_");
    EXPECT_EQ(whileHeld.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(whileHeld.handle);

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    Created afterDeath = create(u"_QUILLON_EXE_MUTEX_");
    EXPECT_EQ(afterDeath.error, static_cast<DWORD>(ERROR_SUCCESS))
        << "the killed holder's lock file stops nobody";
    CloseHandle(afterDeath.handle);
}

TEST_F(Mutexes, RefusesWhatItDoesNotSupport) {
    struct Case {
        const char *what;
        BOOL owned;
        LPCWSTR name;
        DWORD error;
    };
    const std::u16string tooLong(261, u'm');
    const Case cases[] = {
        {"owned", TRUE, u"m", ERROR_NOT_SUPPORTED},
        {"unnamed", FALSE, nullptr, ERROR_NOT_SUPPORTED},
        {"empty name", FALSE, u"", ERROR_INVALID_PARAMETER},
        {"name beyond MAX_PATH", FALSE, tooLong.c_str(), ERROR_FILENAME_EXCED_RANGE},
    };
    StderrCapture quiet;
    for (const Case &c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateMutexW(nullptr, c.owned, c.name), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    TestPhone::writeAll(phone.root() + "/plain-file", "x");
    qputenv("LUMENVEIL_PHONE", (phone.root() + "/plain-file/phone").toUtf8());
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"m"), nullptr) << "a phone folder that cannot be made";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Mutexes, CloseHandleRefusesWhatIsNoOpenHandle) {
    const Created made = create(u"m");
    EXPECT_TRUE(CloseHandle(made.handle));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(made.handle)) << "closed twice";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(nullptr));
}

} // namespace
