#include "PackageInstall.h"

#include "CeSetup.h"
#include "PhoneDevice.h"
#include "PhoneFiles.h"
#include "StartMenu.h"

#include <libgcab.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace PackageInstall {

namespace {

// How often the window hears how far an install is.
constexpr int kProgressIntervalMs = 100;
// The folder beside the packages' folders that an install extracts into before it moves in.
constexpr char kStagingPattern[] = "~installing-XXXXXX";

struct PackedFile {
    QString name;
    qint64 size = 0;
};

// Drops one GLib reference when the pointer goes out of scope; unique_ptr does not call it for
// null.
template <typename T> struct GObjectUnref {
    void operator()(T *object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

QString hostPathOf(const QString &cePath) {
    PhoneDevice::MappedPath mapped;
    return PhoneDevice::mapPath(cePath.toStdU16String(), &mapped) == ERROR_SUCCESS ? mapped.hostPath
                                                                                   : QString();
}

// The cabinet's headers, read from its file (its data is read as it is extracted), and its files.
// The file is the one opened and checked already, reached through its descriptor, so that what is
// read is what was checked; gcab needs a stream it can seek in, which such a path gives.
bool load(const QFile &checked, GCabCabinet *cab, QList<PackedFile> *files, QString *why) {
    const QByteArray opened = "/proc/self/fd/" + QByteArray::number(checked.handle());
    GObjectPtr<GFile> path(g_file_new_for_path(opened.constData()));
    GError *failure = nullptr;
    GObjectPtr<GFileInputStream> stream(g_file_read(path.get(), nullptr, &failure));
    if (!stream || !gcab_cabinet_load(cab, G_INPUT_STREAM(stream.get()), nullptr, &failure)) {
        const GErrorPtr error(failure);
        *why = QString::fromUtf8(error->message);
        return false;
    }
    GPtrArray *folders = gcab_cabinet_get_folders(cab);
    for (guint f = 0; f < folders->len; ++f) {
        GSList *list = gcab_folder_get_files(static_cast<GCabFolder *>(g_ptr_array_index(folders, f)));
        for (GSList *item = list; item; item = item->next) {
            auto *file = static_cast<GCabFile *>(item->data);
            files->append({QString::fromUtf8(gcab_file_get_name(file)), qint64(gcab_file_get_size(file))});
        }
        g_slist_free(list);
    }
    return true;
}

// A file of the package as it is installed: its member in the cabinet, its name in the package's
// folder, and the Start menu shortcut the control file asks for it (empty for none).
struct InstalledFile {
    QString member;
    QString name;
    QString shortcut;
};

// What the control file says: the package's folder below "\Program Files" and its files.
struct Plan {
    QString folder; // "\Program Files\LumenVeil"
    QList<InstalledFile> files;
    uint32_t processor = CeSetup::kAnyProcessor;
};

// A path the phone takes, whether or not its folders are there yet.
bool isPhonePath(const QString &path) {
    PhoneDevice::MappedPath mapped;
    const DWORD error = PhoneDevice::mapPath(path.toStdU16String(), &mapped);
    return error != ERROR_INVALID_NAME && error != ERROR_FILENAME_EXCED_RANGE;
}

// A name the phone takes for a file of its own in the package's `folder`: the file there, and its
// shortcut, each within the phone's longest path.
bool isPlainName(const QString &folder, const InstalledFile &file) {
    if (file.name.isEmpty() || file.name.contains(u'\\'))
        return false;
    return isPhonePath(StartMenu::join(folder, file.name)) &&
           (file.shortcut.isEmpty() || isPhonePath(file.shortcut));
}

// The processor's words for a package's dwProcessorType.
QString processorWords(uint32_t type, const PhoneProcessor &phone) {
    if (type == kStrongArm.type)
        return QString::fromLatin1(kStrongArm.words);
    if (type == phone.type)
        return QString::fromLatin1(phone.words);
    return QStringLiteral("processor %1").arg(type);
}

// Reads the control file unpacked into `staging` and checks what it says: every file in one folder
// of "\Program Files", shortcuts only in the Start menu. False, with `why`, for a package this
// phone's installer does not take.
bool readPlan(const QString &staging, const QString &control, const QList<PackedFile> &members, Plan *plan,
              QString *why) {
    QFile file(staging + u'/' + control);
    CeSetup::Setup setup;
    std::string error;
    if (!file.open(QIODevice::ReadOnly) || !CeSetup::read(file.readAll().toStdString(), &setup, &error)) {
        *why =
            error.empty() ? QStringLiteral("its control file cannot be read") : QString::fromStdString(error);
        return false;
    }
    plan->processor = setup.processor;
    const QString programFiles = QLatin1String(CeSetup::kProgramFiles) + u'\\';
    for (const CeSetup::File &packed : setup.files) {
        const QString folder = QString::fromStdString(packed.folder);
        const QString name = folder.mid(programFiles.size());
        if (!folder.startsWith(programFiles) || name.isEmpty() || name.contains(u'\\') ||
            (!plan->folder.isEmpty() && plan->folder != QStringLiteral("\\Program Files\\") + name)) {
            *why = QStringLiteral("it puts files in \"%1\", a folder this phone's installer does not make")
                       .arg(folder);
            return false;
        }
        plan->folder = QStringLiteral("\\Program Files\\") + name;
        QString shortcut;
        for (const CeSetup::Link &link : setup.links) {
            if (link.member == packed.member && link.folder == CeSetup::kStartMenu)
                shortcut = StartMenu::join(StartMenu::kRoot,
                                           QString::fromStdString(link.name) + QStringLiteral(".lnk"));
        }
        // Its member is the cabinet's file of its number: "0LumenVe.001" for 1.
        const QString number = QStringLiteral(".%1").arg(packed.member, 3, 10, QLatin1Char('0'));
        const auto member = std::find_if(members.begin(), members.end(),
                                         [&](const PackedFile &m) { return m.name.endsWith(number); });
        if (packed.member == 0 || member == members.end()) {
            *why =
                QStringLiteral("its control file names file %1, which it does not hold").arg(packed.member);
            return false;
        }
        plan->files.append({member->name, QString::fromStdString(packed.name), shortcut});
    }
    if (plan->files.isEmpty()) {
        *why = QStringLiteral("its control file names no files");
        return false;
    }
    return true;
}

// The name the package's member `member` is installed under; the member's own for one not installed.
QString installedName(const Plan &plan, const QString &member) {
    for (const InstalledFile &file : plan.files) {
        if (file.member == member)
            return file.name;
    }
    return member;
}

// Gives each unpacked member in `staging` its installed name, and removes the rest (the control
// file among them).
bool nameFiles(const QString &staging, const Plan &plan) {
    const QString named = staging + QStringLiteral("/~named");
    if (!QDir().mkdir(named))
        return false;
    for (const InstalledFile &file : plan.files) {
        if (!QFile::rename(staging + u'/' + file.member, named + u'/' + file.name))
            return false;
    }
    for (const QString &left : QDir(staging).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(staging + u'/' + left);
    for (const InstalledFile &file : plan.files) {
        if (!QFile::rename(named + u'/' + file.name, staging + u'/' + file.name))
            return false;
    }
    return QDir().rmdir(named);
}

// What an extraction that runs on a thread of its own leaves for the window's thread.
struct Extraction {
    GCabCabinet *cab = nullptr;
    QString folder;  // host path
    QString current; // the packed file being written
    QString control; // the control file, unpacked before the rest, whose bytes the progress leaves out
    GErrorPtr error;
    bool done = false;
    GObjectPtr<GCancellable> cancel{g_cancellable_new()};
    std::function<void()> beforeFile; // run on the extraction's thread before each file
};

gboolean noteFile(GCabFile *file, gpointer data) {
    auto *extraction = static_cast<Extraction *>(data);
    extraction->current = QString::fromUtf8(gcab_file_get_name(file));
    if (extraction->beforeFile)
        extraction->beforeFile();
    return !g_cancellable_is_cancelled(extraction->cancel.get());
}

void extract(Extraction *extraction) {
    GObjectPtr<GFile> folder(g_file_new_for_path(QFile::encodeName(extraction->folder).constData()));
    GError *failure = nullptr;
    extraction->done = gcab_cabinet_extract(extraction->cab, folder.get(), noteFile, nullptr, extraction,
                                            extraction->cancel.get(), &failure);
    extraction->error.reset(failure);
}

gboolean isNamed(GCabFile *file, gpointer name) {
    return g_strcmp0(gcab_file_get_name(file), static_cast<const char *>(name)) == 0;
}

// Unpacks the control file alone into `folder`, so that what it says is checked before the rest.
bool extractControl(GCabCabinet *cab, const QString &folder, const QString &control) {
    GObjectPtr<GFile> out(g_file_new_for_path(QFile::encodeName(folder).constData()));
    QByteArray name = control.toUtf8();
    return gcab_cabinet_extract(cab, out.get(), isNamed, nullptr, name.data(), nullptr, nullptr);
}

// The bytes of the package's files unpacked into `folder` so far, its control file left out.
qint64 bytesIn(const QString &folder, const QString &control) {
    qint64 bytes = 0;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden); it.hasNext();) {
        const QFileInfo file(it.next());
        if (file.fileName() != control)
            bytes += file.size();
    }
    return bytes;
}

bool isCancelled(const Extraction &extraction) {
    return g_cancellable_is_cancelled(extraction.cancel.get());
}

// Runs the extraction on a thread of its own; the window goes on and is told how far it is. False
// when it was cancelled, by the progress or by the program's end.
bool extractTelling(Extraction *extraction, qint64 total, const Progress &progress) {
    if (!QCoreApplication::instance() || !progress) {
        extract(extraction);
        return true;
    }
    std::unique_ptr<QThread> worker(QThread::create(extract, extraction));
    QEventLoop loop;
    const auto tell = [&] {
        if (!isCancelled(*extraction) && !progress(bytesIn(extraction->folder, extraction->control), total))
            g_cancellable_cancel(extraction->cancel.get());
    };
    // The extraction waits for the window at each file, so that a cancel there lands before it.
    extraction->beforeFile = [&] { QMetaObject::invokeMethod(&loop, tell, Qt::BlockingQueuedConnection); };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, tell);
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    timer.start(kProgressIntervalMs);
    worker->start();
    loop.exec();
    if (!worker->isFinished()) { // the program is ending
        g_cancellable_cancel(extraction->cancel.get());
        while (!worker->wait(QDeadlineTimer(kProgressIntervalMs)))
            QCoreApplication::sendPostedEvents(&loop, QEvent::MetaCall);
    }
    tell(); // the last word: all of it, and a cancel until the files are moved in
    return !isCancelled(*extraction);
}

QString writeFailure(const QString &path, const GError *error) {
    const QString reason = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE)
                               ? QString::fromLocal8Bit(std::strerror(ENOSPC))
                               : QString::fromUtf8(error->message);
    return QStringLiteral("%1 cannot be written: %2.").arg(path, reason);
}

