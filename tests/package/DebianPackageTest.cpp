// The Debian package as CPack makes it: its control fields, every file with its mode, the
// program's RUNPATH, the menu entry and its icons; then the package unpacked into a scratch root
// with dpkg -x, and the program run from there, through the command on the PATH.
#include "Preload.h"
#include "ProgramRun.h"
#include "QtPrinting.h"
#include "ReadOnlyFolder.h"
#include "TestPhone.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace Qt::StringLiterals;

// The one .deb that the test fixture made.
QString debianPackage() {
    const QStringList debs =
        QDir(QStringLiteral(LUMENVEIL_DEB_DIR)).entryList({u"lumenveil_*.deb"_s}, QDir::Files);
    return debs.size() == 1 ? QStringLiteral(LUMENVEIL_DEB_DIR "/") + debs.first() : QString();
}

class DebianPackageTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_deb.isEmpty()) << "no lumenveil_*.deb in " LUMENVEIL_DEB_DIR; }

    // The package unpacked into the scratch root, as dpkg would install it.
    void unpack() {
        const Outcome unpacked = runProgram(u"dpkg"_s, {u"-x"_s, m_deb, m_root.path()});
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.errors.toStdString();
    }
    QString installed(const QString &path) const { return m_root.path() + path; }

    // The program's environment: the test's phone and hive, a data folder of its own, no display.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"LD_LIBRARY_PATH"_s); // the program must find libRapi by itself
        env.insert(u"XDG_DATA_HOME"_s, m_root.filePath(u"home/data"_s));
        return env;
    }

    const QString m_deb = debianPackage();
    TestPhone m_phone;
    QTemporaryDir m_root;
};

TEST_F(DebianPackageTest, NamesItselfAndDependsOnDebiansQtLibraries) {
    const Outcome fields = runProgram(u"dpkg-deb"_s, {u"--field"_s, m_deb});
    ASSERT_EQ(fields.exitCode, 0) << fields.errors.toStdString();
    for (const char *field :
         {"Package: lumenveil\n", "Version: 1.0\n", "Section: utils\n", "Priority: optional\n"})
        EXPECT_TRUE(fields.output.contains(QLatin1String(field))) << field << " not in\n"
                                                                  << fields.output.toStdString();
    const QRegularExpression depends(u"^Depends: (.*)$"_s, QRegularExpression::MultilineOption);
    const QString dependencies = depends.match(fields.output).captured(1);
    // From dpkg-shlibdeps: each library the programs link, with the version they need.
    for (const char *library : {"libc6 (>=", "libqt6core6 (>=", "libqt6gui6 (>=", "libqt6widgets6 (>=",
                                "libqt6network6 (>=", "libstdc++6 (>="})
        EXPECT_TRUE(dependencies.contains(QLatin1String(library)))
            << library << " not in " << dependencies.toStdString();
    EXPECT_FALSE(dependencies.contains(u"rapi"_s, Qt::CaseInsensitive))
        << "libRapi ships in the package itself";
    EXPECT_TRUE(dependencies.startsWith(u"adduser, qt6-image-formats-plugins, libqt6svg6, "_s))
        << "the plugins that read WebP, TIFF and SVG: " << dependencies.toStdString();
    EXPECT_TRUE(fields.output.contains(u"\nRecommends: ppp, nftables\n"_s)) << fields.output.toStdString();
}

// dpkg keeps the files under /etc that an administrator may change, and the maintainer scripts
// are shell scripts that parse.
TEST_F(DebianPackageTest, KeepsItsSettingsAsConffilesWithScriptsThatParse) {
    const QString control = m_root.filePath(u"DEBIAN"_s);
    const Outcome extracted = runProgram(u"dpkg-deb"_s, {u"--control"_s, m_deb, control});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.errors.toStdString();
    EXPECT_EQ(TestPhone::readAll(control + u"/conffiles"_s),
              "/etc/default/lumenveil\n/etc/ppp/peers/lumenveil\n");
    for (const char *script : {"postinst", "prerm", "postrm"}) {
        const QString path = control + '/' + QLatin1String(script);
        EXPECT_TRUE(QFileInfo(path).isExecutable()) << script;
        const Outcome parsed = runProgram(u"sh"_s, {u"-n"_s, path});
        EXPECT_EQ(parsed.exitCode, 0) << script << ": " << parsed.errors.toStdString();
    }
}

