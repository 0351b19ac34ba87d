#include "RapiServer.h"

#include "PacketSocket.h"
#include "PhoneDevice.h"
#include "FolderPhone.h"
#include "RapiCodec.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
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

std::string dwordBytes(uint32_t value) {
    std::string bytes;
    putU32(&bytes, value);
    return bytes;
}

// An output the PC asked for, when its buffer holds it.
Field optionalData(const Field &asked, std::string bytes) {
    return asked.present && asked.number >= bytes.size() ? blob(bytes) : null();
}

std::string versionBytes(const PhoneVersion &version) {
    std::string bytes;
    for (uint32_t word : {kVersionSize, version.major, version.minor, version.build, version.platformId})
        putU32(&bytes, word);
    bytes.resize(kVersionSize, '\0'); // an empty CSD version
    return bytes;
}

// SYSTEM_INFO of an ARM phone: architecture 5 (ARM), 4 KB pages, one StrongARM (2577) processor.
std::string systemInfoBytes() {
    std::string bytes;
    for (uint32_t word : {5u, 4096u, 0x10000u, 0x7fffffffu, 1u, 1u, 2577u, 0x10000u, 4u})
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

// A CeSetFilePointer high part of 0 is taken for none (a signed 32-bit distance), as the PC of the
// fact sheet sends 0 when its caller passed none; any other is the high half of the distance.
Fields setFilePointer(FolderPhone &phone, const Fields &in) {
    LONG high = LONG(in[2].number);
    const DWORD low =
        phone.setFilePointer(in[0].number, LONG(in[1].number), high ? &high : nullptr, in[3].number);
    return {u32(phone.lastError()), u32(low)};
}

Fields readFile(FolderPhone &phone, const Fields &in) {
    // A read is answered with at most what fits in one reply.
    std::string buffer(in[1].present ? std::min(in[1].number, kLargestChunk) : 0, '\0');
    DWORD done = 0;
    const bool ok = phone.readFile(in[0].number, buffer.data(), DWORD(buffer.size()), &done);
    buffer.resize(done);
    return {u32(phone.lastError()), u32(ok), blob(buffer)};
}

Fields writeFile(FolderPhone &phone, const Fields &in) {
    DWORD done = 0;
    const bool ok = phone.writeFile(in[0].number, in[1].bytes.data(), DWORD(in[1].bytes.size()), &done);
    return {u32(phone.lastError()), u32(ok), u32(done)};
}

Fields getFileSize(FolderPhone &phone, const Fields &in) {
    DWORD high = 0;
    const DWORD low = phone.getFileSize(in[0].number, &high);
    return {u32(phone.lastError()), u32(low), optionalData(in[1], dwordBytes(high))};
}

Fields findFile(FolderPhone &phone, const Fields &in, bool first) {
    FindData found;
    const uint32_t result =
        first ? phone.findFirstFile(in[0].text, &found) : uint32_t(phone.findNextFile(in[0].number, &found));
    const bool ok = first ? result != 0xFFFFFFFFu : result != 0;
    return {u32(phone.lastError()), u32(result), blob(ok ? findDataBytes(found) : std::string())};
}

Fields specialFolderPath(FolderPhone &phone, const Fields &in) {
    std::u16string path;
    DWORD error = ERROR_SUCCESS;
    if (!phone.getSpecialFolderPath(in[0].number, &path))
        error = phone.lastError();
    else if (path.size() + 1 > in[1].number) // no room for it in the PC's buffer
        error = ERROR_INSUFFICIENT_BUFFER;
    return {u32(error), text(error ? std::u16string() : path)};
}

Fields storeInformation(FolderPhone &phone, const Fields &in) {
    PhoneStore store;
    const bool ok = phone.getStoreInformation(&store);
    return {u32(phone.lastError()), u32(ok),
            ok ? optionalData(in[0], dwordBytes(store.storeSize) + dwordBytes(store.freeSize)) : null()};
}

Fields regQueryValue(FolderPhone &phone, const Fields &in) {
    DWORD type = 0;
    DWORD size = 0;
    const bool wantSize = in[5].present && Cursor(in[5].bytes).u32(&size);
    std::string buffer(in[4].present ? std::min(in[4].number, kLargestChunk) : 0, '\0');
    if (in[4].present)
        size = std::min(size, DWORD(buffer.size()));
    const LONG status = phone.regQueryValue(in[0].number, in[1].text, in[3].present ? &type : nullptr,
                                            in[4].present ? reinterpret_cast<BYTE *>(buffer.data()) : nullptr,
                                            wantSize ? &size : nullptr);
    buffer.resize(std::min<size_t>(buffer.size(), size));
    return {u32(phone.lastError()),
            u32(DWORD(status)),
            Field(),
            optionalData(in[3], dwordBytes(type)),
            optionalData(in[4], buffer),
            wantSize ? blob(dwordBytes(size)) : null()};
}

Fields regSetValue(FolderPhone &phone, const Fields &in) {
    const std::string &bytes = in[3].bytes;
    const LONG status = in[4].number > bytes.size()
                            ? LONG(ERROR_INVALID_PARAMETER)
                            : phone.regSetValue(in[0].number, in[1].text, in[2].number,
                                                reinterpret_cast<const BYTE *>(bytes.data()), in[4].number);
    return {u32(phone.lastError()), u32(DWORD(status))};
}

// A reply of the last error and the call's result, which the caller has already made.
Fields value(FolderPhone &phone, uint32_t result) {
    return {u32(phone.lastError()), u32(result)};
}

// The registry call the phone's hive does not keep (no key deletion).
Fields notSupported() {
    return {u32(ERROR_NOT_SUPPORTED), u32(ERROR_NOT_SUPPORTED)};
}

// A name as an enumeration gives it: its characters and NUL when the PC's buffer (counted in
// characters by the chars field, `room`) holds them, and its length without the NUL.
std::string nameBytes(const std::u16string &name) {
    std::string bytes;
    putChars(&bytes, name);
    return bytes + std::string(2, '\0');
}

DWORD roomOf(const Field &chars) {
    DWORD room = 0;
    return chars.present && Cursor(chars.bytes).u32(&room) ? room : 0;
}

Fields regEnumKey(FolderPhone &phone, const Fields &in) {
    std::u16string name;
    LONG status = phone.regEnumKey(in[0].number, in[1].number, &name);
    if (status == ERROR_SUCCESS && name.size() + 1 > roomOf(in[3]))
        status = ERROR_MORE_DATA;
    return {u32(DWORD(status)),
            u32(DWORD(status)),
            Field(),
            optionalData(in[2], nameBytes(name)),
            in[3].present ? blob(dwordBytes(uint32_t(name.size()))) : null(),
            optionalData(in[5], nameBytes(u"")), // no class
            in[6].present ? blob(dwordBytes(0)) : null(),
            optionalData(in[7], std::string(8, '\0'))};
}

Fields regEnumValue(FolderPhone &phone, const Fields &in) {
    std::u16string name;
    DWORD type = 0;
    std::string value;
    LONG status = phone.regEnumValue(in[0].number, in[1].number, &name, &type, &value);
    DWORD room = 0;
    const bool sized = in[7].present && Cursor(in[7].bytes).u32(&room);
    if (status == ERROR_SUCCESS &&
        (name.size() + 1 > roomOf(in[3]) || (in[6].present && value.size() > room)))
        status = ERROR_MORE_DATA;
    return {u32(DWORD(status)),
            u32(DWORD(status)),
            Field(),
            optionalData(in[2], nameBytes(name)),
            in[3].present ? blob(dwordBytes(uint32_t(name.size()))) : null(),
            optionalData(in[5], dwordBytes(type)),
            optionalData(in[6], value),
            sized ? blob(dwordBytes(uint32_t(value.size()))) : null()};
}

struct Session {
    FolderPhone phone;
    const std::optional<RapiServer::Lock> &lock;
};

// The reply to one well-formed request.
Fields answer(Session &session, Call call, const Fields &in) {
    FolderPhone &phone = session.phone;
    switch (call) {
    case Call::CreateFile:
        return value(phone, phone.createFile(in[5].text, in[0].number, in[1].number, in[2].number,
                                             in[3].number, in[4].number));
    case Call::ReadFile:
        return readFile(phone, in);
    case Call::WriteFile:
        return writeFile(phone, in);
    case Call::CloseHandle:
        return value(phone, phone.closeHandle(in[0].number));
    case Call::SetFilePointer:
        return setFilePointer(phone, in);
    case Call::SetEndOfFile:
        return value(phone, phone.setEndOfFile(in[0].number));
    case Call::GetFileSize:
        return getFileSize(phone, in);
    case Call::DeleteFile:
        return value(phone, phone.deleteFile(in[0].text));
    case Call::MoveFile:
        return value(phone, phone.moveFile(in[0].text, in[1].text));
    case Call::CopyFile:
        return value(phone, phone.copyFile(in[0].text, in[1].text, in[2].number != 0));
    case Call::CreateDirectory:
        return value(phone, phone.createDirectory(in[0].text));
    case Call::RemoveDirectory:
        return value(phone, phone.removeDirectory(in[0].text));
    case Call::GetFileAttributes:
        return value(phone, phone.getFileAttributes(in[0].text));
    case Call::SetFileAttributes:
        return value(phone, phone.setFileAttributes(in[1].text, in[0].number));
    case Call::FindFirstFile:
        return findFile(phone, in, true);
    case Call::FindNextFile:
        return findFile(phone, in, false);
    case Call::FindClose:
        return value(phone, phone.findClose(in[0].number));
    case Call::FindAllFiles: {
        std::vector<FindData> found;
        phone.findAllFiles(in[0].text, in[1].number, &found);
        return {entries(std::move(found))};
    }
    case Call::GetSpecialFolderPath:
        return specialFolderPath(phone, in);
    case Call::GetVersionEx: {
        PhoneVersion version;
        const bool ok = phone.getVersion(&version);
        return {u32(phone.lastError()), u32(ok), blob(versionBytes(version))};
    }
    case Call::GetStoreInformation:
        return storeInformation(phone, in);
    case Call::GetSystemInfo:
        return {u32(ERROR_SUCCESS), optionalData(in[0], systemInfoBytes())};
    case Call::GetSystemPowerStatusEx:
        return {u32(ERROR_SUCCESS), u32(TRUE), optionalData(in[0], powerStatusBytes())};
    case Call::GetSystemMemoryDivision: // 4 KB pages: 8 MB of storage and 8 MB of program memory
        return {u32(ERROR_SUCCESS), u32(TRUE), optionalData(in[0], dwordBytes(2048)),
                optionalData(in[1], dwordBytes(2048)), optionalData(in[2], dwordBytes(4096))};
    case Call::CheckPassword: {
        const bool right = !session.lock || session.lock->password == in[0].text;
        return {u32(right ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_INVALID_PASSWORD)), u32(right)};
    }
    case Call::RegOpenKeyEx: {
        uint32_t key = 0;
        const LONG value = phone.regOpenKey(in[0].number, in[1].text, &key);
        return {u32(phone.lastError()), u32(DWORD(value)), Field(), u32(key)};
    }
    case Call::RegCreateKeyEx: {
        uint32_t key = 0;
        DWORD disposition = 0;
        const LONG value = phone.regCreateKey(in[0].number, in[1].text, &key, &disposition);
        return {u32(phone.lastError()), u32(DWORD(value)), Field(), u32(key), u32(disposition)};
    }
    case Call::RegCloseKey:
        return value(phone, phone.regCloseKey(in[0].number));
    case Call::RegDeleteValue:
        return value(phone, phone.regDeleteValue(in[0].number, in[1].text));
    case Call::RegQueryValueEx:
        return regQueryValue(phone, in);
    case Call::RegSetValueEx:
        return regSetValue(phone, in);
    case Call::RegEnumKeyEx:
        return regEnumKey(phone, in);
    case Call::RegEnumValue:
        return regEnumValue(phone, in);
    case Call::RegDeleteKey:
        return notSupported();
    }
    return notSupported();
}

