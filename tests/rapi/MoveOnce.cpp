// One CeMoveFile and nothing else, for the test that watches what it leaves on the disk.
#include <rapi.h>

#include <QString>

int main(int argc, char **argv) {
    if (argc != 3 || CeRapiInit() != S_OK)
        return 2;
    const QString from = QString::fromLocal8Bit(argv[1]), to = QString::fromLocal8Bit(argv[2]);
    const bool moved =
        CeMoveFile(reinterpret_cast<LPCWSTR>(from.utf16()), reinterpret_cast<LPCWSTR>(to.utf16()));
    CeRapiUninit();
    return moved ? 0 : 1;
}