// What the udev rule, the units and the peer file run is in the package, where they name it.
TEST_F(DebianPackageTest, UnpackedTheLinksFilesRunProgramsItHolds) {
    unpack();
    const QRegularExpression started(u"^(?:ExecStart=|connect |.*SYSTEMD_WANTS\\}\\+=\")([^\\s\"]+)"_s,
                                     QRegularExpression::MultilineOption);
    const std::map<QString, QString> expected = {
        {u"/usr/lib/systemd/system/lumenveil-phone@.service"_s, u"/usr/lib/lumenveil/lumenveil-phone"_s},
        {u"/usr/lib/systemd/system/lumenveil-link@.service"_s, u"/usr/lib/lumenveil/lumenveil-phone"_s},
        {u"/etc/ppp/peers/lumenveil"_s, u"/usr/lib/lumenveil/lumenveil-serial-step"_s},
        {u"/usr/lib/udev/rules.d/60-lumenveil-phone.rules"_s, u"lumenveil-phone@%k.service"_s},
    };
    for (const auto &[file, runs] : expected) {
        const QString text = QString::fromUtf8(TestPhone::readAll(installed(file)));
        EXPECT_EQ(started.match(text).captured(1), runs) << file.toStdString();
    }
    for (const char *program :
         {"/usr/lib/lumenveil/lumenveil-phone", "/usr/lib/lumenveil/lumenveil-serial-step"})
        EXPECT_TRUE(QFileInfo(installed(QLatin1String(program))).isExecutable()) << program;
}

// Every entry of the package: the program folder as it ships, the command, the menu entry, the
// icons, the phone link's system files, the connection manager's user service, Debian's files,
// and nothing else (no emulator, no tests).
TEST_F(DebianPackageTest, HoldsTheProgramFolderTheCommandTheMenuEntryTheIconsAndTheSamples) {
    std::map<QString, QString> expected = {
        {u"./usr/bin/lumenveil"_s, u"lrwxrwxrwx -> ../lib/lumenveil/LumenVeil"_s},
        {u"./usr/lib/lumenveil/LumenVeil"_s, u"-rwxr-xr-x"_s},
        {u"./usr/lib/lumenveil/libRapi.so"_s, u"-rw-r--r--"_s},
        {u"./usr/lib/lumenveil/" LUMENVEIL_PC_PIECES "/LumenVeil.cab"_s, u"-rw-r--r--"_s},
        {u"./usr/lib/lumenveil/" LUMENVEIL_PC_PIECES "/SPV edition/LumenVeilSPV.exe"_s, u"-rwxr-xr-x"_s},
        {u"./usr/lib/lumenveil/lumenveil-serial-step"_s, u"-rwxr-xr-x"_s},
        {u"./usr/lib/lumenveil/lumenveil-phone"_s, u"-rwxr-xr-x"_s},
        {u"./usr/lib/systemd/system/lumenveil-phone@.service"_s, u"-rw-r--r--"_s},
        {u"./usr/lib/systemd/system/lumenveil-link@.service"_s, u"-rw-r--r--"_s},
        {u"./usr/lib/udev/rules.d/60-lumenveil-phone.rules"_s, u"-rw-r--r--"_s},
        {u"./etc/ppp/peers/lumenveil"_s, u"-rw-r--r--"_s},
        {u"./etc/default/lumenveil"_s, u"-rw-r--r--"_s},
        {u"./usr/share/applications/lumenveil.desktop"_s, u"-rw-r--r--"_s},
        {u"./usr/share/doc/lumenveil/copyright"_s, u"-rw-r--r--"_s},
        {u"./usr/share/doc/lumenveil/changelog.gz"_s, u"-rw-r--r--"_s},
        {u"./usr/share/man/man1/lumenveil.1.gz"_s, u"-rw-r--r--"_s},
        {u"./usr/lib/systemd/user/lumenveil-link.service"_s, u"-rw-r--r--"_s},
    };
    for (const char *sample : {"Bars", "Dawn", "Dusk", "Night"})
        expected[QString("./usr/share/lumenveil/samples/%1.gif").arg(sample)] = u"-rw-r--r--"_s;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        expected[QString("./usr/share/icons/hicolor/%1x%1/apps/lumenveil.png").arg(size)] = u"-rw-r--r--"_s;
    // A handset's pieces, when the build had its toolchain.
    if (QStringLiteral(LUMENVEIL_CE_TOOLCHAIN) != QString()) {
        expected[u"./usr/lib/lumenveil/phone/arm/LumenVeil.cab"_s] = u"-rw-r--r--"_s;
        expected[u"./usr/lib/lumenveil/phone/arm/SPV edition/LumenVeilSPV.exe"_s] = u"-rwxr-xr-x"_s;
    }

    const Outcome listing = runProgram(u"dpkg-deb"_s, {u"--contents"_s, m_deb});
    ASSERT_EQ(listing.exitCode, 0) << listing.errors.toStdString();
    // "-rw-r--r-- root/root   1234 2026-12-22 07:31 ./usr/..." or "... ./a -> b" for a link.
    const QRegularExpression entry(u"^(\\S+) (\\S+) +\\d+ \\S+ \\S+ (.*)$"_s);
    std::map<QString, QString> files;
    for (const QString &line : listing.output.split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = entry.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        EXPECT_EQ(match.captured(2), u"root/root"_s) << line.toStdString();
        const QString mode = match.captured(1);
        if (mode.startsWith('d')) {
            EXPECT_EQ(mode, u"drwxr-xr-x"_s) << line.toStdString();
            continue;
        }
        QString path = match.captured(3);
        QString shown = mode;
        const qsizetype arrow = path.indexOf(u" -> "_s);
        if (arrow >= 0) {
            shown += path.mid(arrow);
            path.truncate(arrow);
        }
        files[path] = shown;
    }
    EXPECT_EQ(files, expected);
}

