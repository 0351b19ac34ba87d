// The phone's side of the remote calls, over its folder and hive: what a Windows CE phone does
// for one RAPI session. libRapi's emulated phone and the phone's RAPI server on the wire both
// call this, so that a phone on the wire and the folder behave alike. Every call sets
// lastError() as the phone's GetLastError would be after it (the registry calls: their result).
//
// Handles are numbers of the session's own, never reused; a session holds kHandleLimit open files
// and searches at most, and as many open keys (beyond: ERROR_TOO_MANY_OPEN_FILES). Open files are shared with
// the other sessions of the process (the sharing modes hold across them); a session's end closes its handles
// and keys.
#pragma once

#include "PhoneCalls.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class FolderPhone : public PhoneCalls {
public:
    FolderPhone();
    ~FolderPhone();
    FolderPhone(const FolderPhone &) = delete;
    FolderPhone &operator=(const FolderPhone &) = delete;

    static constexpr size_t kHandleLimit = 64;

    DWORD lastError() const override { return m_lastError; }

    // Files. A handle is INVALID_HANDLE_VALUE's 32 bits when the open fails.
    uint32_t createFile(std::u16string_view name, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                        uint32_t templateFile) override;
    bool readFile(uint32_t handle, char *buffer, DWORD wanted, DWORD *done) override;
    bool writeFile(uint32_t handle, const char *bytes, DWORD count, DWORD *done) override;
    bool closeHandle(uint32_t handle) override;
    // The new position's low part, 0xFFFFFFFF with an error on failure; *high (when given) is
    // the distance's high part in and the position's out.
    DWORD setFilePointer(uint32_t handle, LONG distance, LONG *high, DWORD method);
    bool setEndOfFile(uint32_t handle);
    DWORD getFileSize(uint32_t handle, DWORD *high);

    // File management.
    bool deleteFile(std::u16string_view name) override;
    bool moveFile(std::u16string_view from, std::u16string_view to) override;
    bool copyFile(std::u16string_view from, std::u16string_view to, bool failIfExists);
    bool createDirectory(std::u16string_view path) override;
    bool removeDirectory(std::u16string_view path) override;
    DWORD getFileAttributes(std::u16string_view name) override;
    bool setFileAttributes(std::u16string_view name, DWORD attributes);
    uint32_t findFirstFile(std::u16string_view pattern, RapiWire::FindData *found);
    bool findNextFile(uint32_t handle, RapiWire::FindData *found);
    bool findClose(uint32_t handle);
    bool findAllFiles(std::u16string_view pattern, DWORD flags,
                      std::vector<RapiWire::FindData> *found) override;
    bool getSpecialFolderPath(DWORD csidl, std::u16string *path);

    // System.
    bool getVersion(PhoneVersion *version) override;
    bool getStoreInformation(PhoneStore *store) override;
    bool getSystemInfo(PhoneSystemInfo *info) override;
    // Sets the phone's clock (PhoneDevice::clock), not the host's.
    bool setSystemTime(uint64_t fileTime);

    // Registry: the four predefined keys by their values (HKEY_LOCAL_MACHINE 0x80000002), opened
    // keys by the numbers these give.
    LONG regOpenKey(uint32_t key, std::u16string_view subKey, uint32_t *result) override;
    LONG regCreateKey(uint32_t key, std::u16string_view subKey, uint32_t *result, DWORD *disposition);
    LONG regCloseKey(uint32_t key) override;
    LONG regQueryValue(uint32_t key, std::u16string_view name, DWORD *type, BYTE *data,
                       DWORD *cbData) override;
    LONG regSetValue(uint32_t key, std::u16string_view name, DWORD type, const BYTE *data,
                     DWORD cbData) override;
    LONG regDeleteValue(uint32_t key, std::u16string_view name);
    // Deletes the subkey and the keys below it, as Windows CE does.
    LONG regDeleteKey(uint32_t key, std::u16string_view subKey);
    // The key's index-th subkey's name, and its index-th value; ERROR_NO_MORE_ITEMS past the last.
    LONG regEnumKey(uint32_t key, DWORD index, std::u16string *name);
    LONG regEnumValue(uint32_t key, DWORD index, std::u16string *name, DWORD *type, std::string *data);
    LONG regQueryInfoKey(uint32_t key, PhoneKeyInfo *info);

    struct OpenFile {
        int fd;
        DWORD access;
        DWORD share;
        uint64_t device;
        uint64_t inode;
        bool changed; // made, emptied or written through this handle: synced when it closes
    };

private:
    struct Listing {
        std::vector<RapiWire::FindData> entries;
        size_t next = 0;
    };
    BOOL fail(DWORD error);
    uint32_t failValue(DWORD error); // INVALID_HANDLE_VALUE's, INVALID_FILE_SIZE's 32 bits
    LONG regResult(LONG result);
    OpenFile *findFile(uint32_t handle);
    uint32_t newHandle();
    bool roomForHandle() const;
    DWORD mapClosedFile(std::u16string_view name, DWORD folderError, std::string *hostPath);
    DWORD keyOf(uint32_t key, HKEY *out);
    DWORD list(std::u16string_view pattern, std::vector<RapiWire::FindData> *found);

    DWORD m_lastError = ERROR_SUCCESS;
    uint32_t m_nextHandle = 0x100;
    std::map<uint32_t, OpenFile> m_files;
    std::map<uint32_t, Listing> m_listings;
    std::map<uint32_t, HKEY> m_keys;
    std::map<uint32_t, HKEY> m_roots; // the predefined keys opened so far
};
