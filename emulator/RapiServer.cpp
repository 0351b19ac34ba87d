#include "RapiServer.h"

#include "PacketSocket.h"
#include "PhoneDevice.h"
#include "FolderPhone.h"
#include "LoopbackPeer.h"
#include "PhonePrograms.h"
#include "RapiCodec.h"
#include "StoreSpace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace RapiWire;

constexpr uint32_t kVersionSize = kVersionInfoSize;
// A password blob longer than this is not a phone's password (the phone's box holds far less).
constexpr uint16_t kLongestBlob = 512;
// The largest request over the packet limit that the phone reads past to answer it with an
// error; a larger one is a broken PC, and the connection is closed.
constexpr uint32_t kLargestSkipped = 4 * 1024 * 1024;
// How long the phone stops taking connections when it has no file handle left for one.
constexpr std::chrono::milliseconds kRestWhenOutOfHandles(1000);

// An output the PC asked for, when its buffer holds it.
Field optionalData(const Field &asked, std::string bytes) {
    return asked.present && asked.number >= bytes.size() ? blob(bytes) : null();
}

// The DWORD an in-out field carries (the size of the PC's buffer); false for none.
bool dwordIn(const Field &field, DWORD *value) {
    return field.present && Cursor(field.bytes).u32(value);
}

DWORD roomOf(const Field &field) {
    DWORD room = 0;
    return dwordIn(field, &room) ? room : 0;
}

std::string versionBytes(const PhoneVersion &version) {
    std::string bytes;
    for (uint32_t word : {kVersionSize, version.major, version.minor, version.build, version.platformId})
        putU32(&bytes, word);
    bytes.resize(kVersionSize, '\0'); // an empty CSD version
    return bytes;
}

// SYSTEM_INFO of a phone of `processor`: 4 KB pages, one processor, as PhoneSystemInfo says.
std::string systemInfoBytes(const PhoneProcessor &processor) {
    PhoneSystemInfo info;
    info.architecture = processor.architecture;
    info.processorType = processor.type;
    std::string bytes;
    for (uint32_t word : {uint32_t(info.architecture), info.pageSize, info.minimumAddress,
                          info.maximumAddress, info.activeProcessors, info.processors, info.processorType,
                          info.allocationGranularity, uint32_t(info.level | info.revision << 16)})
        putU32(&bytes, word);
    return bytes;
}

// SYSTEM_POWER_STATUS_EX: on its charger, the main and backup batteries high and full, times unknown.
std::string powerStatusBytes() {
    std::string bytes = {char(1), char(1), char(100), char(0)};
    putU32(&bytes, 0xFFFFFFFFu);
    putU32(&bytes, 0xFFFFFFFFu);
    bytes += {char(0), char(1), char(100), char(0)};
    putU32(&bytes, 0xFFFFFFFFu);
    putU32(&bytes, 0xFFFFFFFFu);
    return bytes;
}

// A name as an enumeration gives it: its characters and NUL.
std::string nameBytes(const std::u16string &name) {
    std::string bytes;
    putChars(&bytes, name);
    return bytes + std::string(2, '\0');
}

struct Session {
    FolderPhone phone;
    const std::optional<RapiServer::Lock> &lock;
    const PhoneProcessor &processor;
    int stop;                         // the server's eventfd: readable once it stops
    std::set<uint32_t> databaseFinds; // the database listings begun, each found empty
    uint32_t processes = 0;           // the programs a PC has started
    RapiServerShell shell;
};

// The handles of the processes and threads a PC starts, apart from the files' and keys'.
constexpr uint32_t kFirstProcess = 0x50000000u;

// A database listing's handles, apart from the files' and keys' of the phone.
constexpr uint32_t kFirstDatabaseFind = 0xDB000001u;

// Holds a verdict back for `wait`; false when the server stops meanwhile.
bool holdVerdict(int stop, std::chrono::milliseconds wait) {
    pollfd entry{stop, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + wait;
    for (auto left = wait; left.count() > 0;
         left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())) {
        const int ready = ::poll(&entry, 1, int(left.count()));
        if (ready > 0)
            return false;
        if (ready == 0)
            return true;
    }
    return true;
}

// One call's answer: the reply's fields, made by name.
using Handler = Fields (*)(Session &, const Request &);