TEST_F(DebianPackageTest, UnpackedTheProgramOpensLibRapiBesideItselfAndIsStripped) {
    unpack();
    const QString program = installed(u"/usr/lib/lumenveil/LumenVeil"_s);
    const Outcome dynamic = runProgram(u"readelf"_s, {u"--dynamic"_s, program});
    ASSERT_EQ(dynamic.exitCode, 0) << dynamic.errors.toStdString();
    EXPECT_TRUE(dynamic.output.contains(u"(RUNPATH)            Library runpath: [$ORIGIN]"_s))
        << dynamic.output.toStdString();
    // The program opens libRapi itself, from its own folder: a command of the phone shows it does.
    const Outcome listed = runProgram(program, {u"screens"_s}, environment());
    EXPECT_EQ(listed.exitCode, 0) << listed.errors.toStdString();
    EXPECT_TRUE(listed.output.startsWith(u"startup1"_s)) << listed.output.toStdString();
    for (const QString &binary :
         {program, installed(u"/usr/lib/lumenveil/libRapi.so"_s),
          installed(u"/usr/lib/lumenveil/" LUMENVEIL_PC_PIECES "/SPV edition/LumenVeilSPV.exe"_s)}) {
        const Outcome sections = runProgram(u"readelf"_s, {u"--section-headers"_s, binary});
        EXPECT_FALSE(sections.output.contains(u".debug_info"_s))
            << binary.toStdString() << " is not stripped";
    }
}

// The library's interface is the link's calls alone, and the one by which the program names the
// phone: nothing of the code linked into it.
TEST_F(DebianPackageTest, UnpackedLibRapiExportsTheCeCallsAlone) {
    unpack();
    const Outcome symbols =
        runProgram(u"nm"_s, {u"--dynamic"_s, u"--defined-only"_s, u"--format=just-symbols"_s,
                             installed(u"/usr/lib/lumenveil/libRapi.so"_s)});
    ASSERT_EQ(symbols.exitCode, 0) << symbols.errors.toStdString();
    QStringList exported = symbols.output.split(u'\n', Qt::SkipEmptyParts);
    exported.sort();
    EXPECT_EQ(exported, QStringList({u"CeCloseHandle"_s,     u"CeCreateDirectory"_s,
                                     u"CeCreateFile"_s,      u"CeDeleteFile"_s,
                                     u"CeFindAllFiles"_s,    u"CeGetFileAttributes"_s,
                                     u"CeGetLastError"_s,    u"CeGetStoreInformation"_s,
                                     u"CeGetSystemInfo"_s,   u"CeGetVersionEx"_s,
                                     u"CeMoveFile"_s,        u"CeRapiFreeBuffer"_s,
                                     u"CeRapiGetError"_s,    u"CeRapiInit"_s,
                                     u"CeRapiUninit"_s,      u"CeReadFile"_s,
                                     u"CeRegCloseKey"_s,     u"CeRegOpenKeyEx"_s,
                                     u"CeRegQueryValueEx"_s, u"CeRegSetValueEx"_s,
                                     u"CeRemoveDirectory"_s, u"CeWriteFile"_s,
                                     u"RapiUsePhone"_s}))
        << symbols.output.toStdString();
}

// The manual page says what --help says, and what the help does not: make-screen's options, the
// phone's folder and where backups go.
TEST_F(DebianPackageTest, TheManualPageNamesMakeScreensOptionsThePhoneAndTheBackups) {
    unpack();
    const Outcome page = runProgram(u"zcat"_s, {installed(u"/usr/share/man/man1/lumenveil.1.gz"_s)});
    ASSERT_EQ(page.exitCode, 0) << page.errors.toStdString();
    for (const char *part : {"make\\-screen", "\\-\\-no\\-dither", "#RRGGBB", "LUMENVEIL_PHONE",
                             "~/.local/share/lumenveil/backups", "places.conf"})
        EXPECT_TRUE(page.output.contains(QLatin1String(part))) << part << " not in\n"
                                                               << page.output.toStdString();
}

