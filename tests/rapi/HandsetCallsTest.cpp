// The emulated phone's RAPI port answering the calls PC tools send beside libRapi's, as a
// Smartphone 2002 handset answers them, through a small PC-side client of the test's own: the
// registry's four roots and its key counts and deletion, programs started and packages installed
// by CeCreateProcess, shortcuts, the clock, and the calls of databases and configuration.
#include "CaseNames.h"
#include "LoopbackConnect.h"
#include "PacketSocket.h"
#include "PhoneDevice.h"
#include "RapiCodec.h"
#include "RapiServer.h"
#include "TestPhone.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

using namespace RapiWire;
using namespace std::chrono_literals;

constexpr uint32_t kClassesRoot = 0x80000000u;
constexpr uint32_t kCurrentUser = 0x80000001u;
constexpr uint32_t kLocalMachine = 0x80000002u;

std::string word(uint32_t value) {
    std::string bytes;
    putU32(&bytes, value);
    return bytes;
}

std::u16string utf16Of(const std::string &bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text.substr(0, text.find(u'\0'));
}

class Handset : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_server = RapiServer::start("127.0.0.1", 0, std::nullopt, &error);
        ASSERT_TRUE(m_server) << error;
        m_fd = connectTo(m_server->port());
        // One round trip, so that the phone has made its folders before the test puts files there.
        ask(Call::GetFileAttributes, {{"name", text(u"\\")}});
    }
    void TearDown() override { ::close(m_fd); }

    // One call, its request made by name, and its reply as a PC reads it.
    Reply ask(Call which, NamedFields values) {
        const CallLayout &layout = layoutOf(which);
        const Fields request = named(layout.request, values);
        std::string body;
        EXPECT_EQ(writePacket(m_fd, writeRequest(layout, request), 5s), PacketResult::Ok);
        EXPECT_EQ(readPacket(m_fd, &body, 5s), PacketResult::Ok) << layout.name;
        Reply reply = readReply(layout, request, body);
        EXPECT_EQ(reply.status, ReplyStatus::Ok) << layout.name;
        return reply;
    }

    // A key opened or made below `parent`; 0 when it cannot be (the test fails then).
    uint32_t openKey(uint32_t parent, std::u16string_view subKey, bool create = false) {
        const Reply reply = ask(create ? Call::RegCreateKeyEx : Call::RegOpenKeyEx,
                                {{"key", u32(parent)}, {"subkey", text(subKey)}});
        EXPECT_EQ(reply["result"].number, 0u)
            << QString::fromStdU16String(std::u16string(subKey)).toStdString();
        return reply["result"].number == 0 ? reply["new key"].number : 0;
    }

    // Every subkey's name, index after index until ERROR_NO_MORE_ITEMS, as a PC enumerates them.
    std::vector<std::u16string> subKeysOf(uint32_t key) {
        std::vector<std::u16string> names;
        for (uint32_t index = 0; index < 100; ++index) {
            const Reply each = ask(Call::RegEnumKeyEx, {{"key", u32(key)},
                                                        {"index", u32(index)},
                                                        {"name", outSize(520)},
                                                        {"name chars", blob(word(260))}});
            if (each["result"].number == ERROR_NO_MORE_ITEMS)
                break;
            EXPECT_EQ(each["result"].number, 0u) << index;
            if (each["result"].number != 0)
                break;
            names.push_back(utf16Of(each["name"].bytes));
        }
        return names;
    }

    Reply start(std::u16string_view application, std::u16string_view commandLine) {
        return ask(Call::CreateProcess, {{"application", text(application)},
                                         {"command line", text(commandLine)},
                                         {"process information", outSize(16)}});
    }

    TestPhone phone;
    std::unique_ptr<RapiServer> m_server;
    int m_fd = -1;
};

