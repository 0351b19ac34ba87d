// The program folder that ships: the setup package is a Microsoft cabinet that holds the phone
// program, and cmake --install lays out the same folder, whose program finds libRapi beside itself.
#include "TestPhone.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

QString builtFolder() {
    return qEnvironmentVariable("LUMENVEIL_BUILD_DIR") + "/LumenVeil";
}

// Runs a program to its end; its output, or a failure that says what it printed.
testing::AssertionResult run(const QString &program, const QStringList &arguments,
                             QByteArray *output = nullptr) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"LD_LIBRARY_PATH"_s); // the program must find its libraries by itself
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return testing::AssertionFailure()
               << program.toStdString() << " " << arguments.join(' ').toStdString() << " failed (exit "
               << process.exitCode() << "):\n"
               << process.readAll().toStdString();
    if (output)
        *output = process.readAll();
    return testing::AssertionSuccess();
}

testing::AssertionResult sameBytes(const QString &got, const QString &expected) {
    const QByteArray a = TestPhone::readAll(got);
    const QByteArray b = TestPhone::readAll(expected);
    if (!a.isEmpty() && a == b)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << got.toStdString() << " (" << a.size() << " bytes) is not "
                                       << expected.toStdString() << " (" << b.size() << " bytes)";
}

// The cabinet's header and its file entries, read as the format lays them out (little-endian).
struct CabinetFile {
    quint32 size;
    std::string name;
};
struct Cabinet {
    quint32 totalSize = 0;
    int versionMajor = 0;
    int versionMinor = 0;
    int folders = 0;
    std::vector<CabinetFile> files;
};

bool readCabinet(const QByteArray &bytes, Cabinet *cab) {
    constexpr qsizetype kHeaderSize = 36;
    constexpr quint16 kReservePresent = 0x0004;
    if (bytes.size() < kHeaderSize || !bytes.startsWith("MSCF"))
        return false;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    cab->totalSize = qFromLittleEndian<quint32>(data + 8);
    qsizetype at = qFromLittleEndian<quint32>(data + 16);
    cab->versionMinor = data[24];
    cab->versionMajor = data[25];
    cab->folders = qFromLittleEndian<quint16>(data + 26);
    const int files = qFromLittleEndian<quint16>(data + 28);
    if (qFromLittleEndian<quint16>(data + 30) & kReservePresent)
        return false; // gcab writes no reserved areas; the entries' offset would not change, but say so
    for (int i = 0; i < files; ++i) {
        constexpr qsizetype kEntrySize = 16;
        if (at + kEntrySize >= bytes.size())
            return false;
        const qsizetype nameEnd = bytes.indexOf('\0', at + kEntrySize);
        if (nameEnd < 0)
            return false;
        cab->files.push_back({qFromLittleEndian<quint32>(data + at),
                              bytes.mid(at + kEntrySize, nameEnd - at - kEntrySize).toStdString()});
        at = nameEnd + 1;
    }
    return true;
}

// The phone program in it, and the one the program folder copies to a phone, are stripped as the
// Debian package strips the one it ships: a strip finds nothing more to take. Its debug information
// is kept beside it, out of what is sent.
TEST(SetupPackage, IsACabinetHoldingThePhoneProgramUnderItsPhoneNameStripped) {
    const QString cabPath = builtFolder() + "/" LUMENVEIL_PC_PIECES "/LumenVeil.cab";
    const QString built = builtFolder() + "/" LUMENVEIL_PC_PIECES "/SPV edition/LumenVeilSPV.exe";
    QTemporaryDir stripped;
    const QString program = stripped.filePath(u"LumenVeilSPV.exe"_s);
    ASSERT_TRUE(QFile::copy(built, program));
    ASSERT_TRUE(run(QStringLiteral(LUMENVEIL_STRIP), {program}));
    EXPECT_EQ(QFileInfo(program).size(), QFileInfo(built).size())
        << "the build's phone program is not stripped";
    EXPECT_GT(QFileInfo(builtFolder() + "/" LUMENVEIL_PC_PIECES "/SPV edition/.debug/LumenVeilSPV.exe.debug")
                  .size(),
              QFileInfo(built).size());
    const QByteArray bytes = TestPhone::readAll(cabPath);
    Cabinet cab;
    ASSERT_TRUE(readCabinet(bytes, &cab)) << cabPath.toStdString() << " is no cabinet";
    EXPECT_EQ(cab.totalSize, quint32(bytes.size()));
    EXPECT_EQ(cab.versionMajor, 1);
    EXPECT_EQ(cab.versionMinor, 3);
    EXPECT_EQ(cab.folders, 1);
    ASSERT_EQ(cab.files.size(), 1u);
    EXPECT_EQ(cab.files[0].name, "LumenVeil.exe");
    EXPECT_EQ(cab.files[0].size, quint32(QFileInfo(program).size()));
    EXPECT_LT(bytes.size(), QFileInfo(program).size()) << "the package is compressed";

    QTemporaryDir out;
    ASSERT_TRUE(run(QStringLiteral(LUMENVEIL_GCAB), {u"--extract"_s, u"--directory"_s, out.path(), cabPath}));
    EXPECT_TRUE(sameBytes(out.filePath(u"LumenVeil.exe"_s), program));
    EXPECT_TRUE(sameBytes(out.filePath(u"LumenVeil.exe"_s), built));
}

TEST(Install, LaysOutTheProgramFolderWhoseProgramOpensLibRapiBesideItself) {
    QTemporaryDir prefix;
    ASSERT_TRUE(
        run(QStringLiteral(LUMENVEIL_CMAKE),
            {u"--install"_s, qEnvironmentVariable("LUMENVEIL_BUILD_DIR"), u"--prefix"_s, prefix.path()}));
    // Moved elsewhere after installing, the folder still works: the program looks beside itself.
    const QString folder = prefix.filePath(u"moved"_s);
    ASSERT_TRUE(QDir().rename(prefix.filePath(u"lib/lumenveil"_s), folder));

    for (const char *program : {"LumenVeil", LUMENVEIL_PC_PIECES "/SPV edition/LumenVeilSPV.exe"}) {
        const QFileInfo info(folder + "/" + QLatin1String(program));
        EXPECT_TRUE(info.isFile() && info.isExecutable()) << program << " is not installed as a program";
    }
    EXPECT_TRUE(sameBytes(folder + "/" LUMENVEIL_PC_PIECES "/LumenVeil.cab",
                          builtFolder() + "/" LUMENVEIL_PC_PIECES "/LumenVeil.cab"));
    EXPECT_TRUE(QFileInfo(folder + "/libRapi.so").isFile()) << "libRapi.so is not installed";

    // The program opens libRapi itself, from its own folder: a command of the phone shows it does.
    const TestPhone phone;
    QByteArray listed;
    ASSERT_TRUE(run(folder + "/LumenVeil", {u"screens"_s}, &listed));
    EXPECT_TRUE(listed.startsWith("startup1")) << listed.toStdString();
}

} // namespace
