#include "CeErrors.h"

#include "ErrorReason.h"

#include <rapi.h>

namespace {

using CeErrorReason = ErrorReason<DWORD>;

const CeErrorReason kCeErrorReasons[] = {
    {ERROR_FILE_NOT_FOUND, "the file does not exist"},
    {ERROR_PATH_NOT_FOUND, "a folder on its path does not exist"},
    {ERROR_TOO_MANY_OPEN_FILES, "too many files are open on the phone"},
    {ERROR_ACCESS_DENIED, "access is denied (it may be a folder or read-only)"},
    {ERROR_INVALID_HANDLE, "the file handle is not valid"},
    {ERROR_NOT_ENOUGH_MEMORY, "the phone has not enough memory"},
    {ERROR_OUTOFMEMORY, "the phone has not enough memory"},
    {ERROR_WRITE_FAULT, "the phone could not write"},
    {ERROR_READ_FAULT, "the phone could not read"},
    {ERROR_SHARING_VIOLATION, "another program is using the file"},
    {ERROR_HANDLE_DISK_FULL, "the phone's storage is full"},
    {ERROR_DISK_FULL, "the phone's storage is full"},
    {ERROR_NOT_SUPPORTED, "the phone does not support the request"},
    {ERROR_REQ_NOT_ACCEP, "the phone serves as many connections as it can; try again when one has ended"},
    {ERROR_FILE_EXISTS, "the file already exists"},
    {ERROR_INVALID_PARAMETER, "a parameter is not valid"},
    {ERROR_INVALID_NAME, "the name is not a valid phone file name"},
    {ERROR_FILENAME_EXCED_RANGE, "the name or path is too long"},
    {ERROR_NOT_CONNECTED, "the phone is not connected"},
    {ERROR_DEVICE_NOT_CONNECTED, "the phone was disconnected"},
    {ERROR_INVALID_DATA, "the phone's answer was not valid"},
    {ERROR_TIMEOUT, "the phone did not answer in time"},
};

// What the phone's own reasons mean when the link is opened.
const CeErrorReason kOpeningReasons[] = {
    {ERROR_DIRECTORY, "a file stands where the phone's folder, or one inside it, should be"},
    {ERROR_ACCESS_DENIED, "the phone's folder cannot be made or written"},
    {ERROR_DISK_FULL, "there is no room to make the phone's folder"},
    {ERROR_CANNOT_MAKE, "the phone's folder cannot be made"},
};

} // namespace

QString CeErrorText(DWORD error) {
    const char *reason = ReasonFor(kCeErrorReasons, error);
    return QStringLiteral("%1 (CE error %2)")
        .arg(QLatin1String(reason ? reason : "an unknown error"))
        .arg(error);
}

bool CeCallRefused() {
    // E_FAIL is the link's own: closed, cut, or never open. CeGetLastError says which.
    const HRESULT refusal = CeRapiGetError();
    return FAILED(refusal) && refusal != E_FAIL;
}

QString LastCeErrorText() {
    if (!CeCallRefused())
        return CeErrorText(CeGetLastError());
    const HRESULT refusal = CeRapiGetError();
    const QString code = QStringLiteral("RAPI error 0x%1").arg(quint32(refusal), 8, 16, QLatin1Char('0'));
    if (HRESULT_FACILITY(refusal) == FACILITY_WIN32)
        return QStringLiteral("the phone refused the call: %1 (%2)")
            .arg(CeErrorText(DWORD(HRESULT_CODE(refusal))), code);
    if (refusal == E_NOTIMPL)
        return QStringLiteral("the phone does not know the call (%1)").arg(code);
    return QStringLiteral("the phone refused the call (%1)").arg(code);
}

QString CeRapiInitText(HRESULT result) {
    const QString code = QStringLiteral("CeRapiInit gave 0x%1").arg(quint32(result), 8, 16, QLatin1Char('0'));
    if (HRESULT_FACILITY(result) != FACILITY_WIN32)
        return QStringLiteral("the link gave no reason (%1)").arg(code);
    const DWORD error = HRESULT_CODE(result);
    const char *opening = ReasonFor(kOpeningReasons, error);
    const QString reason = opening ? QLatin1String(opening) : CeErrorText(error);
    return QStringLiteral("%1 (%2)").arg(reason, code);
}