// HKEY_LOCAL_MACHINE's root lists its keys, and HKEY_CURRENT_USER and HKEY_CLASSES_ROOT are roots
// of their own: a key made in one is in no other.
TEST_F(Handset, ServesTheRegistrysRoots) {
    TestPhone::writeAll(phone.phoneHive(), "Windows Registry Editor Version 5.00\r\n\r\n"
                                           "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Splash Screen]\r\n"
                                           "[HKEY_LOCAL_MACHINE\\Security]\r\n");
    EXPECT_EQ(subKeysOf(kLocalMachine), std::vector<std::u16string>({u"Security", u"Software"}));
    EXPECT_EQ(subKeysOf(kCurrentUser), std::vector<std::u16string>());
    const Reply missing = ask(Call::RegOpenKeyEx, {{"key", u32(kClassesRoot)}, {"subkey", text(u".cab")}});
    EXPECT_EQ(missing["result"].number, DWORD(ERROR_FILE_NOT_FOUND))
        << "a root that is there, without the key";
    openKey(kCurrentUser, u"ControlPanel\\Sounds", true);
    openKey(kClassesRoot, u".cab", true);
    EXPECT_EQ(subKeysOf(kCurrentUser), std::vector<std::u16string>({u"ControlPanel"}));
    EXPECT_EQ(subKeysOf(kClassesRoot), std::vector<std::u16string>({u".cab"}));
    EXPECT_EQ(subKeysOf(kLocalMachine), std::vector<std::u16string>({u"Security", u"Software"}));
    EXPECT_EQ(ask(Call::RegCloseKey, {{"key", u32(kCurrentUser)}})["result"].number, 0u);
}