// A path field as a handset reads the paths of a PC's tools.
std::u16string pathIn(const Request &in, std::string_view name) {
    return PhoneDevice::cePath(in[name].text);
}

Fields reply(const Request &in, NamedFields values) {
    return named(in.call->reply, values);
}

// A reply of the last error and the call's result, which the caller has already made.
Fields result(Session &session, const Request &in, uint32_t value) {
    return reply(in, {{"last error", u32(session.phone.lastError())}, {"result", u32(value)}});
}

Fields createFile(Session &s, const Request &in) {
    const uint32_t handle =
        s.phone.createFile(pathIn(in, "name"), in["access"].number, in["share"].number, in["creation"].number,
                           in["flags and attributes"].number, in["template"].number);
    return reply(in, {{"last error", u32(s.phone.lastError())}, {"handle", u32(handle)}});
}

Fields readFile(Session &s, const Request &in) {
    // A read is answered with at most what fits in one reply.
    const Field &asked = in["buffer"];
    std::string buffer(asked.present ? std::min(asked.number, kLargestChunk) : 0, '\0');
    DWORD done = 0;
    const bool ok = s.phone.readFile(in["handle"].number, buffer.data(), DWORD(buffer.size()), &done);
    buffer.resize(done);
    return reply(
        in, {{"last error", u32(s.phone.lastError())}, {"result", u32(ok)}, {"bytes read", blob(buffer)}});
}

Fields writeFile(Session &s, const Request &in) {
    const std::string &data = in["data"].bytes;
    DWORD done = 0;
    const bool ok = s.phone.writeFile(in["handle"].number, data.data(), DWORD(data.size()), &done);
    return reply(
        in, {{"last error", u32(s.phone.lastError())}, {"result", u32(ok)}, {"bytes written", u32(done)}});
}

Fields closeHandle(Session &s, const Request &in) {
    return result(s, in, s.phone.closeHandle(in["handle"].number));
}

// A CeSetFilePointer high part of 0 is taken for none (a signed 32-bit distance), as PCs send 0
// when their caller passed none (docs/protocol.md); any other is the high half of the distance.
Fields setFilePointer(Session &s, const Request &in) {
    LONG high = LONG(in["distance high"].number);
    const DWORD low = s.phone.setFilePointer(in["handle"].number, LONG(in["distance"].number),
                                             high ? &high : nullptr, in["method"].number);
    return reply(in, {{"last error", u32(s.phone.lastError())}, {"new position", u32(low)}});
}

Fields setEndOfFile(Session &s, const Request &in) {
    return result(s, in, s.phone.setEndOfFile(in["handle"].number));
}

Fields getFileSize(Session &s, const Request &in) {
    DWORD high = 0;
    const DWORD low = s.phone.getFileSize(in["handle"].number, &high);
    return reply(in, {{"last error", u32(s.phone.lastError())},
                      {"size low", u32(low)},
                      {"size high", optionalData(in["size high"], dwordBytes(high))}});
}

Fields deleteFile(Session &s, const Request &in) {
    return result(s, in, s.phone.deleteFile(pathIn(in, "name")));
}

Fields moveFile(Session &s, const Request &in) {
    return result(s, in, s.phone.moveFile(pathIn(in, "old name"), pathIn(in, "new name")));
}

Fields copyFile(Session &s, const Request &in) {
    return result(
        s, in, s.phone.copyFile(pathIn(in, "old name"), pathIn(in, "new name"), in["fail if exists"].number));
}

Fields createDirectory(Session &s, const Request &in) {
    return result(s, in, s.phone.createDirectory(pathIn(in, "path")));
}

Fields removeDirectory(Session &s, const Request &in) {
    return result(s, in, s.phone.removeDirectory(pathIn(in, "path")));
}

Fields getFileAttributes(Session &s, const Request &in) {
    const DWORD attributes = s.phone.getFileAttributes(pathIn(in, "name"));
    return reply(in, {{"last error", u32(s.phone.lastError())}, {"attributes", u32(attributes)}});
}

Fields setFileAttributes(Session &s, const Request &in) {
    return result(s, in, s.phone.setFileAttributes(pathIn(in, "name"), in["attributes"].number));
}

