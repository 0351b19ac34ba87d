// Named mutexes: a second holder learns that the mutex exists, the last close or a holder's
// death ends it, and what the stand-in does not support is refused.
#include "ScopedEnv.h"
#include "StderrCapture.h"
#include "TestPhone.h"

#include <windows.h>

#include <QDir>
#include <QFileInfo>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// CreateMutexW's handle and the last error it left.
struct Created {
    // Both are needed: a mutex that exists already still gives a usable handle, and only the last
    // error tells the two outcomes apart.
    HANDLE handle;
    DWORD error;
};

Created create(LPCWSTR name) {
    // The marker is no real outcome, so a successful call must itself set ERROR_SUCCESS to pass.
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
    // Each call gives a handle of its own, so closing one leaves the other open.
    EXPECT_NE(second.handle, first.handle);

    const Created other = create(u"another mutex");
    EXPECT_EQ(other.error, static_cast<DWORD>(ERROR_SUCCESS)) << "names are apart";

    // The creator closes first. The mutex must live on through the second handle, not end with the
    // one that made it.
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
    // The names are chosen to collide under simple replacements: "a/b" becomes "a_b" if slashes
    // turn into underscores, and "a%2Fb" if they are percent-encoded without encoding the percent
    // sign too. The names "." and ".." are folders in every directory.
    const LPCWSTR names[] = {u"a/b", u"a_b", u"..", u".", u"a%2Fb", u"Größe\\x"};
    // All handles stay open through the loop, so two names that shared a file would show as
    // ERROR_ALREADY_EXISTS.
    std::vector<HANDLE> handles;
    for (LPCWSTR name : names) {
        const Created made = create(name);
        ASSERT_NE(made.handle, nullptr);
        EXPECT_EQ(made.error, static_cast<DWORD>(ERROR_SUCCESS));
        handles.push_back(made.handle);
    }
    for (HANDLE handle : handles)
        EXPECT_TRUE(CloseHandle(handle));
    // Counted after every handle is closed, so closing leaves the lock file in place. Six names
    // must give six files.
    EXPECT_EQ(QDir(phone.runtimeFolder() + "/lumenveil").entryList(QDir::Files).size(),
              qsizetype(std::size(names)))
        << "one lock file for each name, in the runtime folder";
    EXPECT_FALSE(QFileInfo::exists(phone.phoneFolder())) << "nothing in the phone's storage";
}

// A real phone's named mutex is no file in its storage: a phone whose folder cannot be written,
// or is no folder at all, still runs one copy. Two phones' mutexes of one name stay apart.
TEST_F(Mutexes, LiveOutsideThePhoneAndApartForEachPhone) {
    // The first folder is really a file, and the second would lie beneath that file, so neither
    // can be made or written to.
    TestPhone::writeAll(phone.root() + "/plain-file", "x");
    for (const QString &folder : {phone.root() + "/plain-file", phone.root() + "/plain-file/phone"}) {
        qputenv("LUMENVEIL_PHONE", folder.toUtf8());
        const Created first = create(u"_QUILLON_EXE_MUTEX_");
        ASSERT_NE(first.handle, nullptr) << folder.toStdString();
        EXPECT_EQ(first.error, static_cast<DWORD>(ERROR_SUCCESS)) << "each phone has its own";
        const Created second = create(u"_QUILLON_EXE_MUTEX_");
        EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << folder.toStdString();
        EXPECT_TRUE(CloseHandle(first.handle));
        EXPECT_TRUE(CloseHandle(second.handle));
    }
    EXPECT_EQ(TestPhone::readAll(phone.root() + "/plain-file"), QByteArray("x"));
    // 260 characters is the longest name allowed; RefusesWhatItDoesNotSupport tries 261.
    const std::u16string longest(260, u'm');
    const Created longName = create(longest.c_str());
    EXPECT_NE(longName.handle, nullptr) << "a name of MAX_PATH characters";
    EXPECT_TRUE(CloseHandle(longName.handle));
}

// Without a runtime folder the lock files go to a folder of the user's own in the temporary folder;
// a runtime folder that cannot hold them fails the call, saying why.
TEST_F(Mutexes, WithoutARuntimeFolderUseAPrivateTemporaryOne) {
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", QByteArray());
    ScopedEnv temporary("TMPDIR", phone.root().toUtf8());
    const Created made = create(u"m");
    ASSERT_NE(made.handle, nullptr);
    // The user's number is part of the folder's name, so user 1000 gets lumenveil-runtime-1000 and
    // users sharing a temporary folder stay apart.
    const QFileInfo folder(phone.root() + "/lumenveil-runtime-" + QString::number(::getuid()));
    EXPECT_TRUE(folder.isDir());
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
    EXPECT_TRUE(CloseHandle(made.handle));

    TestPhone::writeAll(phone.root() + "/not-a-folder", "x");
    // The runtime folder is now set but is a plain file. TMPDIR still names a usable folder, yet
    // the call must fail and not fall back to it.
    ScopedEnv blocked("XDG_RUNTIME_DIR", (phone.root() + "/not-a-folder").toUtf8());
    StderrCapture capture;
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"m"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    const std::string said = capture.finish();
    EXPECT_NE(said.find("not-a-folder"), std::string::npos) << said;
}

TEST_F(Mutexes, HeldByAnotherProcessUntilItIsKilled) {
    // The child reports through this pipe once it has tried to make the mutex; without it the
    // parent might get there first.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool made = CreateMutexW(nullptr, FALSE, u"_QUILLON_EXE_MUTEX_") != nullptr;
        const char byte = made ? '1' : '0';
        if (write(ready[1], &byte, 1) != 1)
            _exit(2);
        // Keeps the handle open until a signal comes. The child leaves through _exit, so it does
        // not run the parent's test cleanup.
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, '1');
    Created whileHeld = create(u"_QUILLON_EXE_MUTEX_");
    EXPECT_EQ(whileHeld.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The parent's own handle must go, so that the child is the last holder when it is killed.
    CloseHandle(whileHeld.handle);

    // SIGKILL cannot be caught, so the child gets no chance to close its handle or tidy up.
    kill(child, SIGKILL);
    // Waits until the child is really gone; before that its hold on the mutex might not have
    // ended.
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
    // One character more than the longest name allowed.
    const std::u16string tooLong(261, u'm');
    const Case cases[] = {
        {"owned", TRUE, u"m", ERROR_NOT_SUPPORTED},
        {"unnamed", FALSE, nullptr, ERROR_NOT_SUPPORTED},
        {"empty name", FALSE, u"", ERROR_INVALID_PARAMETER},
        {"name beyond MAX_PATH", FALSE, tooLong.c_str(), ERROR_FILENAME_EXCED_RANGE},
    };
    StderrCapture quiet;
    for (const Case &c : cases) {
        // Cleared for each case, so one case cannot pass on the error left by the one before.
        SetLastError(0);
        EXPECT_EQ(CreateMutexW(nullptr, c.owned, c.name), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST_F(Mutexes, CloseHandleRefusesWhatIsNoOpenHandle) {
    const Created made = create(u"m");
    EXPECT_TRUE(CloseHandle(made.handle));
    SetLastError(0);
    // The first close ended the handle, so its old value must be refused and not taken for an open
    // one.
    EXPECT_FALSE(CloseHandle(made.handle)) << "closed twice";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(nullptr));
}

} // namespace
