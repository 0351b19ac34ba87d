// The phone program built for a handset, read as a Windows CE 3.0 loader reads it: an ARM PE for
// the Windows CE GUI subsystem 3.0, stripped, in plain ARMv4 code, importing only calls that a
// Smartphone 2002 has and the toolchain's own import libraries of its DLLs name.
#include "PeImage.h"
#include "ProgramRun.h"
#include "TestPhone.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#include <map>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

const QString kExe = QStringLiteral(LUMENVEIL_HANDSET_EXE);
const QString kToolchain = QStringLiteral(LUMENVEIL_CE_TOOLCHAIN);

// A call the program may import: the CE 3.0 calls it makes, the C runtime's few that COREDLL
// exports (the compiler's own for the heap and the texts), and SHSendBackToFocusWindow by
// ordinal, as w32api's import library maps it.
struct Vouched {
    const char *dll;
    const char *name;
    int ordinal; // 0: imported by name
};
constexpr Vouched kVouched[] = {
    {"COREDLL.DLL", "CloseHandle", 0},
    {"COREDLL.DLL", "CreateMutexW", 0},
    {"COREDLL.DLL", "DialogBoxIndirectParamW", 0},
    {"COREDLL.DLL", "EndDialog", 0},
    {"COREDLL.DLL", "FindResourceW", 0},
    {"COREDLL.DLL", "FindWindowW", 0},
    {"COREDLL.DLL", "GetDlgItem", 0},
    {"COREDLL.DLL", "GetDlgItemTextW", 0},
    {"COREDLL.DLL", "GetLastError", 0},
    {"COREDLL.DLL", "GetWindowTextLengthW", 0},
    {"COREDLL.DLL", "LoadResource", 0},
    {"COREDLL.DLL", "LoadStringW", 0},
    {"COREDLL.DLL", "MessageBoxW", 0},
    {"COREDLL.DLL", "NKDbgPrintfW", 0},
    {"COREDLL.DLL", "RegCloseKey", 0},
    {"COREDLL.DLL", "RegCreateKeyExW", 0},
    {"COREDLL.DLL", "RegDeleteValueW", 0},
    {"COREDLL.DLL", "RegQueryValueExW", 0},
    {"COREDLL.DLL", "RegSetValueExW", 0},
    {"COREDLL.DLL", "SendMessageW", 0},
    {"COREDLL.DLL", "SetDlgItemTextW", 0},
    {"COREDLL.DLL", "SetForegroundWindow", 0},
    {"COREDLL.DLL", "SetWindowTextW", 0},
    {"COREDLL.DLL", "free", 0},
    {"COREDLL.DLL", "malloc", 0},
    {"COREDLL.DLL", "memcpy", 0},
    {"COREDLL.DLL", "memset", 0},
    {"COREDLL.DLL", "wcscat", 0},
    {"COREDLL.DLL", "wcscpy", 0},
    {"COREDLL.DLL", "wcslen", 0},
    {"AYGSHELL.DLL", "SHCreateMenuBar", 0},
    {"AYGSHELL.DLL", "SHInitDialog", 0},
    {"AYGSHELL.DLL", "SHSendBackToFocusWindow", 97},
    {"COMMCTRL.DLL", "InitCommonControls", 0},
};

const Vouched *vouched(const std::string &dll, const std::string &import) {
    for (const Vouched &v : kVouched)
        if (dll == v.dll && import == (v.ordinal ? "#" + std::to_string(v.ordinal) : std::string(v.name)))
            return &v;
    return nullptr;
}

QString tool(const char *name) {
    return kToolchain + "/bin/arm-mingw32ce-" + QLatin1String(name);
}

// The toolchain's import library of `dll` ("COREDLL.DLL" is libcoredll.a).
QString importLibrary(const std::string &dll) {
    const QString base = QString::fromStdString(dll).toLower().chopped(4);
    return kToolchain + "/arm-mingw32ce/lib/lib" + base + ".a";
}

// What a tool of the toolchain prints for `arguments`, run once for each.
const QString &toolOutput(const char *name, const QStringList &arguments) {
    static std::map<QStringList, QString> said;
    auto found = said.find(arguments);
    if (found == said.end())
        found = said.emplace(arguments, runProgram(tool(name), arguments).output).first;
    return found->second;
}