// The first find's reply carries a handle, the next's a BOOL, both named by `answer`.
Fields findReply(Session &s, const Request &in, std::string_view answer, uint32_t value, bool found,
                 const FindData &data) {
    return reply(in, {{"last error", u32(s.phone.lastError())},
                      {answer, u32(value)},
                      {"find data", blob(found ? findDataBytes(data) : std::string())}});
}

Fields findFirstFile(Session &s, const Request &in) {
    FindData found;
    const uint32_t handle = s.phone.findFirstFile(pathIn(in, "pattern"), &found);
    return findReply(s, in, "handle", handle, handle != 0xFFFFFFFFu, found);
}

Fields findNextFile(Session &s, const Request &in) {
    FindData found;
    const bool ok = s.phone.findNextFile(in["handle"].number, &found);
    return findReply(s, in, "result", ok, ok, found);
}

Fields findClose(Session &s, const Request &in) {
    return result(s, in, s.phone.findClose(in["handle"].number));
}

Fields findAllFiles(Session &s, const Request &in) {
    std::vector<FindData> found;
    s.phone.findAllFiles(pathIn(in, "path"), in["flags"].number, &found);
    return reply(in, {{"entries", entries(std::move(found))}});
}

Fields specialFolderPath(Session &s, const Request &in) {
    std::u16string path;
    DWORD error = ERROR_SUCCESS;
    if (!s.phone.getSpecialFolderPath(in["CSIDL"].number, &path))
        error = s.phone.lastError();
    else if (path.size() + 1 > in["buffer size"].number) // no room for it in the PC's buffer
        error = ERROR_INSUFFICIENT_BUFFER;
    return reply(in, {{"last error", u32(error)}, {"path", text(error ? std::u16string() : path)}});
}

Fields getVersion(Session &s, const Request &in) {
    PhoneVersion version;
    const bool ok = s.phone.getVersion(&version);
    return reply(in, {{"last error", u32(s.phone.lastError())},
                      {"result", u32(ok)},
                      {"version", blob(versionBytes(version))}});
}

Fields storeInformation(Session &s, const Request &in) {
    PhoneStore store;
    const bool ok = s.phone.getStoreInformation(&store);
    const Field &asked = in["store information"];
    return reply(
        in, {{"last error", u32(s.phone.lastError())},
             {"result", u32(ok)},
             {"store information",
              ok ? optionalData(asked, dwordBytes(store.storeSize) + dwordBytes(store.freeSize)) : null()}});
}

Fields systemInfo(Session &s, const Request &in) {
    return reply(in, {{"last error", u32(ERROR_SUCCESS)},
                      {"system info", optionalData(in["system info"], systemInfoBytes(s.processor))}});
}

Fields powerStatus(Session &, const Request &in) {
    return reply(in, {{"last error", u32(ERROR_SUCCESS)},
                      {"result", u32(TRUE)},
                      {"power status", optionalData(in["power status"], powerStatusBytes())}});
}

// 4 KB pages: the store's, and 16 MB of program memory.
Fields memoryDivision(Session &, const Request &in) {
    return reply(in, {{"last error", u32(ERROR_SUCCESS)},
                      {"result", u32(TRUE)},
                      {"storage pages",
                       optionalData(in["storage pages"], dwordBytes(uint32_t(StoreSpace::size() / 4096)))},
                      {"RAM pages", optionalData(in["RAM pages"], dwordBytes(4096))},
                      {"page size", optionalData(in["page size"], dwordBytes(4096))}});
}

Fields checkPassword(Session &s, const Request &in) {
    const PinGuard::Verdict verdict =
        s.lock ? s.lock->pin->judge(in["password"].text) : PinGuard::Verdict{true};
    const bool right = verdict.right && holdVerdict(s.stop, verdict.wait);
    return reply(in, {{"last error", u32(right ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_INVALID_PASSWORD))},
                      {"result", u32(right)}});
}

Fields regOpenKey(Session &s, const Request &in) {
    uint32_t key = 0;
    const LONG status = s.phone.regOpenKey(in["key"].number, in["subkey"].text, &key);
    return reply(
        in,
        {{"last error", u32(s.phone.lastError())}, {"result", u32(DWORD(status))}, {"new key", u32(key)}});
}