// A PC sizes its buffers by CeRegQueryInfoKey before it lists a key.
TEST_F(Handset, CountsWhatAKeyHolds) {
    TestPhone::writeAll(phone.phoneHive(),
                        "Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Splash Screen]\r\n"
                        "\"MSBitmap\"=\"\\\\IPSM\\\\Startup1.gif\"\r\n"
                        "\"MSShutdownTimeout\"=dword:00003a98\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Splash Screen\\Below]\r\n");
    const uint32_t key = openKey(kLocalMachine, u"Software\\Microsoft\\Splash Screen");
    const Reply info = ask(Call::RegQueryInfoKey, {{"key", u32(key)},
                                                   {"class", outSize(32)},
                                                   {"class chars", blob(word(16))},
                                                   {"subkeys", outSize(4)},
                                                   {"longest subkey name", outSize(4)},
                                                   {"values", outSize(4)},
                                                   {"longest value name", outSize(4)},
                                                   {"longest value data", outSize(4)},
                                                   {"last write time", outSize(8)}});
    ASSERT_EQ(info["result"].number, 0u);
    for (const auto &[name, value] :
         {std::pair{"subkeys", 1u},
          {"longest subkey name", 5u}, // "Below"
          {"values", 2u},
          {"longest value name", 17u},              // "MSShutdownTimeout"
          {"longest value data", uint32_t(19 * 2)}, // "\IPSM\Startup1.gif" and NUL
          {"class chars", 0u}})
        EXPECT_EQ(info[name].bytes, word(value)) << name;
    EXPECT_FALSE(info["longest class"].present) << "not asked for";
    EXPECT_EQ(info["class"].bytes, std::string(2, '\0'));
    const Reply gone = ask(Call::RegQueryInfoKey, {{"key", u32(0x4242)}, {"subkeys", outSize(4)}});
    EXPECT_EQ(gone["result"].number, DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(gone["subkeys"].present);
}

// A key goes with the keys below it, as on Windows CE; its siblings stay.
TEST_F(Handset, DeletesAKeyAndTheKeysBelowIt) {
    TestPhone::writeAll(phone.phoneHive(), "Windows Registry Editor Version 5.00\r\n\r\n"
                                           "[HKEY_LOCAL_MACHINE\\Software\\Apps\\Old\\Deeper]\r\n"
                                           "\"A\"=dword:00000001\r\n\r\n"
                                           "[HKEY_LOCAL_MACHINE\\Software\\Apps\\Kept]\r\n");
    const uint32_t apps = openKey(kLocalMachine, u"Software\\Apps");
    EXPECT_EQ(ask(Call::RegDeleteKey, {{"key", u32(apps)}, {"subkey", text(u"Old")}})["result"].number, 0u);
    EXPECT_EQ(subKeysOf(apps), std::vector<std::u16string>({u"Kept"}));
    EXPECT_FALSE(phone.phoneHiveText().contains("Deeper"));
    EXPECT_EQ(ask(Call::RegDeleteKey, {{"key", u32(apps)}, {"subkey", text(u"Old")}})["result"].number,
              DWORD(ERROR_FILE_NOT_FOUND));
}

// A PC installs a setup package as every PC tool does: it copies the cabinet to the phone and
// starts wceload.exe on it. The program is then registered under HKLM\Security\AppInstall, where
// a PC lists it, and unload.exe removes it again: its folder, its shortcut and its key.
TEST_F(Handset, InstallsAPackageAPcStartsWceloadOnAndRemovesIt) {
    const QString cab = QStringLiteral("IPSM/Windows/Start Menu/Accessories/LumenVeil.cab");
    ASSERT_TRUE(QFile::copy(QStringLiteral(SETUP_PACKAGE), phone.phoneFile(cab)));
    const Reply started =
        start(u"wceload.exe", u"/noaskdest \"\\IPSM\\Windows\\Start Menu\\Accessories\\LumenVeil.cab\"");
    ASSERT_EQ(started["result"].number, 1u) << started["last error"].number;
    EXPECT_EQ(started["process information"].bytes.size(), 16u);
    EXPECT_TRUE(QFileInfo(phone.phoneFile("Program Files/LumenVeil/LumenVeil.exe")).isFile());
    EXPECT_TRUE(QFileInfo(phone.phoneFile("IPSM/Windows/Start Menu/LumenVeil.lnk")).isFile());

    const uint32_t appInstall = openKey(kLocalMachine, u"Security\\AppInstall");
    EXPECT_EQ(subKeysOf(appInstall), std::vector<std::u16string>({u"LumenVeil"}));
    const uint32_t program = openKey(appInstall, u"LumenVeil");
    const Reply folder = ask(Call::RegQueryValueEx, {{"key", u32(program)},
                                                     {"value name", text(u"InstallDir")},
                                                     {"data", outSize(520)},
                                                     {"data size", blob(word(520))}});
    ASSERT_EQ(folder["result"].number, 0u);
    EXPECT_EQ(utf16Of(folder["data"].bytes), u"\\Program Files\\LumenVeil");

    const Reply removed = start(u"\\Windows\\unload.exe", u"LumenVeil");
    EXPECT_EQ(removed["result"].number, 1u) << removed["last error"].number;
    EXPECT_FALSE(QFileInfo::exists(phone.phoneFile("Program Files/LumenVeil")));
    EXPECT_FALSE(QFileInfo::exists(phone.phoneFile("IPSM/Windows/Start Menu/LumenVeil.lnk")));
    EXPECT_EQ(subKeysOf(appInstall), std::vector<std::u16string>());
    EXPECT_TRUE(QFileInfo(phone.phoneFile(cab)).isFile()) << "the package itself stays";
    const Reply again = start(u"unload.exe", u"LumenVeil");
    EXPECT_EQ(again["result"].number, 0u);
    EXPECT_EQ(again["last error"].number, DWORD(ERROR_FILE_NOT_FOUND));
}

// A package's key that names another folder than its own in "\Program Files" (a PC may write any
// value there) removes nothing.
TEST_F(Handset, RemovesNothingOfAPackageWhoseKeyNamesAnotherFolder) {
    TestPhone::writeAll(phone.phoneFile("IPSM/Startup1.gif"), "screen");
    for (const char *folder : {"\\\\IPSM", "\\\\Program Files", "\\\\Program Files\\\\..\\\\IPSM"}) {
        TestPhone::writeAll(phone.phoneHive(),
                            QByteArray("Windows Registry Editor Version 5.00\r\n\r\n"
                                       "[HKEY_LOCAL_MACHINE\\Security\\AppInstall\\Evil]\r\n"
                                       "\"InstallDir\"=\"") +
                                folder + "\"\r\n");
        const Reply removed = start(u"unload.exe", u"Evil");
        EXPECT_EQ(removed["result"].number, 0u) << folder;
        EXPECT_EQ(removed["last error"].number, DWORD(ERROR_ACCESS_DENIED)) << folder;
        EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Startup1.gif")), QByteArray("screen")) << folder;
        EXPECT_TRUE(phone.phoneHiveText().contains("AppInstall\\Evil")) << folder;
    }
}

// What a handset says of a program it cannot start: the file is not there, or it is no program of
// the phone's. A damaged package installs nothing and registers nothing.
struct StartFailure {
    const char *key;
    std::u16string application;
    std::u16string commandLine;
    DWORD error;
};

class HandsetStartFailure : public Handset, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(HandsetStartFailure, FailsWithTheErrorAHandsetGives) {
    TestPhone::writeAll(phone.phoneFile("IPSM/notes.txt"), "notes");
    TestPhone::writeAll(phone.phoneFile("IPSM/broken.cab"), "no cabinet");
    const Reply reply = start(GetParam().application, GetParam().commandLine);
    EXPECT_EQ(reply["result"].number, 0u);
    EXPECT_EQ(reply["last error"].number, GetParam().error);
    EXPECT_FALSE(reply["process information"].present);
    EXPECT_FALSE(QFileInfo::exists(phone.phoneFile("Program Files/broken")));
    EXPECT_FALSE(phone.phoneHiveText().contains("AppInstall"));
}

const StartFailure kStartFailures[] = {
    {"missing_program", u"\\IPSM\\none.exe", u"", ERROR_FILE_NOT_FOUND},
    {"program_in_a_missing_folder", u"\\Nowhere\\none.exe", u"", ERROR_PATH_NOT_FOUND},
    {"a_file_that_is_no_program", u"\\IPSM\\notes.txt", u"", ERROR_BAD_EXE_FORMAT},
    {"missing_package", u"wceload.exe", u"\"\\IPSM\\none.cab\"", ERROR_FILE_NOT_FOUND},
    {"damaged_package", u"wceload.exe", u"\\IPSM\\broken.cab", ERROR_BAD_FORMAT},
    {"program_first_in_the_command_line", u"", u"wceload.exe \"\\IPSM\\broken.cab\"", ERROR_BAD_FORMAT},
};

INSTANTIATE_TEST_SUITE_P(Cases, HandsetStartFailure, ::testing::ValuesIn(kStartFailures), CaseKey());

// A shortcut is a .lnk in the phone's folder that the Start menu starts its target from.
TEST_F(Handset, MakesAShortcutInThePhonesFolder) {
    const NamedFields made = {{"shortcut", text(u"\\IPSM\\Windows\\Start Menu\\Notes.lnk")},
                              {"target", text(u"\\IPSM\\notes.exe")}};
    const Reply first = ask(Call::SHCreateShortcut, made);
    EXPECT_EQ(first["result"].number, 1u) << first["last error"].number;
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Windows/Start Menu/Notes.lnk")),
              QByteArray("17#\"\\IPSM\\notes.exe\""));
    const Reply second = ask(Call::SHCreateShortcut, made);
    EXPECT_EQ(second["result"].number, 0u);
    EXPECT_EQ(second["last error"].number, DWORD(ERROR_ALREADY_EXISTS));
    const Reply nowhere = ask(Call::SHCreateShortcut, {{"shortcut", text(u"\\Nowhere\\a.lnk")},
                                                       {"target", text(u"\\IPSM\\notes.exe")}});
    EXPECT_EQ(nowhere["last error"].number, DWORD(ERROR_PATH_NOT_FOUND));
}

