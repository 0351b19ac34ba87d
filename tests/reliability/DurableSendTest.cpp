// A send through the command line is on the phone's disk when it says "Done!": strace watches the
// program, and the new file's bytes are synced before its handle closes, and the phone's folder
// after the old screen is removed and after the new one takes its place; the old screen, opened
// only to see that it can be replaced, is not synced.
#include "CaseNames.h"
#include "Fixtures.h"
#include "TestPhone.h"

#include <QProcess>
#include <QRegularExpression>

namespace {

struct DurableCase {
    const char *name;
    bool oldScreen; // a screen is there to be replaced
};

const DurableCase kDurableCases[] = {{"OverAnOldScreen", true}, {"OntoAnEmptySlot", false}};

class DurableSend : public ::testing::TestWithParam<DurableCase> {};

// The lines of `log` that match `pattern`, by their place in it.
std::vector<qsizetype> linesMatching(const QStringList &log, const QString &pattern) {
    const QRegularExpression expression(pattern);
    std::vector<qsizetype> found;
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (expression.match(log[i]).hasMatch())
            found.push_back(i);
    }
    return found;
}

bool anyBetween(const std::vector<qsizetype> &lines, qsizetype after, qsizetype before) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](qsizetype line) { return line > after && line < before; });
}

TEST_P(DurableSend, TheNewScreenAndTheFolderAreSyncedBeforeDone) {
    TestPhone phone;
    QTemporaryDir desktop;
    const QString picture = desktop.filePath("Picture.gif");
    TestPhone::writeAll(picture, fixture("small.gif"));
    const QString screen = phone.phoneFile("IPSM/Startup1.gif");
    QDir().mkpath(phone.phoneFile("IPSM"));
    if (GetParam().oldScreen)
        TestPhone::writeAll(screen, fixture("small.gif") + "old");
    const QString log = desktop.filePath("strace.log");

    QProcess process;
    // LeakSanitizer cannot run under ptrace: the sanitizer build's leak check stays off here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    process.setProcessEnvironment(env);
    process.start("strace", {"-f", "-y", "-qq", "-o", log, "-e",
                             "trace=fdatasync,fsync,close,unlink,unlinkat,rename,renameat,renameat2",
                             qEnvironmentVariable("LUMENVEIL_BUILD_DIR") + "/LumenVeil/LumenVeil", "send",
                             picture, "startup1"});
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(TestPhone::readAll(screen), fixture("small.gif"));

    const QStringList lines = QString::fromLocal8Bit(TestPhone::readAll(log)).split('\n');
    const QString folder = QRegularExpression::escape(QFileInfo(screen).canonicalPath());
    const QString own = folder + "/~[0-9a-f]+";
    const QString done = R"(\) += 0$)";
    const auto ownSynced = linesMatching(lines, R"(fdatasync\(\d+<)" + own + ">" + done);
    const auto ownClosed = linesMatching(lines, R"(close\(\d+<)" + own + ">" + done);
    const auto folderSynced = linesMatching(lines, R"(fsync\(\d+<)" + folder + ">" + done);
    const auto moved =
        linesMatching(lines, "rename.*\"" + own + "\", .*\"" + folder + "/Startup1.gif\".*" + done);
    ASSERT_EQ(ownClosed.size(), 1u) << lines.join('\n').toStdString();
    ASSERT_EQ(moved.size(), 1u) << lines.join('\n').toStdString();
    EXPECT_TRUE(anyBetween(ownSynced, -1, ownClosed[0])) << "the new file's bytes were not synced";
    EXPECT_TRUE(anyBetween(folderSynced, moved[0], lines.size()))
        << "the folder was not synced after the move";
    if (GetParam().oldScreen) {
        const auto removed = linesMatching(lines, "unlink.*\"" + folder + "/Startup1.gif\"" + done);
        ASSERT_EQ(removed.size(), 1u) << lines.join('\n').toStdString();
        EXPECT_TRUE(anyBetween(folderSynced, removed[0], moved[0]))
            << "the folder was not synced after the delete";
        EXPECT_TRUE(linesMatching(lines, R"(fdatasync\(\d+<)" + folder + "/Startup1.gif>").empty())
            << "the old screen, opened only to see that it can be replaced, was synced";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DurableSend, ::testing::ValuesIn(kDurableCases), CaseKey());

} // namespace
