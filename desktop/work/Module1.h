// The desktop program's transfers to and from the phone over the link, and the phone-side pieces
// it installs.
#pragma once

#include <windows.h>

#include "DesktopFiles.h"
#include "ScreenSlots.h"
#include "SendRecords.h"
#include "TransferProgress.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// Reads the whole ordinary desktop file into `bytes`. False, with `error` naming the file and the
// reason.
bool LoadFileBytes(const QString &desktopPath, QByteArray *bytes, QString *error);

// Copies the open desktop file to the phone, replacing any file at `phonePath`. The bytes go to a
// new phone file of this send's own beside the old one, which they replace only once all are on
// the phone and the phone holds as many as it took: a failed send leaves the phone file as it was,
// and two sends at once each put a whole picture in place, the later one last. A send cut off on
// the way leaves its record, which FinishKilledSends finishes or undoes. False, with `error`
// naming the file and the reason.
bool SendOpenFileToPhone(QFile &source, const QString &phonePath, QString *error,
                         const TransferProgress &progress = {});

// Finishes, on the open link, the sends and restores of this phone that were cut off: when all the
// files of one were whole on the phone, they take their places (the old one or the new one is
// there, whole, never neither); otherwise, and for the files a failed send could not remove, they
// are removed. A record of another phone waits for it. Each program calls it when it opens the
// link, and each send before its own. What it did, in one line; empty when nothing was left.
QString FinishKilledSends();

// Copies a desktop file of any size to the phone, as SendOpenFileToPhone does. False, with
// `error` naming the file and the reason.
bool SendFileToPhone(const QString &desktopPath, const QString &phonePath, QString *error,
                     const TransferProgress &progress = {});

// SendOpenFileToPhone in two steps, for sends that are put in place together under one record (a
// restore's four screens): stage() puts one file's bytes on the phone beside the file they replace,
// place() puts every staged file in its place, in the order staged. Dropped before place(), it
// leaves the phone files as they were and nothing beside them; cut off before place(), the next
// command on the phone undoes it whole; cut off during place(), finishes it whole.
class PhoneSend {
public:
    // `restore`: the four screens of a backup, as the record tells it.
    explicit PhoneSend(bool restore = false);
    ~PhoneSend();
    PhoneSend(const PhoneSend &) = delete;
    PhoneSend &operator=(const PhoneSend &) = delete;

    bool stage(const QString &phonePath, QFile &source, QString *error,
               const TransferProgress &progress = {});
    // `placed` (may be null) takes how many were put in place, when it fails too.
    bool place(QString *error, size_t *placed = nullptr);

private:
    struct Staged {
        RecordedFile file;
        bool replacing; // a file was there to be replaced
        bool placed;
        // Whole, and the file it replaces already removed when it could not take its place: it stays
        // on the phone, recorded, for the next command there to put in place.
        bool waiting = false;
    };
    HANDLE createOwnFile(QString *error);
    void writeRecord(bool placing);

    SendRecord m_record;
    std::vector<Staged> m_staged;
};

// Why a picture was not sent to the screen `slot`, as the window and the command line say it.
QString SendFailureText(ScreenSlotIndex slot, const QString &error);

// Whether the phone has no file at `phonePath` (nor its folder), asked after a call on it failed.
bool PhoneFileMissing(const QString &phonePath);

// Reads the phone file at `phonePath` through and sets `size` to its length in bytes, or to -1 when
// the phone has no such file. False, with `error` naming the file and the reason, when it cannot
// be read.
bool PhoneFileSize(const QString &phonePath, qint64 *size, QString *error);

// Copies a phone file of any size to the desktop in chunks, replacing any file at `desktopPath`
// through the safe save: a failed fetch leaves it as it was. `digest` (may be null) takes in every
// byte fetched. False, with `error` naming the file and the reason.
bool FetchFileFromPhone(const QString &phonePath, const QString &desktopPath, QString *error,
                        QCryptographicHash *digest = nullptr, const TransferProgress &progress = {});

