#include "PackageInstall.h"

#include "PhoneDevice.h"
#include "PhoneFiles.h"
#include "StartMenu.h"

#include <libgcab.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <memory>

namespace PackageInstall {

namespace {

struct PackedFile {
    QString name;
    QByteArray bytes;
};

template <typename T> struct GObjectUnref {
    void operator()(T *object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// The cabinet's files, decompressed in memory (checksums and compressed data are checked on the
// way), or false with libgcab's reason.
bool unpack(const QByteArray &cabinet, QList<PackedFile> *files, QString *why) {
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(cabinet.constData(), cabinet.size(), nullptr));
    GObjectPtr<GCabCabinet> cab(gcab_cabinet_new());
    GError *error = nullptr;
    if (!gcab_cabinet_load(cab.get(), stream.get(), nullptr, &error) ||
        !gcab_cabinet_extract(cab.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        *why = QString::fromUtf8(error->message);
        g_error_free(error);
        return false;
    }
    GPtrArray *folders = gcab_cabinet_get_folders(cab.get());
    for (guint f = 0; f < folders->len; ++f) {
        GSList *list = gcab_folder_get_files(static_cast<GCabFolder *>(g_ptr_array_index(folders, f)));
        for (GSList *item = list; item; item = item->next) {
            auto *file = static_cast<GCabFile *>(item->data);
            GBytes *bytes = gcab_file_get_bytes(file);
            gsize size = 0;
            const void *data = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
            files->append({QString::fromUtf8(gcab_file_get_name(file)),
                           QByteArray(static_cast<const char *>(data), static_cast<qsizetype>(size))});
        }
        g_slist_free(list);
    }
    return true;
}

// The Start menu's shortcut to a program the package holds; none for another file.
QString shortcutOf(const QString &name) {
    if (QFileInfo(name).suffix().compare(u"exe", Qt::CaseInsensitive) != 0)
        return QString();
    return StartMenu::join(StartMenu::kRoot, QFileInfo(name).completeBaseName() + QStringLiteral(".lnk"));
}

// A path the phone takes, whether or not its folders are there yet.
bool isPhonePath(const QString &path) {
    PhoneDevice::MappedPath mapped;
    const DWORD error = PhoneDevice::mapPath(path.toStdU16String(), &mapped);
    return error != ERROR_INVALID_NAME && error != ERROR_FILENAME_EXCED_RANGE;
}

// A name the phone takes for a file of its own in the package's `folder`: the file there, and a
// program's shortcut, each within the phone's longest path.
bool isPlainName(const QString &folder, const QString &name) {
    if (name.contains(u'\\'))
        return false;
    const QString shortcut = shortcutOf(name);
    return isPhonePath(StartMenu::join(folder, name)) && (shortcut.isEmpty() || isPhonePath(shortcut));
}

bool writeFiles(const QString &folder, const QList<PackedFile> &files, QString *said) {
    QString why;
    for (const QString &path : {QStringLiteral("\\Program Files"), folder}) {
        if (!PhoneFiles::makeFolder(path, &why)) {
            *said = QStringLiteral("%1 %2.").arg(path, why);
            return false;
        }
    }
    for (const PackedFile &file : files) {
        const QString path = StartMenu::join(folder, file.name);
        if (!PhoneFiles::write(path, file.bytes, &why)) {
            *said = QStringLiteral("%1 %2.").arg(path, why);
            return false;
        }
        const QString shortcut = shortcutOf(file.name);
        if (shortcut.isEmpty())
            continue;
        if (!PhoneFiles::write(shortcut, StartMenu::shortcutTo(path), &why)) {
            *said = QStringLiteral("%1 %2.").arg(shortcut, why);
            return false;
        }
    }
    return true;
}

} // namespace

bool install(const QString &cePath, QString *said) {
    const QString fileName = cePath.section(u'\\', -1);
    QString why;
    const std::unique_ptr<QFile> file = PhoneFiles::openOrdinary(cePath, &why);
    if (!file) {
        *said = QStringLiteral("%1 %2.").arg(cePath, why);
        return false;
    }
    QList<PackedFile> files;
    if (!unpack(file->readAll(), &files, &why)) {
        *said = QStringLiteral("%1 is damaged (%2). Nothing was installed.").arg(fileName, why);
        return false;
    }
    if (files.isEmpty()) {
        *said = QStringLiteral("%1 holds no files. Nothing was installed.").arg(fileName);
        return false;
    }
    const QString packageName = QFileInfo(fileName).completeBaseName();
    const QString folder = QStringLiteral("\\Program Files\\") + packageName;
    for (const PackedFile &packed : files) {
        if (!isPlainName(folder, packed.name)) {
            *said = QStringLiteral(
                        "%1 holds \"%2\", which is no file name this phone takes. Nothing was installed.")
                        .arg(fileName, packed.name);
            return false;
        }
    }
    if (!writeFiles(folder, files, said))
        return false;
    *said = QStringLiteral("%1 is installed in %2.").arg(packageName, folder);
    return true;
}

} // namespace PackageInstall