// The reply packet's body to one request packet; empty for a request that breaks the protocol,
// which ends the connection.
std::string replyTo(Session &session, std::string_view body) {
    const Request request = readRequest(body);
    if (request.status == Request::Status::Unknown)
        return writeProtocolError(kENotImpl);
    if (request.status != Request::Status::Ok)
        return std::string();
    const Fields fields = answer(session, request.call->call, request.fields);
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
    std::thread acceptor;
    std::mutex connectionsLock;
    struct Connection {
        int fd;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::list<Connection> connections;

    // Waits until `fd` has bytes, or the server stops (false).
    bool waitReadable(int fd) const {
        pollfd entries[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        while (true) {
            const int ready = ::poll(entries, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            return ready > 0 && !(entries[1].revents & POLLIN);
        }
    }

    // A locked phone takes the password blob first and answers with one byte, non-zero for the
    // right password: the 1-byte verdict the PC of the fact sheet reads on this port.
    bool unlock(int fd) const {
        if (!lock)
            return true;
        std::string size;
        std::string blob;
        uint16_t count = 0;
        if (!waitReadable(fd) || readBytes(fd, 2, &size, limits.callTimeout) != PacketResult::Ok ||
            !Cursor(size).u16(&count) || count > kLongestBlob ||
            readBytes(fd, count, &blob, limits.callTimeout) != PacketResult::Ok)
            return false;
        std::u16string given;
        const bool right = readPasswordBlob(size + blob, lock->key, &given) && given == lock->password;
        return writeBytes(fd, std::string(1, right ? '\1' : '\0'), limits.callTimeout) == PacketResult::Ok &&
               right;
    }

    void serve(int fd) const {
        if (!unlock(fd))
            return;
        // A phone has its folders from its first start; one that cannot be made answers every
        // call with the reason its files cannot be reached.
        QString ignored;
        PhoneDevice::ensure(&ignored);
        Session session{FolderPhone(), lock};
        std::string body;
        while (waitReadable(fd) && readPacket(fd, &body, limits.callTimeout) == PacketResult::Ok) {
            const std::string reply = replyTo(session, body);
            if (reply.empty() || writePacket(fd, reply, limits.callTimeout) != PacketResult::Ok)
                return;
        }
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

    void acceptLoop() {
        while (waitReadable(listener)) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            joinFinished();
            if (fd < 0)
                continue;
            std::lock_guard guard(connectionsLock);
            Connection &connection = connections.emplace_back();
            connection.fd = fd;
            connection.thread = std::thread([this, &connection] {
                serve(connection.fd);
                ::shutdown(connection.fd, SHUT_RDWR);
                connection.done = true;
            });
        }
    }
};

std::unique_ptr<RapiServer> RapiServer::start(const std::string &address, uint16_t port,
                                              std::optional<Lock> lock, std::string *error,
                                              const Limits &limits) {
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
