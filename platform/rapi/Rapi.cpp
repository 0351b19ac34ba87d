// The Ce calls: arguments the phone never sees are checked here, then the call goes to the phone
// the link holds, the emulated phone's folder (FolderPhone) or a phone on the wire (WireBackend).
#include "rapi.h"
#include "RapiPhone.h"

#include "PhoneDevice.h"
#include "FolderPhone.h"
#include "WireBackend.h"
#include "WireSession.h"

#include "LinkClient.h"

#include "PacketSocket.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint32_t kInvalid = 0xFFFFFFFFu;

// Which phone CeRapiInit opens: the only one connected (until the program says), the emulated
// phone's folder, or a manager's session.
enum class Choice { OnlyConnected, Emulated, Session };

// The link's state: the phone it reaches, when it is open.
struct Link {
    std::mutex lock;
    std::unique_ptr<PhoneCalls> phone;
    int adopted = -1; // a socket given for the next CeRapiInit
    std::chrono::milliseconds timeout = RapiWire::kCallTimeout;
    Choice choice = Choice::OnlyConnected;
    std::string managerFolder;
    std::string session;
};

Link &link() {
    static Link instance;
    return instance;
}

thread_local DWORD t_lastError = ERROR_SUCCESS;
thread_local HRESULT t_rapiError = S_OK;
// Whether this call was refused here, before the phone saw it: its error is then ours.
thread_local bool t_refused = false;

// A call refused here never reached the phone: no RAPI error of its own.
BOOL fail(DWORD error) {
    t_lastError = error;
    t_rapiError = S_OK;
    t_refused = true;
    return FALSE;
}

HANDLE failHandle(DWORD error) {
    fail(error);
    return INVALID_HANDLE_VALUE;
}

DWORD failAttributes(DWORD error) {
    fail(error);
    return INVALID_FILE_ATTRIBUTES;
}

LONG refuse(DWORD error) {
    fail(error);
    return LONG(error);
}

// Runs `work` on the open link's phone and takes its errors; `failure` when the link is closed.
template <class Result, class Work> Result onPhone(Result failure, Work work) {
    Link &state = link();
    std::lock_guard guard(state.lock);
    if (!state.phone) {
        t_lastError = ERROR_NOT_CONNECTED;
        t_rapiError = E_FAIL;
        return failure;
    }
    t_refused = false;
    const Result result = work(*state.phone);
    if (!t_refused) {
        t_lastError = state.phone->lastError();
        t_rapiError = state.phone->rapiError();
    }
    return result;
}

std::u16string_view nameOf(LPCWSTR name) {
    return name ? std::u16string_view(name) : std::u16string_view();
}

// Handles and keys travel as 32 bits; anything wider is none the phone gave.
uint32_t wireHandle(HANDLE handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    return value > kInvalid ? kInvalid : uint32_t(value);
}

HANDLE fromWire(uint32_t handle) {
    return handle == kInvalid ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(uintptr_t(handle));
}

// The predefined keys are LONGs widened with their sign (HKEY_LOCAL_MACHINE is 0xFFFFFFFF80000002
// here): their low 32 bits are what travels.
uint32_t wireKey(HKEY key) {
    const auto value = reinterpret_cast<uintptr_t>(key);
    return uint64_t(value) >> 31 == 0x1FFFFFFFFull ? uint32_t(value)
                                                   : wireHandle(reinterpret_cast<HANDLE>(key));
}

// A test's phone on the wire by its address ("127.0.0.1:990"), when LUMENVEIL_RAPI_ADDRESS names
// one; -1 with the reason when it cannot be reached.
int connectTestAddress(const char *address, HRESULT *result) {
    const std::string text(address);
    const size_t colon = text.rfind(':');
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(uint16_t(std::atoi(text.c_str() + (colon == std::string::npos ? 0 : colon + 1))));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (colon == std::string::npos ||
        ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &peer.sin_addr) != 1 || fd < 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
        std::fprintf(stderr, "libRapi: no phone answers at %s\n", address);
        if (fd >= 0)
            ::close(fd);
        *result = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
        return -1;
    }
    return fd;
}

HRESULT failedToConnect(const std::string &problem, DWORD reason) {
    std::fprintf(stderr, "libRapi: %s\n", problem.c_str());
    return HRESULT_FROM_WIN32(reason);
}

