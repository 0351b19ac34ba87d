// One CeCreateFile for writing and its CeCloseHandle, nothing written, for the test that watches
// what the close syncs: OpenOnce PATH DISPOSITION (the number CeCreateFile takes).
#include <rapi.h>

#include <QString>

int main(int argc, char **argv) {
    if (argc != 3 || CeRapiInit() != S_OK)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const HANDLE file =
        CeCreateFile(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_WRITE, 0, nullptr,
                     DWORD(QString::fromLocal8Bit(argv[2]).toUInt()), FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool closed = file != INVALID_HANDLE_VALUE && CeCloseHandle(file);
    CeRapiUninit();
    return closed ? 0 : 1;
}
