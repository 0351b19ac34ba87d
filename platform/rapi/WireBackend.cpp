#include "WireBackend.h"

#include "PacketSocket.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

namespace {

using namespace RapiWire;

constexpr uint32_t kInvalid = 0xFFFFFFFFu;
// Each read or write travels in pieces of at most this, one request in flight: large enough that
// a request's round trip is small beside its bytes, with room for the header words in a packet.
constexpr DWORD kWireChunk = 512 * 1024;
// Every field a listing can carry, asked for whatever the caller's flags say.
constexpr DWORD kEveryField = 0xFF;
constexpr uint32_t kFirstPredefinedKey = 0x80000000u;
constexpr uint32_t kLastPredefinedKey = 0x80000003u;

bool dwordOf(const Field &field, DWORD *value) {
    return field.present && field.bytes.size() == 4 && Cursor(field.bytes).u32(value);
}

Field optionalOut(bool wanted, uint32_t size) {
    return wanted ? outSize(size) : null();
}

} // namespace

WireBackend::WireBackend(int fd, std::chrono::milliseconds timeout) : m_fd(fd), m_timeout(timeout) {}

WireBackend::~WireBackend() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// A lost link (ERROR_DEVICE_NOT_CONNECTED, "the phone was disconnected"), a phone too slow to
// answer (ERROR_TIMEOUT) or a lying phone (ERROR_INVALID_DATA): the connection is closed, and stays closed;
// every call after fails for the same reason, so that a phone that lied is not said to have left.
bool WireBackend::closeLink(DWORD error) {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_closedFor = error;
    }
    m_fd = -1;
    m_handles.clear();
    m_keys.clear();
    m_lastError = error;
    m_rapiError = E_FAIL;
    return false;
}

bool WireBackend::exchange(Call call, NamedFields values, Reply *reply) {
    if (m_fd < 0)
        return closeLink(m_closedFor);
    const CallLayout &layout = layoutOf(call);
    const Fields request = named(layout.request, values);
    std::string body;
    PacketResult sent = writePacket(m_fd, writeRequest(layout, request), m_timeout);
    if (sent == PacketResult::Ok)
        sent = readPacket(m_fd, &body, m_timeout);
    if (sent == PacketResult::TooLarge)
        return closeLink(ERROR_INVALID_DATA);
    if (sent == PacketResult::TimedOut) // still listed, so not said to have left
        return closeLink(ERROR_TIMEOUT);
    if (sent != PacketResult::Ok)
        return closeLink(ERROR_DEVICE_NOT_CONNECTED);
    Reply answer = readReply(layout, request, body);
    if (answer.status == ReplyStatus::Broken)
        return closeLink(ERROR_INVALID_DATA);
    if (answer.status == ReplyStatus::ProtocolError) {
        // The call fails and the last error stays as the previous reply set it; a listing's
        // failure comes only this way, so a Win32 reason in its HRESULT is taken for its error.
        m_rapiError = answer.hresult;
        if (call == Call::FindAllFiles && HRESULT_FACILITY(answer.hresult) == FACILITY_WIN32)
            m_lastError = DWORD(HRESULT_CODE(answer.hresult));
        return false;
    }
    m_rapiError = S_OK;
    m_lastError = call == Call::FindAllFiles ? ERROR_SUCCESS : answer["last error"].number;
    *reply = std::move(answer);
    return true;
}

bool WireBackend::boolCall(Call call, NamedFields request) {
    Reply reply;
    return exchange(call, request, &reply) && reply["result"].number != 0;
}

// A handle the phone never gave is refused here, without asking it.
bool WireBackend::knownHandle(uint32_t handle) {
    if (m_fd < 0)
        return closeLink(m_closedFor);
    if (m_handles.count(handle))
        return true;
    m_lastError = ERROR_INVALID_HANDLE;
    return false;
}

bool WireBackend::knownKey(uint32_t key) {
    if (m_fd < 0)
        return closeLink(m_closedFor);
    return (key >= kFirstPredefinedKey && key <= kLastPredefinedKey) || m_keys.count(key);
}

// What a registry call on a key that knownKey refused gives: the link's error once it is closed.
LONG WireBackend::refusedKey() {
    return m_fd < 0 ? LONG(m_lastError) : LONG(m_lastError = ERROR_INVALID_HANDLE);
}