// The session the program chose; -1 with the reason when it has ended or cannot be opened.
int connectSession(const Link &state, HRESULT *result) {
    std::string problem;
    const int fd = LinkClient::openSession(state.managerFolder, state.session, &problem);
    if (fd >= 0)
        return fd;
    const std::vector<LinkedPhone> phones = LinkClient::listPhones();
    const bool locked = std::any_of(phones.begin(), phones.end(), [&](const LinkedPhone &phone) {
        return phone.session == state.session && phone.locked;
    });
    *result = failedToConnect(problem, locked ? ERROR_ACCESS_DENIED : ERROR_DEVICE_NOT_CONNECTED);
    return -1;
}

// The only phone connected, for a program that chose none; -1 with S_OK in `result` when no
// manager runs, so that the emulated phone's folder is used. A manager that runs with no phone is
// no reason to use the folder instead.
int connectOnlyPhone(HRESULT *result) {
    bool managerFound = false;
    const std::vector<LinkedPhone> phones = LinkClient::listPhones(&managerFound);
    if (phones.empty()) {
        if (managerFound)
            *result = failedToConnect("no phone is connected", ERROR_NOT_CONNECTED);
        return -1;
    }
    if (phones.size() > 1) {
        *result = failedToConnect("several phones are connected, and the program chose none",
                                  ERROR_DEVICE_NOT_CONNECTED);
        return -1;
    }
    if (phones.front().locked) {
        *result = failedToConnect("the phone " + phones.front().name + " is locked", ERROR_ACCESS_DENIED);
        return -1;
    }
    std::string problem;
    const int fd = LinkClient::openRapi(phones.front(), &problem);
    if (fd < 0)
        *result = failedToConnect(problem, ERROR_DEVICE_NOT_CONNECTED);
    return fd;
}

// The phone on the wire the program chose, connected and unlocked by its manager; -1 with S_OK
// in `result` when the emulated phone's folder is to be used.
int connectLinkedPhone(const Link &state, HRESULT *result) {
    switch (state.choice) {
    case Choice::Emulated:
        return -1;
    case Choice::Session:
        return connectSession(state, result);
    case Choice::OnlyConnected:
        break;
    }
    return connectOnlyPhone(result);
}

HRESULT openFolderPhone(Link &state) {
    QString error;
    DWORD reason = ERROR_CANNOT_MAKE;
    if (!PhoneDevice::ensure(&error, &reason)) {
        std::fprintf(stderr, "libRapi: %s\n", qPrintable(error));
        return HRESULT_FROM_WIN32(reason);
    }
    state.phone = std::make_unique<FolderPhone>();
    return S_OK;
}

void toFindData(const RapiWire::FindData &from, CE_FIND_DATA *to) {
    const auto time = [](uint64_t ticks) { return FILETIME{DWORD(ticks), DWORD(ticks >> 32)}; };
    to->dwFileAttributes = from.attributes;
    to->ftCreationTime = time(from.creationTime);
    to->ftLastAccessTime = time(from.lastAccessTime);
    to->ftLastWriteTime = time(from.lastWriteTime);
    to->nFileSizeHigh = from.sizeHigh;
    to->nFileSizeLow = from.sizeLow;
    to->dwOID = from.oid;
    const size_t chars = std::min(from.name.size(), size_t(MAX_PATH - 1));
    std::memcpy(to->cFileName, from.name.data(), chars * sizeof(WCHAR));
    to->cFileName[chars] = 0;
}

} // namespace

namespace WireSession {

void adopt(int fd) {
    Link &state = link();
    std::lock_guard guard(state.lock);
    if (state.adopted >= 0)
        ::close(state.adopted);
    state.adopted = fd;
}

void setCallTimeout(std::chrono::milliseconds timeout) {
    Link &state = link();
    std::lock_guard guard(state.lock);
    state.timeout = timeout;
}

} // namespace WireSession