Fields regCreateKey(Session &s, const Request &in) {
    uint32_t key = 0;
    DWORD disposition = 0;
    const LONG status = s.phone.regCreateKey(in["key"].number, in["subkey"].text, &key, &disposition);
    return reply(in, {{"last error", u32(s.phone.lastError())},
                      {"result", u32(DWORD(status))},
                      {"new key", u32(key)},
                      {"disposition", u32(disposition)}});
}

Fields regCloseKey(Session &s, const Request &in) {
    return result(s, in, DWORD(s.phone.regCloseKey(in["key"].number)));
}

Fields regDeleteValue(Session &s, const Request &in) {
    return result(s, in, DWORD(s.phone.regDeleteValue(in["key"].number, in["value name"].text)));
}

Fields regQueryValue(Session &s, const Request &in) {
    const Field &data = in["data"];
    const Field &sizeField = in["data size"];
    DWORD type = 0;
    DWORD size = 0;
    const bool wantSize = dwordIn(sizeField, &size);
    std::string buffer(data.present ? std::min(data.number, kLargestChunk) : 0, '\0');
    if (data.present)
        size = std::min(size, DWORD(buffer.size()));
    const LONG status = s.phone.regQueryValue(
        in["key"].number, in["value name"].text, in["type"].present ? &type : nullptr,
        data.present ? reinterpret_cast<BYTE *>(buffer.data()) : nullptr, wantSize ? &size : nullptr);
    buffer.resize(std::min<size_t>(buffer.size(), size));
    return reply(in, {{"last error", u32(s.phone.lastError())},
                      {"result", u32(DWORD(status))},
                      {"type", optionalData(in["type"], dwordBytes(type))},
                      {"data", optionalData(data, buffer)},
                      {"data size", wantSize ? blob(dwordBytes(size)) : null()}});
}

Fields regSetValue(Session &s, const Request &in) {
    const std::string &bytes = in["data"].bytes;
    const DWORD size = in["data size"].number;
    const LONG status = size > bytes.size()
                            ? LONG(ERROR_INVALID_PARAMETER)
                            : s.phone.regSetValue(in["key"].number, in["value name"].text, in["type"].number,
                                                  reinterpret_cast<const BYTE *>(bytes.data()), size);
    return result(s, in, DWORD(status));
}

// An enumeration's name: its characters and NUL when the PC's buffer (counted in characters by
// `chars`) holds them, and its length without the NUL.
Fields regEnumKey(Session &s, const Request &in) {
    std::u16string name;
    LONG status = s.phone.regEnumKey(in["key"].number, in["index"].number, &name);
    if (status == ERROR_SUCCESS && name.size() + 1 > roomOf(in["name chars"]))
        status = ERROR_MORE_DATA;
    return reply(in,
                 {{"last error", u32(DWORD(status))},
                  {"result", u32(DWORD(status))},
                  {"name", optionalData(in["name"], nameBytes(name))},
                  {"name chars", in["name chars"].present ? blob(dwordBytes(uint32_t(name.size()))) : null()},
                  {"class", optionalData(in["class"], nameBytes(u""))}, // no class
                  {"class chars", in["class chars"].present ? blob(dwordBytes(0)) : null()},
                  {"last write time", optionalData(in["last write time"], std::string(8, '\0'))}});
}

Fields regEnumValue(Session &s, const Request &in) {
    std::u16string name;
    DWORD type = 0;
    std::string value;
    LONG status = s.phone.regEnumValue(in["key"].number, in["index"].number, &name, &type, &value);
    DWORD room = 0;
    const bool sized = dwordIn(in["data size"], &room);
    if (status == ERROR_SUCCESS &&
        (name.size() + 1 > roomOf(in["name chars"]) || (in["data"].present && value.size() > room)))
        status = ERROR_MORE_DATA;
    return reply(in,
                 {{"last error", u32(DWORD(status))},
                  {"result", u32(DWORD(status))},
                  {"name", optionalData(in["name"], nameBytes(name))},
                  {"name chars", in["name chars"].present ? blob(dwordBytes(uint32_t(name.size()))) : null()},
                  {"type", optionalData(in["type"], dwordBytes(type))},
                  {"data", optionalData(in["data"], value)},
                  {"data size", sized ? blob(dwordBytes(uint32_t(value.size()))) : null()}});
}