uint32_t WireBackend::createFile(std::u16string_view name, DWORD access, DWORD share, DWORD disposition,
                                 DWORD flags, uint32_t templateFile) {
    Reply reply;
    if (!exchange(Call::CreateFile,
                  {{"access", u32(access)},
                   {"share", u32(share)},
                   {"creation", u32(disposition)},
                   {"flags and attributes", u32(flags)},
                   {"template", u32(templateFile)},
                   {"name", text(name)}},
                  &reply))
        return kInvalid;
    const uint32_t handle = reply["handle"].number;
    // A handle given twice, or the NULL handle, is a phone that lies.
    if (handle != kInvalid && (handle == 0 || !m_handles.insert(handle).second))
        return closeLink(ERROR_INVALID_DATA), kInvalid;
    return handle;
}

// One request of at most kWireChunk bytes; *moved is what the phone moved.
bool WireBackend::transferChunk(Call call, uint32_t handle, char *buffer, DWORD count, DWORD *moved) {
    Reply reply;
    const bool reading = call == Call::ReadFile;
    const bool sent =
        reading ? exchange(call, {{"handle", u32(handle)}, {"buffer", outSize(count)}}, &reply)
                : exchange(call, {{"handle", u32(handle)}, {"data", blob({buffer, count})}}, &reply);
    if (!sent)
        return false;
    if (reading) {
        const std::string &bytes = reply["bytes read"].bytes; // the codec bounds it by the size asked for
        *moved = DWORD(bytes.size());
        std::memcpy(buffer, bytes.data(), *moved);
    } else {
        if (reply["bytes written"].number > count) // a lie the caller is never told as bytes written
            return closeLink(ERROR_INVALID_DATA);
        *moved = reply["bytes written"].number;
    }
    return reply["result"].number != 0;
}

bool WireBackend::readFile(uint32_t handle, char *buffer, DWORD wanted, DWORD *done) {
    *done = 0;
    if (!knownHandle(handle))
        return false;
    do {
        const DWORD ask = std::min(kWireChunk, wanted - *done);
        DWORD moved = 0;
        const bool ok = transferChunk(Call::ReadFile, handle, buffer + *done, ask, &moved);
        *done += moved;
        if (!ok)
            return false;
        if (moved < ask) // the end of the file
            break;
    } while (*done < wanted);
    return true;
}

bool WireBackend::writeFile(uint32_t handle, const char *bytes, DWORD count, DWORD *done) {
    *done = 0;
    if (!knownHandle(handle))
        return false;
    do {
        const DWORD put = std::min(kWireChunk, count - *done);
        DWORD moved = 0;
        const bool ok =
            transferChunk(Call::WriteFile, handle, const_cast<char *>(bytes) + *done, put, &moved);
        *done += moved;
        if (!ok)
            return false;
        if (moved < put) // the phone took less without saying why
            return closeLink(ERROR_INVALID_DATA);
    } while (*done < count);
    return true;
}

bool WireBackend::closeHandle(uint32_t handle) {
    if (!knownHandle(handle))
        return false;
    m_handles.erase(handle);
    return boolCall(Call::CloseHandle, {{"handle", u32(handle)}});
}

bool WireBackend::deleteFile(std::u16string_view name) {
    return boolCall(Call::DeleteFile, {{"name", text(name)}});
}

bool WireBackend::moveFile(std::u16string_view from, std::u16string_view to) {
    return boolCall(Call::MoveFile, {{"old name", text(from)}, {"new name", text(to)}});
}

bool WireBackend::createDirectory(std::u16string_view path) {
    return boolCall(Call::CreateDirectory, {{"path", text(path)}});
}

bool WireBackend::removeDirectory(std::u16string_view path) {
    return boolCall(Call::RemoveDirectory, {{"path", text(path)}});
}

DWORD WireBackend::getFileAttributes(std::u16string_view name) {
    Reply reply;
    return exchange(Call::GetFileAttributes, {{"name", text(name)}}, &reply) ? reply["attributes"].number
                                                                             : kInvalid;
}

bool WireBackend::findAllFiles(std::u16string_view pattern, DWORD flags, std::vector<FindData> *found) {
    Reply reply;
    if (!exchange(Call::FindAllFiles, {{"path", text(pattern)}, {"flags", u32(flags | kEveryField)}}, &reply))
        return false;
    *found = std::move(reply["entries"].found);
    return true;
}

bool WireBackend::getVersion(PhoneVersion *version) {
    Reply reply;
    if (!exchange(Call::GetVersionEx, {}, &reply) || !reply["result"].number)
        return false;
    Cursor in(reply["version"].bytes);
    DWORD size = 0;
    if (!(in.u32(&size) && in.u32(&version->major) && in.u32(&version->minor) && in.u32(&version->build) &&
          in.u32(&version->platformId)))
        return closeLink(ERROR_INVALID_DATA);
    return true;
}

