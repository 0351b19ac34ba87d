// The program folder that ships: the setup package is a Microsoft cabinet that holds the phone
// program, and cmake --install lays out the same folder, whose program finds libRapi beside itself.
#include "CaseNames.h"
#include "CeSetup.h"
#include "TestPhone.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

// Both tests start from the LumenVeil folder under the directory that the environment variable
// LUMENVEIL_BUILD_DIR names, so the build must be done before they run. The first parses the
// cabinet's header with readCabinet, then unpacks the cabinet with the gcab tool and compares
// bytes, so layout and content are checked apart. The second installs into a temporary prefix,
// renames the folder and asks ldd where the libraries resolve. The helpers run and sameBytes
// return assertion results, so a failure carries the tool's output or the two sizes into the
// test's message.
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
    // Merged, so that both the failure text and the caller's output hold what the tool wrote to
    // standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The wait of two minutes also ends with false when the program could not start. A crash is
    // tested apart from the exit code, since the code means nothing after one.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return testing::AssertionFailure()
               << program.toStdString() << " " << arguments.join(' ').toStdString() << " failed (exit "
               << process.exitCode() << "):\n"
               << process.readAll().toStdString();
    // Filled on success only; after a failure the caller's array is as it was.
    if (output)
        *output = process.readAll();
    return testing::AssertionSuccess();
}

testing::AssertionResult sameBytes(const QString &got, const QString &expected) {
    const QByteArray a = TestPhone::readAll(got);
    const QByteArray b = TestPhone::readAll(expected);
    // Two empty arrays compare equal, so the emptiness test keeps a pair of empty results from
    // passing as a match.
    if (!a.isEmpty() && a == b)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << got.toStdString() << " (" << a.size() << " bytes) is not "
                                       << expected.toStdString() << " (" << b.size() << " bytes)";
}