Fields regDeleteKey(Session &s, const Request &in) {
    return result(s, in, DWORD(s.phone.regDeleteKey(in["key"].number, in["subkey"].text)));
}

// A key's counts, each where the PC asked for it; a key keeps no class, security or time.
Fields regQueryInfoKey(Session &s, const Request &in) {
    PhoneKeyInfo info;
    const LONG status = s.phone.regQueryInfoKey(in["key"].number, &info);
    const auto word = [&](const char *name, DWORD value) {
        return std::pair<std::string_view, Field>(name, optionalData(in[name], dwordBytes(value)));
    };
    return reply(in, {{"last error", u32(s.phone.lastError())},
                      {"result", u32(DWORD(status))},
                      {"class", optionalData(in["class"], nameBytes(u""))},
                      word("class chars", 0),
                      word("subkeys", info.subKeys),
                      word("longest subkey name", info.longestSubKey),
                      word("longest class", 0),
                      word("values", info.values),
                      word("longest value name", info.longestValueName),
                      word("longest value data", info.largestValue),
                      word("security descriptor size", 0),
                      {"last write time", optionalData(in["last write time"], std::string(8, '\0'))}});
}

// The PC's time becomes the phone's: the emulated phone keeps a clock of its own beside the host's.
Fields syncTimeToPc(Session &s, const Request &in) {
    s.phone.setSystemTime(uint64_t(in["time high"].number) << 32 | in["time low"].number);
    return reply(in, {{"last error", u32(s.phone.lastError())}});
}

// A PC starts a program as the phone's shell would (PhonePrograms): a package installed, one
// removed, or the phone's answer for what it cannot run. The process information is the phone's
// own numbering; the program's work is done by the time the reply goes.
Fields createProcess(Session &s, const Request &in) {
    QString said;
    PhonePrograms::StartProgram startProgram;
    if (s.shell.startProgram)
        startProgram = [&s](const QString &program) { s.shell.startProgram(program.toStdU16String()); };
    const DWORD error = PhonePrograms::start(QString::fromStdU16String(in["application"].text),
                                             QString::fromStdU16String(in["command line"].text), s.processor,
                                             &said, startProgram);
    if (!said.isEmpty())
        std::fprintf(stderr, "Emulated phone: %s\n", qPrintable(said));
    std::string information;
    if (error == ERROR_SUCCESS) {
        const uint32_t process = ++s.processes;
        for (uint32_t word : {kFirstProcess + 2 * process, kFirstProcess + 2 * process + 1, process, process})
            putU32(&information, word);
    }
    return reply(in,
                 {{"last error", u32(error)},
                  {"result", u32(error == ERROR_SUCCESS)},
                  {"process information",
                   error == ERROR_SUCCESS ? optionalData(in["process information"], information) : null()}});
}

Fields shortcut(Session &, const Request &in) {
    const DWORD error = PhonePrograms::createShortcut(QString::fromStdU16String(in["shortcut"].text),
                                                      QString::fromStdU16String(in["target"].text));
    return reply(in, {{"last error", u32(error)}, {"result", u32(error == ERROR_SUCCESS)}});
}

// The programs the phone's shell started end, as a handset's do; a package installed or removed
// is done with by the time its call is answered.
Fields killAllApps(Session &s, const Request &in) {
    if (s.shell.endPrograms)
        s.shell.endPrograms();
    return reply(in, {{"last error", u32(ERROR_SUCCESS)}, {"result", u32(TRUE)}});
}

// The emulated phone has no configuration service providers: every document is answered with
// E_NOTIMPL in the call's HRESULT and no document back.
Fields processConfig(Session &, const Request &in) {
    return reply(in, {{"HRESULT", u32(uint32_t(kENotImpl))}});
}

// The emulated phone's object store holds files only, no databases (contacts, calendar): a
// listing finds none, a find ends at once, an open finds nothing.
Fields findAllDatabases(Session &, const Request &in) {
    return reply(in, {{"count", u32(0)}});
}

Fields findFirstDatabase(Session &s, const Request &in) {
    const uint32_t handle = s.databaseFinds.empty() ? kFirstDatabaseFind : *s.databaseFinds.rbegin() + 1;
    s.databaseFinds.insert(handle);
    return reply(in, {{"last error", u32(ERROR_SUCCESS)}, {"handle", u32(handle)}});
}

