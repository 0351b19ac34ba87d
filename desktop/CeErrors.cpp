#include "CeErrors.h"

#include <algorithm>
#include <iterator>

namespace {

struct CeErrorReason {
    DWORD error;
    const char *reason;
};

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
    {ERROR_FILE_EXISTS, "the file already exists"},
    {ERROR_INVALID_PARAMETER, "a parameter is not valid"},
    {ERROR_INVALID_NAME, "the name is not a valid phone file name"},
    {ERROR_FILENAME_EXCED_RANGE, "the name or path is too long"},
    {ERROR_NOT_CONNECTED, "the phone is not connected"},
};

} // namespace

QString CeErrorText(DWORD error) {
    const auto *found = std::find_if(std::begin(kCeErrorReasons), std::end(kCeErrorReasons),
                                     [error](const CeErrorReason &known) { return known.error == error; });
    const char *reason = found != std::end(kCeErrorReasons) ? found->reason : "an unknown error";
    return QStringLiteral("%1 (CE error %2)").arg(QLatin1String(reason)).arg(error);
}