// It opens pictures too: the file manager hands it the ones chosen, and offers it for them.
TEST_F(DebianPackageTest, TheMenuEntryIsValidAndNamesTheCommandAndTheIcon) {
    unpack();
    const QString entry = installed(u"/usr/share/applications/lumenveil.desktop"_s);
    const Outcome validated = runProgram(u"desktop-file-validate"_s, {entry});
    EXPECT_EQ(validated.exitCode, 0) << validated.output.toStdString();
    EXPECT_EQ(validated.output, QString()) << "no hints or warnings either";
    const QString text = QString::fromUtf8(TestPhone::readAll(entry));
    EXPECT_TRUE(text.contains(u"\nExec=lumenveil %F\n"_s)) << text.toStdString();
    for (const char *type :
         {"image/gif;", "image/jpeg;", "image/png;", "image/webp;", "image/tiff;", "image/svg+xml;"})
        EXPECT_TRUE(text.section(u"\nMimeType="_s, 1).section(u'\n', 0, 0).contains(QLatin1String(type)))
            << type << " not in\n"
            << text.toStdString();
    EXPECT_TRUE(text.contains(u"\nIcon=lumenveil\n"_s)) << text.toStdString();
    EXPECT_TRUE(QFileInfo(installed(u"/usr/bin/lumenveil"_s)).isExecutable());
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImageReader icon(installed(QString("/usr/share/icons/hicolor/%1x%1/apps/lumenveil.png").arg(size)));
        EXPECT_EQ(icon.format(), QByteArray("png")) << size;
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
    }
}

// Through the command on the PATH: the version, a send, and the setup package copied from the
// installed program folder.
TEST_F(DebianPackageTest, UnpackedTheCommandWorksOnThePhone) {
    unpack();
    const QString command = installed(u"/usr/bin/lumenveil"_s);
    const Outcome version = runProgram(command, {u"--version"_s}, environment());
    EXPECT_EQ(version.output, u"LumenVeil 1.0\n"_s) << version.errors.toStdString();

    const Outcome installedSetup = runProgram(command, {u"install"_s}, environment());
    EXPECT_EQ(installedSetup.exitCode, 0) << installedSetup.errors.toStdString();
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile(u"IPSM/Windows/Start Menu/Accessories/LumenVeil.cab"_s)),
              TestPhone::readAll(installed(u"/usr/lib/lumenveil/" LUMENVEIL_PC_PIECES "/LumenVeil.cab"_s)));

    const Outcome listed = runProgram(command, {u"screens"_s}, environment());
    EXPECT_EQ(listed.exitCode, 0) << listed.errors.toStdString();
    EXPECT_TRUE(listed.output.contains(u"startup1   \\IPSM\\Startup1.gif     not on the phone"_s))
        << listed.output.toStdString();
}

// The window opens offscreen from the unpacked package and quits (the preloaded QuitOnShow closes it).
TEST_F(DebianPackageTest, UnpackedTheWindowStartsAndQuits) {
    unpack();
    QProcessEnvironment env = environment();
    preloadByName(&env, QStringLiteral(LUMENVEIL_QUIT_ON_SHOW));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // Its first run answered: OK to both boxes, the package copied from the installed folder.
    const Outcome started = runProgram(installed(u"/usr/bin/lumenveil"_s), {}, env);
    EXPECT_EQ(started.exitCode, 0) << started.errors.toStdString();
    EXPECT_TRUE(started.errors.contains(u"QuitOnShow box: [Lumen Veil] Success! Run the cab"_s))
        << started.errors.toStdString();
}

// Installed where the user cannot write: the backup goes to the data folder and says so.
TEST_F(DebianPackageTest, UnpackedAndReadOnlyABackupGoesToTheDataFolder) {
    unpack();
    for (const char *screen : {"Startup1.gif", "Startup2.gif", "ShutDown1.gif", "ShutDown2.gif"})
        TestPhone::writeAll(m_phone.phoneFile(u"IPSM/"_s + QLatin1String(screen)), TestPhone::pattern(300));
    const ReadOnlyRun backup =
        runWithReadOnlyFolder(installed(u"/usr/lib/lumenveil"_s), installed(u"/usr/bin/lumenveil"_s),
                              {u"backup"_s, u"Sunday"_s}, environment());
    ASSERT_TRUE(backup.mounted) << backup.errors.toStdString();
    const QString place = m_root.filePath(u"home/data/lumenveil/backups"_s);
    EXPECT_TRUE(
        QString::fromUtf8(backup.errors).contains(u"so the backup is in \""_s + place + u"/Sunday\"."_s))
        << backup.errors.toStdString();
    EXPECT_EQ(TestPhone::readAll(place + u"/Sunday/Startup1.gif"_s), TestPhone::pattern(300));
    EXPECT_FALSE(QFileInfo::exists(installed(u"/usr/lib/lumenveil/Sunday"_s)));
}

} // namespace