Fields findNextDatabase(Session &s, const Request &in) {
    const bool known = s.databaseFinds.count(in["handle"].number) == 1;
    return reply(in, {{"last error", u32(known ? DWORD(ERROR_NO_MORE_ITEMS) : DWORD(ERROR_INVALID_HANDLE))},
                      {"object id", u32(0)}});
}

Fields openDatabase(Session &, const Request &in) {
    return reply(in, {{"last error", u32(ERROR_FILE_NOT_FOUND)}, {"handle", u32(0xFFFFFFFFu)}});
}

// The phone's answer to each call of the codec's table, in the table's order.
constexpr std::pair<Call, Handler> kHandlers[] = {
    {Call::CreateFile, createFile},
    {Call::ReadFile, readFile},
    {Call::WriteFile, writeFile},
    {Call::CloseHandle, closeHandle},
    {Call::SetFilePointer, setFilePointer},
    {Call::SetEndOfFile, setEndOfFile},
    {Call::GetFileSize, getFileSize},
    {Call::DeleteFile, deleteFile},
    {Call::MoveFile, moveFile},
    {Call::CopyFile, copyFile},
    {Call::CreateDirectory, createDirectory},
    {Call::RemoveDirectory, removeDirectory},
    {Call::GetFileAttributes, getFileAttributes},
    {Call::SetFileAttributes, setFileAttributes},
    {Call::FindFirstFile, findFirstFile},
    {Call::FindNextFile, findNextFile},
    {Call::FindClose, findClose},
    {Call::FindAllFiles, findAllFiles},
    {Call::GetSpecialFolderPath, specialFolderPath},
    {Call::GetVersionEx, getVersion},
    {Call::GetStoreInformation, storeInformation},
    {Call::GetSystemInfo, systemInfo},
    {Call::GetSystemPowerStatusEx, powerStatus},
    {Call::GetSystemMemoryDivision, memoryDivision},
    {Call::CheckPassword, checkPassword},
    {Call::RegOpenKeyEx, regOpenKey},
    {Call::RegCreateKeyEx, regCreateKey},
    {Call::RegCloseKey, regCloseKey},
    {Call::RegDeleteKey, regDeleteKey},
    {Call::RegQueryInfoKey, regQueryInfoKey},
    {Call::CreateProcess, createProcess},
    {Call::SHCreateShortcut, shortcut},
    {Call::SyncTimeToPc, syncTimeToPc},
    {Call::KillAllApps, killAllApps},
    {Call::ProcessConfig, processConfig},
    {Call::FindAllDatabases, findAllDatabases},
    {Call::FindFirstDatabase, findFirstDatabase},
    {Call::FindNextDatabase, findNextDatabase},
    {Call::OpenDatabase, openDatabase},
    {Call::RegDeleteValue, regDeleteValue},
    {Call::RegQueryValueEx, regQueryValue},
    {Call::RegSetValueEx, regSetValue},
    {Call::RegEnumKeyEx, regEnumKey},
    {Call::RegEnumValue, regEnumValue},
};

Handler handlerOf(Call call) {
    for (const auto &[each, handler] : kHandlers) {
        if (each == call)
            return handler;
    }
    return nullptr;
}

// The reply packet's body to one request packet; empty for a request that breaks the protocol,
// which ends the connection.
std::string replyTo(Session &session, std::string_view body) {
    const Request request = readRequest(body);
    if (request.status == Request::Status::Unknown)
        return writeProtocolError(kENotImpl);
    if (request.status != Request::Status::Ok)
        return std::string();
    const Handler handler = handlerOf(request.call->call);
    if (!handler)
        return writeProtocolError(kENotImpl);
    const Fields fields = handler(session, request);
    // A listing reports its failure the only way it can, as a protocol error with the reason.
    if (request.call->call == Call::FindAllFiles && session.phone.lastError() != ERROR_SUCCESS)
        return writeProtocolError(HRESULT_FROM_WIN32(session.phone.lastError()));
    std::string reply = writeReply(*request.call, fields, request.fields);
    if (reply.size() > kPacketLimit)
        return writeProtocolError(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    return reply;
}

} // namespace