// Removes the staging folders that an install killed on the way left in `programFiles`.
void removeLeftOvers(const QString &programFiles) {
    const QString pattern =
        QString::fromLatin1(kStagingPattern).replace(QStringLiteral("XXXXXX"), QStringLiteral("*"));
    for (const QString &name : QDir(programFiles).entryList({pattern}, QDir::Dirs | QDir::Hidden))
        QDir(programFiles + u'/' + name).removeRecursively();
}

// The shortcuts the control file asks for, to files in the installed `folder`; those written are
// removed when one cannot be.
bool writeShortcuts(const QString &folder, const QList<InstalledFile> &files, QString *said) {
    QStringList written;
    for (const InstalledFile &file : files) {
        const QString &shortcut = file.shortcut;
        QString why;
        if (shortcut.isEmpty())
            continue;
        if (!PhoneFiles::write(shortcut, StartMenu::shortcutTo(StartMenu::join(folder, file.name)), &why)) {
            *said = QStringLiteral("%1 %2.").arg(shortcut, why);
            for (const QString &done : written)
                QFile::remove(hostPathOf(done));
            return false;
        }
        written << shortcut;
    }
    return true;
}

// Puts the extracted `staging` folder in the place of the package's `folder` and writes the
// shortcuts; an earlier install's folder waits at `aside` (a free name) until all is done, and is
// put back when anything fails.
bool moveIn(const QString &staging, const QString &folder, const QString &aside,
            const QList<InstalledFile> &files, QString *said) {
    const QString target = hostPathOf(folder);
    const bool earlier = QFileInfo::exists(target);
    if (target.isEmpty() || (earlier && !QDir().rename(target, aside))) {
        *said = QStringLiteral("%1 cannot be replaced.").arg(folder);
        return false;
    }
    const bool placed = QDir().rename(staging, target);
    if (!placed)
        *said = QStringLiteral("%1 cannot be made.").arg(folder);
    if (placed && writeShortcuts(folder, files, said))
        return true;
    if (placed)
        QDir(target).removeRecursively();
    if (earlier)
        QDir().rename(aside, target);
    return false;
}