// What the import library's member for `name` puts in the import lookup table: its ordinal with
// the ordinal flag, or an address of its hint and name. -1 when the library has no such member.
qint64 lookupEntry(const std::string &dll, const char *name) {
    const QString library = importLibrary(dll);
    const QString &symbols = toolOutput("nm", {u"-A"_s, u"-g"_s, library});
    const QRegularExpression member(QStringLiteral(":([^:]+):[0-9a-f]+ I __imp_%1$").arg(QLatin1String(name)),
                                    QRegularExpression::MultilineOption);
    const QRegularExpressionMatch found = member.match(symbols);
    if (!found.hasMatch())
        return -1;
    const QString &table = toolOutput("objdump", {u"-s"_s, u"-j"_s, u".idata$4"_s, library});
    const QRegularExpression entry("^" + QRegularExpression::escape(found.captured(1)) +
                                       ": .*?Contents of section \\.idata\\$4:\\s+0000 ([0-9a-f]{8})",
                                   QRegularExpression::MultilineOption |
                                       QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch bytes = entry.match(table);
    if (!bytes.hasMatch())
        return -1;
    return qint64(qFromLittleEndian<quint32>(QByteArray::fromHex(bytes.captured(1).toLatin1()).constData()));
}

class PhoneProgramImageTest : public testing::Test {
protected:
    void SetUp() override {
        if (kToolchain.isEmpty())
            GTEST_SKIP()
                << "The build found no Windows CE ARM toolchain (scripts/ce-toolchain makes one), so "
                   "the handset's phone program was not built.";
        QString error;
        ASSERT_TRUE(ReadPeImage(TestPhone::readAll(kExe), &m_image, &error))
            << kExe.toStdString() << ": " << error.toStdString();
    }
    PeImage m_image;
};

TEST_F(PhoneProgramImageTest, HeadersAreThoseOfACe3ArmProgram) {
    EXPECT_EQ(m_image.machine, 0x01c0) << "ARM";
    EXPECT_EQ(m_image.magic, 0x10b) << "PE32";
    EXPECT_EQ(m_image.subsystem, 9) << "Windows CE GUI";
    EXPECT_EQ(m_image.subsystemMajor, 3);
    EXPECT_EQ(m_image.subsystemMinor, 0);
    // Dynamic base and NX came after CE 3.0: its loader knows no DllCharacteristics.
    EXPECT_EQ(m_image.dllCharacteristics, 0);
    EXPECT_TRUE(m_image.characteristics & 0x0002) << "an executable image";
    EXPECT_FALSE(m_image.characteristics & 0x2000) << "no DLL";
    EXPECT_EQ(m_image.imageBase, 0x10000u);
    EXPECT_EQ(m_image.entryPoint % 4, 0u) << "an ARM entry point, not a Thumb one";
}

TEST_F(PhoneProgramImageTest, IsStripped) {
    EXPECT_EQ(m_image.symbolTable, 0u);
    EXPECT_EQ(m_image.symbolCount, 0u);
    EXPECT_EQ(m_image.debugDirectorySize, 0u);
    for (const PeSection &section : m_image.sections)
        EXPECT_TRUE(QByteArrayList({".text", ".data", ".rdata", ".bss", ".idata", ".rsrc", ".reloc"})
                        .contains(QByteArray::fromStdString(section.name)))
            << "section " << section.name;
    const auto rsrc = std::find_if(m_image.sections.begin(), m_image.sections.end(),
                                   [](const PeSection &s) { return s.name == ".rsrc"; });
    EXPECT_NE(rsrc, m_image.sections.end()) << "the resources are in";
}

// Every call imported is one the handset has, from a DLL it has, and one the toolchain's import
// library of that DLL names in the same way (by name, or by the same ordinal).
TEST_F(PhoneProgramImageTest, ImportsOnlyCallsTheHandsetHas) {
    EXPECT_EQ(m_image.imports.size(), 3u);
    for (const auto &[dll, names] : m_image.imports) {
        for (const std::string &import : names) {
            SCOPED_TRACE(dll + " " + import);
            const Vouched *call = vouched(dll, import);
            ASSERT_TRUE(call) << "a call the handset may lack";
            const qint64 entry = lookupEntry(dll, call->name);
            ASSERT_NE(entry, -1) << importLibrary(dll).toStdString() << " has no " << call->name;
            if (call->ordinal)
                EXPECT_EQ(entry, qint64(0x80000000u | unsigned(call->ordinal)));
            else
                EXPECT_FALSE(entry & 0x80000000u) << "imported by ordinal in the library, by name here";
        }
    }
}

// ARMv4 has neither Thumb nor the interworking branches that came with it (bx, blx).
TEST_F(PhoneProgramImageTest, CodeIsPlainArmV4) {
    const Outcome code = runProgram(tool("objdump"), {u"-d"_s, u"-j"_s, u".text"_s, kExe});
    ASSERT_EQ(code.exitCode, 0) << code.errors.toStdString();
    const QStringList lines = code.output.split(u'\n');
    qsizetype instructions = 0;
    for (const QString &line : lines) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() < 3)
            continue;
        ++instructions;
        EXPECT_FALSE(QRegularExpression("^(bx|blx)").match(fields[2].trimmed()).hasMatch())
            << line.toStdString();
    }
    EXPECT_GT(instructions, 100) << "the disassembly was read";
}

} // namespace