struct RapiServer::State {
    int listener = -1;
    int stop = -1; // an eventfd that wakes every thread to stop
    uint16_t port = 0;
    std::optional<Lock> lock;
    Limits limits;
    PhoneProcessor processor = PhoneProcessor::thisPc();
    mutable std::mutex shellLock;
    RapiServerShell shell;
    std::thread acceptor;
    std::mutex connectionsLock;
    struct Connection {
        int fd;
        bool refused; // beyond the limit: told so, and ended
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::list<Connection> connections;

    enum class Wait { Readable, TimedOut, Stopped };

    // Waits until `fd` has bytes, for `timeout` at most (-1: for ever), or until the server stops.
    Wait waitReadable(int fd, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1)) const {
        pollfd entries[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        while (true) {
            const int ready = ::poll(entries, 2, int(timeout.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (entries[1].revents & POLLIN))
                return Wait::Stopped;
            return ready == 0 ? Wait::TimedOut : Wait::Readable;
        }
    }

    // A locked phone takes the password blob first and answers with one byte, non-zero for the
    // right password: the 1-byte verdict PCs read on this port (docs/protocol.md).
    bool unlock(int fd) const {
        if (!lock)
            return true;
        std::string size;
        std::string blob;
        uint16_t count = 0;
        // A PC gives the password first thing: one that says nothing is dropped as a silent one.
        if (waitReadable(fd, limits.callTimeout) != Wait::Readable ||
            readBytes(fd, 2, &size, limits.callTimeout) != PacketResult::Ok || !Cursor(size).u16(&count) ||
            count > kLongestBlob || readBytes(fd, count, &blob, limits.callTimeout) != PacketResult::Ok)
            return false;
        // A blob that holds no password is a wrong try.
        std::u16string given;
        readPasswordBlob(size + blob, lock->key, &given);
        const PinGuard::Verdict verdict = lock->pin->judge(given);
        return holdVerdict(stop, verdict.wait) &&
               writeBytes(fd, std::string(1, verdict.right ? '\1' : '\0'), limits.callTimeout) ==
                   PacketResult::Ok &&
               verdict.right;
    }

    // The next request's body, or false when the PC has gone, stayed idle too long, broke the
    // protocol or the server stops. A request over the packet limit that the phone can read past
    // is answered with an error, and the connection goes on.
    bool nextRequest(int fd, std::string *body) const {
        while (waitReadable(fd, limits.idleTimeout) == Wait::Readable) {
            uint32_t length = 0;
            const PacketResult read = readPacket(fd, body, limits.callTimeout, &length);
            if (read == PacketResult::Ok)
                return true;
            if (read != PacketResult::TooLarge || length > kLargestSkipped ||
                skipBytes(fd, length, limits.callTimeout) != PacketResult::Ok ||
                writePacket(fd, writeProtocolError(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)),
                            limits.callTimeout) != PacketResult::Ok)
                return false;
        }
        return false;
    }

    RapiServerShell shellNow() const {
        std::lock_guard guard(shellLock);
        return shell;
    }

    void serve(int fd) const {
        if (!unlock(fd))
            return;
        // A phone has its folders from its first start; one that cannot be made answers every
        // call with the reason its files cannot be reached.
        QString ignored;
        PhoneDevice::ensure(&ignored);
        Session session{FolderPhone(), lock, processor, stop, {}, 0, shellNow()};
        std::string body;
        while (nextRequest(fd, &body)) {
            const std::string reply = replyTo(session, body);
            if (reply.empty() || writePacket(fd, reply, limits.callTimeout) != PacketResult::Ok)
                return;
        }
    }

    // A PC beyond the connection limit: its first request is answered with the reason (a locked
    // phone's, whose PC waits for a verdict first, is closed).
    void refuse(int fd) const {
        std::string body;
        if (!lock && nextRequest(fd, &body))
            writePacket(fd, writeProtocolError(HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP)), limits.callTimeout);
    }

