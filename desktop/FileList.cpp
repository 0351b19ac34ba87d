#include "FileList.h"

#include "Module1.h"

#include <QDir>
#include <QFileInfo>

FileList::FileList(QWidget *parent) : QListWidget(parent), m_path(QDir::currentPath()) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemSelectionChanged, this, &FileList::reportSelection);
    list();
}

QString FileList::path() const {
    return m_path;
}

bool FileList::setPath(const QString &path, QString *error) {
    const QDir dir(path);
    if (!QFileInfo(path).isDir() || !dir.isReadable()) {
        *error = QStringLiteral("The folder \"%1\" cannot be read.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    m_path = path;
    list();
    return true;
}

void FileList::list() {
    clear();
    // Without QDir::CaseSensitive the pattern ignores case; without Hidden and System only
    // ordinary files are listed.
    addItems(QDir(m_path).entryList({m_pattern}, QDir::Files, QDir::Name | QDir::IgnoreCase));
}

QString FileList::pattern() const {
    return m_pattern;
}

void FileList::setPattern(const QString &pattern) {
    m_pattern = pattern;
    list();
}

QString FileList::fileName() const {
    const QList<QListWidgetItem *> selected = selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

QString FileList::filePath() const {
    const QString name = fileName();
    return name.isEmpty() ? QString() : JoinPath(m_path, name);
}

void FileList::reportSelection() {
    if (!selectedItems().isEmpty())
        emit fileClicked();
}