extern "C" {

HRESULT WINAPI CeRapiInit(void) {
    Link &state = link();
    std::lock_guard guard(state.lock);
    if (state.phone)
        return CERAPI_E_ALREADYINITIALIZED;
    int fd = std::exchange(state.adopted, -1);
    if (const char *address = std::getenv("LUMENVEIL_RAPI_ADDRESS"); fd < 0 && address && *address) {
        HRESULT result = S_OK;
        if ((fd = connectTestAddress(address, &result)) < 0)
            return result;
    }
    if (fd < 0) {
        HRESULT result = S_OK;
        if ((fd = connectLinkedPhone(state, &result)) < 0 && FAILED(result))
            return result;
    }
    if (fd < 0)
        return openFolderPhone(state);
    state.phone = std::make_unique<WireBackend>(fd, state.timeout);
    return S_OK;
}

void WINAPI RapiUsePhone(const char *managerFolder, const char *session) {
    Link &state = link();
    std::lock_guard guard(state.lock);
    const bool linked = managerFolder && session;
    state.choice = linked ? Choice::Session : Choice::Emulated;
    state.managerFolder = linked ? managerFolder : "";
    state.session = linked ? session : "";
}

HRESULT WINAPI CeRapiUninit(void) {
    Link &state = link();
    std::lock_guard guard(state.lock);
    if (!state.phone)
        return E_FAIL;
    state.phone.reset(); // closes every handle still open, and the connection
    return S_OK;
}

HANDLE WINAPI CeCreateFile(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                           LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                           DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    return onPhone(INVALID_HANDLE_VALUE, [&](PhoneCalls &phone) {
        if (!lpFileName)
            return failHandle(ERROR_INVALID_PARAMETER);
        if (lpSecurityAttributes) // the wire carries none
            return failHandle(ERROR_NOT_SUPPORTED);
        return fromWire(phone.createFile(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                                         dwFlagsAndAttributes, hTemplateFile ? kInvalid : 0));
    });
}

BOOL WINAPI CeReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                       LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead) // before anything can fail, as Windows does
        *lpNumberOfBytesRead = 0;
    return onPhone(FALSE, [&](PhoneCalls &phone) {
        if (!lpNumberOfBytesRead || lpOverlapped || (!lpBuffer && nNumberOfBytesToRead))
            return fail(ERROR_INVALID_PARAMETER);
        return BOOL(phone.readFile(wireHandle(hFile), static_cast<char *>(lpBuffer), nNumberOfBytesToRead,
                                   lpNumberOfBytesRead));
    });
}

BOOL WINAPI CeWriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                        LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    return onPhone(FALSE, [&](PhoneCalls &phone) {
        if (!lpNumberOfBytesWritten || lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite))
            return fail(ERROR_INVALID_PARAMETER);
        return BOOL(phone.writeFile(wireHandle(hFile), static_cast<const char *>(lpBuffer),
                                    nNumberOfBytesToWrite, lpNumberOfBytesWritten));
    });
}

BOOL WINAPI CeCloseHandle(HANDLE hObject) {
    return onPhone(FALSE, [&](PhoneCalls &phone) { return BOOL(phone.closeHandle(wireHandle(hObject))); });
}

BOOL WINAPI CeDeleteFile(LPCWSTR lpFileName) {
    return onPhone(FALSE, [&](PhoneCalls &phone) {
        return lpFileName ? BOOL(phone.deleteFile(lpFileName)) : fail(ERROR_INVALID_PARAMETER);
    });
}

BOOL WINAPI CeMoveFile(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    return onPhone(FALSE, [&](PhoneCalls &phone) {
        return lpExistingFileName && lpNewFileName ? BOOL(phone.moveFile(lpExistingFileName, lpNewFileName))
                                                   : fail(ERROR_INVALID_PARAMETER);
    });
}

DWORD WINAPI CeGetLastError(void) {
    return t_lastError;
}

HRESULT WINAPI CeRapiGetError(void) {
    return t_rapiError;
}

BOOL WINAPI CeFindAllFiles(LPCWSTR szPath, DWORD dwFlags, LPDWORD lpdwFoundCount,
                           LPLPCE_FIND_DATA ppFindDataArray) {
    return onPhone(FALSE, [&](PhoneCalls &phone) {
        if (!szPath || !lpdwFoundCount || !ppFindDataArray)
            return fail(ERROR_INVALID_PARAMETER);
        *lpdwFoundCount = 0;
        *ppFindDataArray = nullptr;
        std::vector<RapiWire::FindData> found;
        if (!phone.findAllFiles(szPath, dwFlags, &found))
            return FALSE;
        if (found.empty())
            return TRUE;
        auto *array = static_cast<CE_FIND_DATA *>(std::calloc(found.size(), sizeof(CE_FIND_DATA)));
        if (!array)
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        for (size_t i = 0; i < found.size(); ++i)
            toFindData(found[i], &array[i]);
        *lpdwFoundCount = DWORD(found.size());
        *ppFindDataArray = array;
        return TRUE;
    });
}

HRESULT WINAPI CeRapiFreeBuffer(LPVOID Buffer) {
    std::free(Buffer);
    return S_OK;
}

DWORD WINAPI CeGetFileAttributes(LPCWSTR lpFileName) {
    return onPhone(INVALID_FILE_ATTRIBUTES, [&](PhoneCalls &phone) {
        return lpFileName ? phone.getFileAttributes(lpFileName) : failAttributes(ERROR_INVALID_PARAMETER);
    });
}