    // The port serves its own user only, on this machine: the kernel tells whose the other end is.
    // A PC at the far end of a link has no socket here; guarding that link is the PC's.
    static bool mayServe(int fd, std::string *why) {
        std::string problem;
        if (const std::optional<uid_t> owner = LoopbackPeer::peerUser(fd, &problem)) {
            *why = "it is another user's (uid " + std::to_string(*owner) + ")";
            return *owner == ::geteuid();
        }
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const bool loopback =
            ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) == 0 && peer.ss_family == AF_INET &&
            (ntohl(reinterpret_cast<const sockaddr_in &>(peer).sin_addr.s_addr) >> 24) == 127;
        *why = problem;
        return !loopback;
    }

    void run(const Connection &connection) const {
        std::string why;
        if (!mayServe(connection.fd, &why))
            std::fprintf(stderr, "Emulated phone: refused a RAPI connection: %s.\n", why.c_str());
        else if (connection.refused)
            refuse(connection.fd);
        else
            serve(connection.fd);
    }

    void joinFinished() {
        std::lock_guard guard(connectionsLock);
        for (auto it = connections.begin(); it != connections.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            it->thread.join();
            ::close(it->fd);
            it = connections.erase(it);
        }
    }

    // Whether the next connection is served (false: refused), or nothing more is taken (at
    // twice the limit, a connection is closed at once).
    std::optional<bool> room() {
        std::lock_guard guard(connectionsLock);
        const auto served = size_t(std::count_if(connections.begin(), connections.end(),
                                                 [](const Connection &each) { return !each.refused; }));
        if (served < limits.connections)
            return true;
        if (connections.size() - served < limits.connections)
            return false;
        return std::nullopt;
    }

    void take(int fd) {
        const std::optional<bool> served = room();
        if (!served) {
            ::close(fd);
            return;
        }
        std::lock_guard guard(connectionsLock);
        Connection &connection = connections.emplace_back();
        connection.fd = fd;
        connection.refused = !*served;
        connection.thread = std::thread([this, &connection] {
            run(connection);
            ::shutdown(connection.fd, SHUT_RDWR);
            connection.done = true;
        });
    }

    void acceptLoop() {
        while (waitReadable(listener) == Wait::Readable) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            joinFinished();
            if (fd >= 0) {
                take(fd);
                continue;
            }
            // Out of file handles: the connection waits in the queue while the phone rests, rather
            // than the loop going round on a listener that stays readable.
            if ((errno == EMFILE || errno == ENFILE) &&
                waitReadable(stop, kRestWhenOutOfHandles) != Wait::TimedOut)
                return;
        }
    }
};

std::unique_ptr<RapiServer> RapiServer::start(const std::string &address, uint16_t port,
                                              std::optional<Lock> lock, std::string *error,
                                              const Limits &limits, const PhoneProcessor &processor) {
    auto state = std::make_unique<State>();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        *error = "\"" + address + "\" is not an IPv4 address";
        return nullptr;
    }
    state->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(state->listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    socklen_t size = sizeof local;
    if (state->listener < 0 ||
        ::bind(state->listener, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::listen(state->listener, 8) != 0 ||
        ::getsockname(state->listener, reinterpret_cast<sockaddr *>(&local), &size) != 0) {
        *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (state->listener >= 0)
            ::close(state->listener);
        return nullptr;
    }
    state->port = ntohs(local.sin_port);
    state->stop = ::eventfd(0, EFD_CLOEXEC);
    state->lock = std::move(lock);
    state->limits = limits;
    state->processor = processor;
    State *running = state.get();
    state->acceptor = std::thread([running] { running->acceptLoop(); });
    return std::unique_ptr<RapiServer>(new RapiServer(std::move(state)));
}

RapiServer::RapiServer(std::unique_ptr<State> state) : m_state(std::move(state)) {}

RapiServer::~RapiServer() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(m_state->stop, &one, sizeof one);
    m_state->acceptor.join();
    {
        std::lock_guard guard(m_state->connectionsLock);
        for (State::Connection &connection : m_state->connections)
            ::shutdown(connection.fd, SHUT_RDWR);
    }
    for (State::Connection &connection : m_state->connections) {
        connection.thread.join();
        ::close(connection.fd);
    }
    ::close(m_state->listener);
    ::close(m_state->stop);
}

uint16_t RapiServer::port() const {
    return m_state->port;
}

void RapiServer::setShell(RapiServerShell shell) {
    std::lock_guard guard(m_state->shellLock);
    m_state->shell = std::move(shell);
}