bool WireBackend::getStoreInformation(PhoneStore *store) {
    Reply reply;
    if (!exchange(Call::GetStoreInformation, {{"store information", outSize(8)}}, &reply) ||
        !reply["result"].number)
        return false;
    const std::string &bytes = reply["store information"].bytes;
    Cursor in(bytes);
    if (bytes.size() != 8 || !in.u32(&store->storeSize) || !in.u32(&store->freeSize))
        return closeLink(ERROR_INVALID_DATA);
    return true;
}

bool WireBackend::getSystemInfo(PhoneSystemInfo *info) {
    Reply reply;
    if (!exchange(Call::GetSystemInfo, {{"system info", outSize(36)}}, &reply))
        return false;
    const std::string &bytes = reply["system info"].bytes;
    Cursor in(bytes);
    uint16_t reserved = 0;
    if (bytes.size() != 36 ||
        !(in.u16(&info->architecture) && in.u16(&reserved) && in.u32(&info->pageSize) &&
          in.u32(&info->minimumAddress) && in.u32(&info->maximumAddress) && in.u32(&info->activeProcessors) &&
          in.u32(&info->processors) && in.u32(&info->processorType) && in.u32(&info->allocationGranularity) &&
          in.u16(&info->level) && in.u16(&info->revision)))
        return closeLink(ERROR_INVALID_DATA);
    return true;
}

LONG WireBackend::regOpenKey(uint32_t key, std::u16string_view subKey, uint32_t *result) {
    if (!knownKey(key))
        return refusedKey();
    Reply reply;
    if (!exchange(Call::RegOpenKeyEx, {{"key", u32(key)}, {"subkey", text(subKey)}}, &reply))
        return LONG(m_lastError);
    const LONG status = LONG(reply["result"].number);
    if (status != ERROR_SUCCESS)
        return status;
    *result = reply["new key"].number;
    if (knownKey(*result))
        return closeLink(ERROR_INVALID_DATA), LONG(ERROR_INVALID_DATA);
    m_keys.insert(*result);
    return status;
}

LONG WireBackend::regQueryValue(uint32_t key, std::u16string_view name, DWORD *type, BYTE *data,
                                DWORD *cbData) {
    if (!knownKey(key))
        return refusedKey();
    const DWORD room = cbData ? *cbData : 0;
    Reply reply;
    if (!exchange(Call::RegQueryValueEx,
                  {{"key", u32(key)},
                   {"value name", text(name)},
                   {"type", optionalOut(type != nullptr, 4)},
                   {"data", optionalOut(data != nullptr, room)},
                   {"data size", cbData ? blob(dwordBytes(room)) : null()}},
                  &reply))
        return LONG(m_lastError);
    const LONG status = LONG(reply["result"].number);
    if (status != ERROR_SUCCESS)
        return status;
    DWORD size = 0;
    if ((type && !dwordOf(reply["type"], type)) || (cbData && !dwordOf(reply["data size"], &size)))
        return closeLink(ERROR_INVALID_DATA), LONG(ERROR_INVALID_DATA);
    if (data) {
        const std::string &bytes = reply["data"].bytes; // no more than the room, as the codec bounds it
        std::memcpy(data, bytes.data(), bytes.size());
        size = DWORD(bytes.size());
    }
    if (cbData)
        *cbData = size;
    return status;
}

LONG WireBackend::regSetValue(uint32_t key, std::u16string_view name, DWORD type, const BYTE *data,
                              DWORD cbData) {
    if (!knownKey(key))
        return refusedKey();
    const std::string_view bytes(reinterpret_cast<const char *>(data), data ? cbData : 0);
    Reply reply;
    if (!exchange(Call::RegSetValueEx,
                  {{"key", u32(key)},
                   {"value name", text(name)},
                   {"type", u32(type)},
                   {"data", blob(bytes)},
                   {"data size", u32(cbData)}},
                  &reply))
        return LONG(m_lastError);
    return LONG(reply["result"].number);
}

LONG WireBackend::regCloseKey(uint32_t key) {
    if (!knownKey(key))
        return refusedKey();
    m_keys.erase(key);
    Reply reply;
    if (!exchange(Call::RegCloseKey, {{"key", u32(key)}}, &reply))
        return LONG(m_lastError);
    return LONG(reply["result"].number);
}