// The cabinet's header and its file entries, read as the format lays them out (little-endian).
struct CabinetFile {
    // The unpacked size, which is why the test can compare it with the .exe itself.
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

// Returns false at the first field that does not fit, and may leave the cabinet partly filled
// then. Entries are appended, so the caller passes a fresh Cabinet.
bool readCabinet(const QByteArray &bytes, Cabinet *cab) {
    constexpr qsizetype kHeaderSize = 36;
    constexpr quint16 kReservePresent = 0x0004;
    if (bytes.size() < kHeaderSize || !bytes.startsWith("MSCF"))
        return false;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    cab->totalSize = qFromLittleEndian<quint32>(data + 8);
    // The header gives the offset of the first file entry, counted from the start of the cabinet;
    // the entries need not follow the header directly.
    qsizetype at = qFromLittleEndian<quint32>(data + 16);
    // The minor number comes first: version 1.3 is stored as the bytes 3, 1.
    cab->versionMinor = data[24];
    cab->versionMajor = data[25];
    cab->folders = qFromLittleEndian<quint16>(data + 26);
    const int files = qFromLittleEndian<quint16>(data + 28);
    if (qFromLittleEndian<quint16>(data + 30) & kReservePresent)
        return false; // gcab writes no reserved areas; the entries' offset would not change, but say so
    for (int i = 0; i < files; ++i) {
        constexpr qsizetype kEntrySize = 16;
        // An entry is 16 fixed bytes and then a name ending in zero, so at least one byte must
        // follow the fixed part.
        if (at + kEntrySize >= bytes.size())
            return false;
        const qsizetype nameEnd = bytes.indexOf('\0', at + kEntrySize);
        if (nameEnd < 0)
            return false;
        // With an entry at 44, the name starts at 60; "LumenVeil.exe" has 13 characters, so its
        // zero is at 73 and the next entry starts at 74.
        cab->files.push_back({qFromLittleEndian<quint32>(data + at),
                              bytes.mid(at + kEntrySize, nameEnd - at - kEntrySize).toStdString()});
        at = nameEnd + 1;
    }
    return true;
}

// The program folder's phone program for this PC is stripped as the Debian package strips the one
// it ships: a strip finds nothing more to take. Its debug information is kept beside it, out of
// what is sent.
TEST(ProgramFolderPhoneProgram, IsStrippedWithItsDebugInformationBeside) {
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
}

// Each processor's setup package, in the form a CE 3.0 handset's installer reads: the control file
// "LumenVei.000" first, then the phone program as member 1, "0LumenVe.001", compressed; the
// control file names the processor, the program's folder and name, and its Start menu shortcut.
struct PackageCase {
    const char *key;
    const char *pieces;  // below the program folder
    quint32 processor;   // dwProcessorType
    bool needsToolchain; // built only when the build has the handset's toolchain
};
const PackageCase kPackages[] = {
    {"ThisPc", LUMENVEIL_PC_PIECES, LUMENVEIL_PC_PROCESSOR_TYPE, false},
    {"Handset", "phone/arm", 2577, true},
};

class SetupPackage : public testing::TestWithParam<PackageCase> {};

TEST_P(SetupPackage, IsAWindowsCeSetupCabinetOfItsProcessorsPhoneProgram) {
    const PackageCase &c = GetParam();
    const QString folder = builtFolder() + "/" + QLatin1String(c.pieces);
    if (c.needsToolchain && !QFileInfo::exists(folder))
        GTEST_SKIP() << "The build found no Windows CE ARM toolchain, so it has no handset pieces.";
    const QString cabPath = folder + "/LumenVeil.cab";
    const QString program = folder + "/SPV edition/LumenVeilSPV.exe";
    const QByteArray bytes = TestPhone::readAll(cabPath);
    Cabinet cab;
    ASSERT_TRUE(readCabinet(bytes, &cab)) << cabPath.toStdString() << " is no cabinet";
    EXPECT_EQ(cab.totalSize, quint32(bytes.size()));
    EXPECT_EQ(cab.versionMajor, 1);
    EXPECT_EQ(cab.versionMinor, 3);
    EXPECT_EQ(cab.folders, 1);
    ASSERT_EQ(cab.files.size(), 2u);
    EXPECT_EQ(cab.files[0].name, "LumenVei.000");
    EXPECT_EQ(cab.files[1].name, "0LumenVe.001");
    EXPECT_EQ(cab.files[1].size, quint32(QFileInfo(program).size()));
    EXPECT_LT(bytes.size(), QFileInfo(program).size() + cab.files[0].size) << "the package is compressed";

    // cabextract lists the members in the same order, and gcab unpacks them.
    QByteArray listed;
    ASSERT_TRUE(run(u"cabextract"_s, {u"-l"_s, cabPath}, &listed));
    const qsizetype control = listed.indexOf("LumenVei.000");
    EXPECT_GE(control, 0) << listed.toStdString();
    EXPECT_GT(listed.indexOf("0LumenVe.001"), control) << listed.toStdString();
    QTemporaryDir out;
    ASSERT_TRUE(run(QStringLiteral(LUMENVEIL_GCAB), {u"--extract"_s, u"--directory"_s, out.path(), cabPath}));
    EXPECT_TRUE(sameBytes(out.filePath(u"0LumenVe.001"_s), program));

    // The control file's header, as the format lays it out: "MSCE", its length, the processor,
    // CE 3.0 at least and at most, one string table entry per text, one folder, one file, no
    // registry, one shortcut.
    const QByteArray header = TestPhone::readAll(out.filePath(u"LumenVei.000"_s));
    ASSERT_GE(header.size(), 100);
    const auto u16At = [&](int at) {
        return quint16(quint8(header.at(at)) | quint8(header.at(at + 1)) << 8);
    };
    const auto u32At = [&](int at) { return quint32(u16At(at)) | quint32(u16At(at + 2)) << 16; };
    EXPECT_TRUE(header.startsWith("MSCE"));
    EXPECT_EQ(u32At(0x08), quint32(header.size()));
    EXPECT_EQ(u32At(0x14), c.processor);
    EXPECT_EQ(std::vector<quint32>({u32At(0x18), u32At(0x1c), u32At(0x20), u32At(0x24)}),
              std::vector<quint32>({3, 0, 3, 0}));
    EXPECT_EQ(std::vector<quint16>({u16At(0x32), u16At(0x34), u16At(0x36), u16At(0x38), u16At(0x3a)}),
              std::vector<quint16>({1, 1, 0, 0, 1}))
        << "folders, files, registry hives, registry keys, shortcuts";
    EXPECT_EQ(header.mid(u16At(0x54), u16At(0x56)), QByteArray("LumenVeil", 10));

    // And all of it, read back.
    CeSetup::Setup setup;
    std::string error;
    ASSERT_TRUE(CeSetup::read(header.toStdString(), &setup, &error)) << error;
    EXPECT_EQ(setup.provider, "Lumen Veil");
    ASSERT_EQ(setup.files.size(), 1u);
    EXPECT_EQ(setup.files[0].member, 1);
    EXPECT_EQ(setup.files[0].folder, "%CE1%\\LumenVeil");
    EXPECT_EQ(setup.files[0].name, "LumenVeil.exe");
    ASSERT_EQ(setup.links.size(), 1u);
    EXPECT_EQ(setup.links[0].folder, "%CE17%");
    EXPECT_EQ(setup.links[0].name, "LumenVeil");
    EXPECT_EQ(setup.links[0].member, 1);
}
INSTANTIATE_TEST_SUITE_P(Package, SetupPackage, testing::ValuesIn(kPackages), CaseKey());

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