BOOL WINAPI CeCreateDirectory(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    return onPhone(FALSE, [&](PhoneCalls &phone) {
        if (!lpPathName)
            return fail(ERROR_INVALID_PARAMETER);
        return lpSecurityAttributes ? fail(ERROR_NOT_SUPPORTED) : BOOL(phone.createDirectory(lpPathName));
    });
}

BOOL WINAPI CeRemoveDirectory(LPCWSTR lpPathName) {
    return onPhone(FALSE, [&](PhoneCalls &phone) {
        return lpPathName ? BOOL(phone.removeDirectory(lpPathName)) : fail(ERROR_INVALID_PARAMETER);
    });
}

BOOL WINAPI CeGetVersionEx(LPCEOSVERSIONINFO lpVersionInformation) {
    return onPhone(FALSE, [&](PhoneCalls &phone) {
        if (!lpVersionInformation || lpVersionInformation->dwOSVersionInfoSize != sizeof(CEOSVERSIONINFO))
            return fail(ERROR_INVALID_PARAMETER);
        PhoneVersion version;
        if (!phone.getVersion(&version))
            return FALSE;
        *lpVersionInformation = CEOSVERSIONINFO{sizeof(CEOSVERSIONINFO), version.major,      version.minor,
                                                version.build,           version.platformId, {}};
        return TRUE;
    });
}

BOOL WINAPI CeGetStoreInformation(LPSTORE_INFORMATION lpsi) {
    return onPhone(FALSE, [&](PhoneCalls &phone) {
        PhoneStore store;
        if (!lpsi)
            return fail(ERROR_INVALID_PARAMETER);
        if (!phone.getStoreInformation(&store))
            return FALSE;
        *lpsi = STORE_INFORMATION{store.storeSize, store.freeSize};
        return TRUE;
    });
}

void WINAPI CeGetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
    onPhone(FALSE, [&](PhoneCalls &phone) {
        PhoneSystemInfo info;
        if (!lpSystemInfo)
            return fail(ERROR_INVALID_PARAMETER);
        if (!phone.getSystemInfo(&info))
            return FALSE;
        *lpSystemInfo = SYSTEM_INFO{info.architecture,
                                    0,
                                    info.pageSize,
                                    info.minimumAddress,
                                    info.maximumAddress,
                                    info.activeProcessors,
                                    info.processors,
                                    info.processorType,
                                    info.allocationGranularity,
                                    info.level,
                                    info.revision};
        return TRUE;
    });
}

LONG WINAPI CeRegOpenKeyEx(HKEY hKey, LPCWSTR lpszSubKey, DWORD /*dwReserved*/, REGSAM /*samDesired*/,
                           HKEY *phkResult) {
    return onPhone(LONG(ERROR_NOT_CONNECTED), [&](PhoneCalls &phone) {
        if (!phkResult)
            return refuse(ERROR_INVALID_PARAMETER);
        *phkResult = nullptr;
        uint32_t opened = 0;
        const LONG status = phone.regOpenKey(wireKey(hKey), nameOf(lpszSubKey), &opened);
        if (status == ERROR_SUCCESS)
            *phkResult = reinterpret_cast<HKEY>(uintptr_t(opened));
        return status;
    });
}

LONG WINAPI CeRegQueryValueEx(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                              LPBYTE lpData, LPDWORD lpcbData) {
    return onPhone(LONG(ERROR_NOT_CONNECTED), [&](PhoneCalls &phone) {
        if (lpReserved || (lpData && !lpcbData))
            return refuse(ERROR_INVALID_PARAMETER);
        return phone.regQueryValue(wireKey(hKey), nameOf(lpValueName), lpType, lpData, lpcbData);
    });
}

LONG WINAPI CeRegSetValueEx(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                            const BYTE *lpData, DWORD cbData) {
    return onPhone(LONG(ERROR_NOT_CONNECTED), [&](PhoneCalls &phone) {
        if (!lpData && cbData)
            return refuse(ERROR_INVALID_PARAMETER);
        return phone.regSetValue(wireKey(hKey), nameOf(lpValueName), dwType, lpData, cbData);
    });
}

LONG WINAPI CeRegCloseKey(HKEY hKey) {
    return onPhone(LONG(ERROR_NOT_CONNECTED),
                   [&](PhoneCalls &phone) { return phone.regCloseKey(wireKey(hKey)); });
}

} // extern "C"
