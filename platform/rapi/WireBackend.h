// The calls over a phone's RAPI connection: each a request packet and its reply, written and read
// by the wire codec's table. A link that breaks or times out, or a reply that breaks the
// protocol, closes the connection; every call after fails at once.
#pragma once

#include "PhoneCalls.h"
#include "RapiCodec.h"

#include <chrono>
#include <set>

class WireBackend : public PhoneCalls {
public:
    WireBackend(int fd, std::chrono::milliseconds timeout);
    ~WireBackend() override;
    WireBackend(const WireBackend &) = delete;
    WireBackend &operator=(const WireBackend &) = delete;

    DWORD lastError() const override { return m_lastError; }
    HRESULT rapiError() const override { return m_rapiError; }

    uint32_t createFile(std::u16string_view name, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                        uint32_t templateFile) override;
    bool readFile(uint32_t handle, char *buffer, DWORD wanted, DWORD *done) override;
    bool writeFile(uint32_t handle, const char *bytes, DWORD count, DWORD *done) override;
    bool closeHandle(uint32_t handle) override;
    bool deleteFile(std::u16string_view name) override;
    bool moveFile(std::u16string_view from, std::u16string_view to) override;
    bool createDirectory(std::u16string_view path) override;
    bool removeDirectory(std::u16string_view path) override;
    DWORD getFileAttributes(std::u16string_view name) override;
    bool findAllFiles(std::u16string_view pattern, DWORD flags,
                      std::vector<RapiWire::FindData> *found) override;
    bool getVersion(PhoneVersion *version) override;
    bool getStoreInformation(PhoneStore *store) override;
    bool getSystemInfo(PhoneSystemInfo *info) override;
    LONG regOpenKey(uint32_t key, std::u16string_view subKey, uint32_t *result) override;
    LONG regQueryValue(uint32_t key, std::u16string_view name, DWORD *type, BYTE *data,
                       DWORD *cbData) override;
    LONG regSetValue(uint32_t key, std::u16string_view name, DWORD type, const BYTE *data,
                     DWORD cbData) override;
    LONG regCloseKey(uint32_t key) override;

private:
    bool exchange(RapiWire::Call call, RapiWire::NamedFields request, RapiWire::Reply *reply);
    bool closeLink(DWORD error);
    bool boolCall(RapiWire::Call call, RapiWire::NamedFields request);
    bool knownHandle(uint32_t handle);
    bool knownKey(uint32_t key);
    LONG refusedKey();
    bool transferChunk(RapiWire::Call call, uint32_t handle, char *buffer, DWORD count, DWORD *moved);

    int m_fd;
    std::chrono::milliseconds m_timeout;
    DWORD m_lastError = ERROR_SUCCESS;
    HRESULT m_rapiError = S_OK;
    DWORD m_closedFor = ERROR_DEVICE_NOT_CONNECTED; // why the link was closed, once it is
    std::set<uint32_t> m_handles;                   // the files the phone opened for us
    std::set<uint32_t> m_keys;                      // and the keys
};