// The PC's time becomes the phone's own clock; the host's stays as it is.
TEST_F(Handset, KeepsTheClockAPcSetsAsItsOwn) {
    const uint64_t dayAhead = PhoneDevice::clock() + 864000000000ull;
    const Reply set = ask(Call::SyncTimeToPc, {{"time low", u32(uint32_t(dayAhead))},
                                               {"time high", u32(uint32_t(dayAhead >> 32))},
                                               {"second word", u32(10000)}});
    EXPECT_EQ(set["last error"].number, 0u);
    const int64_t off = int64_t(PhoneDevice::clock() - dayAhead);
    EXPECT_GE(off, 0);
    EXPECT_LT(off, 600000000) << "within a minute of what was set";
    EXPECT_TRUE(QFileInfo(phone.phoneFolder() + "/clock").isFile());
}

// A phone whose store holds files only: no databases, no configuration service providers, and
// no program of a PC's left running.
TEST_F(Handset, AnswersAsAPhoneWithoutDatabasesOrConfiguration) {
    EXPECT_EQ(ask(Call::FindAllDatabases, {{"flags", u32(1)}})["count"].number, 0u);
    const Reply first = ask(Call::FindFirstDatabase, {{"database type", u32(0)}});
    EXPECT_EQ(first["last error"].number, 0u);
    const Reply next = ask(Call::FindNextDatabase, {{"handle", first["handle"]}});
    EXPECT_EQ(next["object id"].number, 0u);
    EXPECT_EQ(next["last error"].number, DWORD(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(ask(Call::FindNextDatabase, {{"handle", u32(0x1234)}})["last error"].number,
              DWORD(ERROR_INVALID_HANDLE));
    const Reply opened = ask(Call::OpenDatabase, {{"name", text(u"Contacts Database")}});
    EXPECT_EQ(opened["handle"].number, 0xFFFFFFFFu);
    EXPECT_EQ(opened["last error"].number, DWORD(ERROR_FILE_NOT_FOUND));
    const Reply config =
        ask(Call::ProcessConfig, {{"configuration", text(u"<wap-provisioningdoc/>")}, {"flags", u32(1)}});
    EXPECT_EQ(config["HRESULT"].number, uint32_t(kENotImpl));
    EXPECT_FALSE(config["reply"].present);
    const Reply killed = ask(Call::KillAllApps, {});
    EXPECT_EQ(killed["result"].number, 1u);
}

} // namespace