bool nothingInstalled(QString *said, const QString &cause) {
    *said = cause + QStringLiteral(" Nothing was installed.");
    return false;
}

} // namespace

namespace {

QString refusedName(const QString &fileName, const QString &name) {
    return QStringLiteral("%1 holds \"%2\", which is no file name this phone takes.").arg(fileName, name);
}

// A cabinet member's name, before it is unpacked: one name, no path.
bool isMemberName(const QString &name) {
    return !name.isEmpty() && !name.contains(u'\\') && !name.contains(u'/') && name != u"." && name != u"..";
}

} // namespace

bool install(const QString &cePath, QString *said, const Progress &progress, const PhoneProcessor &processor,
             QString *folder) {
    // The window goes on while a package is extracted, and may be asked for another; a PC may ask
    // for one on the phone's RAPI port meanwhile.
    static std::atomic<bool> installing = false;
    if (installing.exchange(true)) {
        *said = QStringLiteral("Another package is being installed.");
        return false;
    }
    const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool> *)> busy(
        &installing, [](std::atomic<bool> *flag) { *flag = false; });
    const QString fileName = cePath.section(u'\\', -1);
    QString why;
    const std::unique_ptr<QFile> package = PhoneFiles::openOrdinary(cePath, &why);
    if (!package) {
        *said = QStringLiteral("%1 %2.").arg(cePath, why);
        return false;
    }
    GObjectPtr<GCabCabinet> cab(gcab_cabinet_new());
    QList<PackedFile> files;
    if (!load(*package, cab.get(), &files, &why))
        return nothingInstalled(said, QStringLiteral("%1 is damaged (%2).").arg(fileName, why));
    if (files.isEmpty())
        return nothingInstalled(said, QStringLiteral("%1 holds no files.").arg(fileName));
    // The control file, "<name>.000", says what the rest is.
    const auto control = std::find_if(files.begin(), files.end(), [](const PackedFile &f) {
        return f.name.endsWith(QStringLiteral(".000"));
    });
    if (control == files.end())
        return nothingInstalled(
            said, QStringLiteral("%1 is no Windows CE setup package: it has no control file.").arg(fileName));
    qint64 total = 0;
    for (const PackedFile &packed : files) {
        if (!isMemberName(packed.name))
            return nothingInstalled(said, refusedName(fileName, packed.name));
        if (packed.name != control->name)
            total += packed.size;
    }
    const QString programFiles = QStringLiteral("\\Program Files");
    if (!PhoneFiles::makeFolder(programFiles, &why))
        return nothingInstalled(said, QStringLiteral("%1 %2.").arg(programFiles, why));

    // Extracted into a folder of its own, moved in only once all the files are there.
    const QString programFilesHost = hostPathOf(programFiles);
    removeLeftOvers(programFilesHost);
    QTemporaryDir staging(programFilesHost + u'/' + QLatin1String(kStagingPattern));
    QTemporaryDir aside(programFilesHost + u'/' + QLatin1String(kStagingPattern));
    if (!staging.isValid() || !aside.isValid() || !QDir(aside.path()).removeRecursively())
        return nothingInstalled(said, QStringLiteral("%1 cannot be written.").arg(programFiles));
    Plan plan;
    if (!extractControl(cab.get(), staging.path(), control->name))
        return nothingInstalled(
            said, QStringLiteral("%1 is damaged (its control file cannot be read).").arg(fileName));
    if (!readPlan(staging.path(), control->name, files, &plan, &why))
        return nothingInstalled(
            said, QStringLiteral("%1 is no package this phone installs: %2.").arg(fileName, why));
    if (plan.processor != CeSetup::kAnyProcessor && plan.processor != processor.type)
        return nothingInstalled(
            said, QStringLiteral("%1 is for a phone of %2 programs, and this phone runs %3 ones.")
                      .arg(fileName, processorWords(plan.processor, processor),
                           QString::fromLatin1(processor.words)));
    for (const InstalledFile &file : plan.files) {
        if (!isPlainName(plan.folder, file))
            return nothingInstalled(said, refusedName(fileName, file.name));
    }
    Extraction extraction;
    extraction.cab = cab.get();
    extraction.folder = staging.path();
    extraction.control = control->name;
    if (!extractTelling(&extraction, total, progress))
        return nothingInstalled(said, QStringLiteral("Cancelled."));
    if (!extraction.done) {
        if (extraction.error && extraction.error->domain == G_IO_ERROR)
            return nothingInstalled(
                said, writeFailure(StartMenu::join(plan.folder, installedName(plan, extraction.current)),
                                   extraction.error.get()));
        return nothingInstalled(said, QStringLiteral("%1 is damaged (%2).")
                                          .arg(fileName, extraction.error
                                                             ? QString::fromUtf8(extraction.error->message)
                                                             : QStringLiteral("it cannot be read")));
    }
    QString cause;
    if (!nameFiles(staging.path(), plan))
        return nothingInstalled(said, QStringLiteral("%1 cannot be written.").arg(programFiles));
    if (!moveIn(staging.path(), plan.folder, aside.path(), plan.files, &cause))
        return nothingInstalled(said, cause);
    if (folder)
        *folder = plan.folder;
    const QString application = plan.folder.section(u'\\', -1);
    *said = QStringLiteral("%1 is installed in %2.").arg(application, plan.folder);
    // An emulated phone presenting itself as a handset runs none of the handset's programs.
    if (processor.type != PhoneProcessor::thisPc().type)
        *said += QStringLiteral(
                     " This emulated phone cannot run %1 programs, so its programs will not start here.")
                     .arg(QString::fromLatin1(processor.words));
    return true;
}

} // namespace PackageInstall
