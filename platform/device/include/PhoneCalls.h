// The calls libRapi makes of a phone, in the phone's own terms (32-bit handles, UTF-16 names):
// answered by the emulated phone's folder (FolderPhone) or by a phone on the wire. After each,
// lastError() is the phone's GetLastError.
#pragma once

#include "FindData.h"
#include "PhoneProcessor.h"

#include <windows.h>

#include <cstdint>
#include <string_view>
#include <vector>

// The phone's version and its store, as CEOSVERSIONINFO and STORE_INFORMATION give them. The
// emulated phone is a Smartphone 2002 handset: Windows CE 3.0, build 12255 (PC tools know 11171
// as Pocket PC 2002).
struct PhoneVersion {
    DWORD major = 3;
    DWORD minor = 0;
    DWORD build = 12255;
    DWORD platformId = 3; // VER_PLATFORM_WIN32_CE
};

// What a registry key holds, as RegQueryInfoKey counts it: names in characters without their
// NUL, data in bytes.
struct PhoneKeyInfo {
    DWORD subKeys = 0;
    DWORD longestSubKey = 0;
    DWORD values = 0;
    DWORD longestValueName = 0;
    DWORD largestValue = 0;
};

struct PhoneStore {
    DWORD storeSize = 0;
    DWORD freeSize = 0;
};

// The phone's processor and memory, as SYSTEM_INFO gives them: by default those of a phone of this
// PC's processor, whose programs this PC runs.
struct PhoneSystemInfo {
    WORD architecture = PhoneProcessor::thisPc().architecture;
    DWORD pageSize = 4096;
    DWORD minimumAddress = 0x10000;
    DWORD maximumAddress = 0x7fffffff;
    DWORD activeProcessors = 1;
    DWORD processors = 1;
    DWORD processorType = PhoneProcessor::thisPc().type;
    DWORD allocationGranularity = 0x10000;
    WORD level = 4;
    WORD revision = 0;
};

class PhoneCalls {
public:
    virtual ~PhoneCalls() = default;
    virtual DWORD lastError() const = 0;
    // The link's HRESULT for the last call (CeRapiGetError): S_OK when the phone answered.
    virtual HRESULT rapiError() const { return S_OK; }

    // A handle is INVALID_HANDLE_VALUE's 32 bits when the open fails.
    virtual uint32_t createFile(std::u16string_view name, DWORD access, DWORD share, DWORD disposition,
                                DWORD flags, uint32_t templateFile) = 0;
    virtual bool readFile(uint32_t handle, char *buffer, DWORD wanted, DWORD *done) = 0;
    virtual bool writeFile(uint32_t handle, const char *bytes, DWORD count, DWORD *done) = 0;
    virtual bool closeHandle(uint32_t handle) = 0;
    virtual bool deleteFile(std::u16string_view name) = 0;
    virtual bool moveFile(std::u16string_view from, std::u16string_view to) = 0;
    virtual bool createDirectory(std::u16string_view path) = 0;
    virtual bool removeDirectory(std::u16string_view path) = 0;
    virtual DWORD getFileAttributes(std::u16string_view name) = 0;
    // Every entry the pattern matches ("\IPSM\*.*"); false with the error for a bad pattern.
    virtual bool findAllFiles(std::u16string_view pattern, DWORD flags,
                              std::vector<RapiWire::FindData> *found) = 0;
    virtual bool getVersion(PhoneVersion *version) = 0;
    virtual bool getStoreInformation(PhoneStore *store) = 0;
    virtual bool getSystemInfo(PhoneSystemInfo *info) = 0;

    // Registry: predefined keys by their values (HKEY_LOCAL_MACHINE 0x80000002), opened keys by
    // the numbers these give; Win32's results and the registry calls' own semantics.
    virtual LONG regOpenKey(uint32_t key, std::u16string_view subKey, uint32_t *result) = 0;
    virtual LONG regQueryValue(uint32_t key, std::u16string_view name, DWORD *type, BYTE *data,
                               DWORD *cbData) = 0;
    virtual LONG regSetValue(uint32_t key, std::u16string_view name, DWORD type, const BYTE *data,
                             DWORD cbData) = 0;
    virtual LONG regCloseKey(uint32_t key) = 0;
};