class SafeSaveFile;
// FetchFileFromPhone into a save of the caller's, open, which it does not commit: the caller puts
// several fetches in place together. Errors name `desktopPath`, the save's file.
bool FetchIntoSave(const QString &phonePath, SafeSaveFile &out, const QString &desktopPath, QString *error,
                   QCryptographicHash *digest = nullptr, const TransferProgress &progress = {});

// The folder that holds the running program, where the setup package and "SPV edition" ship and
// the backups are made.
QString ProgramFolder();

// Makes the phone folder `phonePath` ("\\IPSM\\Windows\\Start Menu") and any folder on its way that is
// missing, with CeCreateDirectory. `made` (may be null) takes each folder it made, outermost first.
bool EnsurePhoneFolder(const QString &phonePath, QString *error, QStringList *made = nullptr);

// The pictures the phone's four screens are set to, as its registry holds them (in kScreenSlots'
// order): a phone path, or an empty text for a screen whose value is not there.
bool ReadPhoneScreenSettings(std::array<QString, kScreenSlots.size()> *settings, QString *error);

// The phone's OS version and the free room in its storage, in words: "Windows CE 3.0 (build
// 12255), 1.50 MiB free of 16.00 MiB"; `room` (may be null) takes the free room alone.
bool ReadPhoneSystem(QString *text, QString *error, QString *room = nullptr);

// Opens libRapi, the phone link, from the program folder. The program calls it by name, bound at
// the first call, but does not need it to start, so that the help, the version and make-screen
// work without it. False, with `error` saying why it cannot be opened.
bool OpenPhoneLinkLibrary(QString *error);

// The phone-side pieces ship for each processor a phone may have, each in a folder of the program
// folder's "phone" named after the processor ("phone/arm", "phone/x86-64"). A piece shipped in a
// processor's folder, and where it goes on the phone.
struct CompanionFile {
    const char *source;        // below the processor's folder, folders joined with "/"
    const char16_t *phonePath; // in the Accessories folder of the phone's Start Menu
};
inline constexpr CompanionFile kSetupPackage = {"LumenVeil.cab",
                                                u"\\IPSM\\Windows\\Start Menu\\Accessories\\LumenVeil.cab"};
// The phone program changes its name on the way.
inline constexpr CompanionFile kPhoneProgram = {"SPV edition/LumenVeilSPV.exe",
                                                u"\\IPSM\\Windows\\Start Menu\\Accessories\\LumenVeil.exe"};

// Copies one piece for the phone's processor (CeGetSystemInfo) from `programFolder` to its place on
// the phone, byte for byte, as a send does: a failed or cancelled copy leaves the phone file as it
// was, and removes the folders it made on the way. False, with `error` naming the file and the
// reason, or saying that this LumenVeil has no pieces for the phone's processor.
bool SendCompanionFile(const QString &programFolder, const CompanionFile &file, QString *error,
                       const TransferProgress &progress = {});
// Copies the setup package to the phone.
bool InstallCompanionPackage(const QString &programFolder, QString *error,
                             const TransferProgress &progress = {});

// The copies that the window's buttons and the command line make, told of their bytes as a send
// is. Each sets `message` to the box that follows: "Success!" and what to do next, or what failed
// and why (CancelledText() among it, when the progress stopped it).
// The setup package, as the first run copies it.
bool CopySetupPackage(const QString &programFolder, QString *message, const TransferProgress &progress = {});
// "Run first-time setup": copies the setup package, then marks the first run done.
bool RunFirstTimeSetup(const QString &programFolder, QString *message, const TransferProgress &progress = {});
// "Copy Lumen Veil SPV edition to phone": the phone program, as "LumenVeil.exe".
bool CopyPhoneProgram(const QString &programFolder, QString *message, const TransferProgress &progress = {});
