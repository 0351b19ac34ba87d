// A phone file's handle syncs the file as it closes when it made, emptied or wrote the file, and not
// when it only looked: strace watches a program that opens one file for writing and closes it.
#include "CaseNames.h"
#include "TestPhone.h"

#include <rapi.h>

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

struct CloseCase {
    const char *name;
    DWORD disposition;
    bool there; // a file of that name is there first
    bool synced;
};

const CloseCase kCloses[] = {
    {"opened_only", OPEN_EXISTING, true, false},
    {"opened_always_over_a_file", OPEN_ALWAYS, true, false},
    {"made_by_open_always", OPEN_ALWAYS, false, true},
    {"made_new", CREATE_NEW, false, true},
    {"emptied_by_create_always", CREATE_ALWAYS, true, true},
    {"emptied_by_truncate_existing", TRUNCATE_EXISTING, true, true},
};

class DurableClose : public testing::TestWithParam<CloseCase> {};

TEST_P(DurableClose, SyncsTheFileOnlyWhenTheHandleChangedIt) {
    const CloseCase &c = GetParam();
    TestPhone phone;
    const QString file = phone.phoneFile("IPSM/a.gif");
    QDir().mkpath(phone.phoneFile("IPSM"));
    if (c.there)
        TestPhone::writeAll(file, "old");
    const QString log = phone.root() + "/strace.log";
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LeakSanitizer cannot run under ptrace.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    process.setProcessEnvironment(env);
    process.start("strace", {"-f", "-y", "-qq", "-o", log, "-e", "trace=fdatasync,fsync", LUMENVEIL_OPEN_ONCE,
                             "\\IPSM\\a.gif", QString::number(c.disposition)});
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(TestPhone::readAll(file), QByteArray(c.there && !c.synced ? "old" : ""));

    const QString lines = QString::fromLocal8Bit(TestPhone::readAll(log));
    const QRegularExpression sync(R"(f(data)?sync\(\d+<)" +
                                  QRegularExpression::escape(QFileInfo(file).canonicalFilePath()) + ">");
    EXPECT_EQ(sync.match(lines).hasMatch(), c.synced) << lines.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, DurableClose, testing::ValuesIn(kCloses), CaseKey());

} // namespace
