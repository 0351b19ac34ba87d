#include "ProgramRun.h"

#include "PhoneDevice.h"
#include "PhoneFiles.h"
#include "PhoneShell.h"
#include "ProgramScreen.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <elf.h>

#include <cstring>

namespace ProgramRun {

namespace {

// What makes an executable one of this machine: ELF, of this word size, byte order and processor.
struct Machine {
    unsigned char elfClass = 0;
    unsigned char byteOrder = 0;
    Elf64_Half machine = 0;

    bool operator==(const Machine &) const = default;
};

// The machine of an ELF header (the 64- and 32-bit headers agree up to e_machine), or nothing.
bool machineOf(const QByteArray &header, Machine *out) {
    if (header.size() < static_cast<qsizetype>(sizeof(Elf64_Ehdr)) || !header.startsWith(ELFMAG))
        return false;
    Elf64_Ehdr ehdr;
    std::memcpy(&ehdr, header.constData(), sizeof ehdr);
    if (ehdr.e_type != ET_EXEC && ehdr.e_type != ET_DYN)
        return false;
    *out = {ehdr.e_ident[EI_CLASS], ehdr.e_ident[EI_DATA], ehdr.e_machine};
    return true;
}

constexpr int kEndingMilliseconds = 3000; // how long a program asked to end has to go

const Machine &thisMachine() {
    static const Machine machine = [] {
        QFile self(QStringLiteral("/proc/self/exe"));
        Machine m;
        if (self.open(QIODevice::ReadOnly))
            machineOf(self.read(sizeof(Elf64_Ehdr)), &m);
        return m;
    }();
    return machine;
}

// A folder of the runtime location that goes with the program's process.
QTemporaryDir *runtimeFolder(QObject *owner) {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    auto *folder = new QTemporaryDir(QDir(runtime).filePath(QStringLiteral("lumenveil-phone-XXXXXX")));
    if (!folder->isValid()) {
        delete folder;
        return nullptr;
    }
    QObject::connect(owner, &QObject::destroyed, [folder] { delete folder; });
    return folder;
}

} // namespace

bool start(const QString &cePath, ProgramScreen *screen, QPoint screenAt, QString *said) {
    QString why;
    const std::unique_ptr<QFile> file = PhoneFiles::openOrdinary(cePath, &why);
    Machine machine;
    if (!file || !machineOf(file->peek(sizeof(Elf64_Ehdr)), &machine) || !(machine == thisMachine())) {
        *said = kCannotRun;
        return false;
    }
    auto *process = new QProcess(screen);
    QTemporaryDir *folder = runtimeFolder(process);
    const QString copyPath = folder ? folder->filePath(cePath.section(u'\\', -1)) : QString();
    QFile copy(copyPath);
    if (!folder || !copy.open(QIODevice::WriteOnly) || copy.write(file->readAll()) != file->size() ||
        !copy.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *said = QStringLiteral("The program cannot be copied to run: %1").arg(copy.errorString());
        delete process;
        return false;
    }
    copy.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LUMENVEIL_PHONE"), PhoneDevice::folder());
    screen->describeTo(&environment);
    process->setProcessEnvironment(environment);
    process->setProgram(copyPath);
    // A window that cannot go into the screen goes over it (Qt's own option of every Qt program).
    if (!environment.contains(QLatin1String(PhoneShell::kScreenVariable)))
        process->setArguments({QStringLiteral("-qwindowgeometry"),
                               QStringLiteral("176x220+%1+%2").arg(screenAt.x()).arg(screenAt.y())});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    // The program goes with the phone's screen, before its process object does.
    QObject::connect(screen, &QObject::destroyed, process, [process] {
        process->kill();
        process->waitForFinished();
    });
    const QString name = cePath.section(u'\\', -1);
    process->start();
    // A start that fails shows at once (the copy cannot be run from the runtime folder, say).
    if (!process->waitForStarted()) {
        *said = QStringLiteral("%1 cannot be started: %2").arg(name, process->errorString());
        delete process;
        return false;
    }
    *said = QStringLiteral("%1 runs.").arg(name);
    return true;
}

void endAll(ProgramScreen *screen) {
    for (QProcess *process : screen->findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        process->terminate();
        QTimer::singleShot(kEndingMilliseconds, process, &QProcess::kill);
    }
}

} // namespace ProgramRun
