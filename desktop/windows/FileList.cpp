#include "FileList.h"

#include "DesktopFiles.h"

#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>

#include <algorithm>

namespace {

// The shortest pause before a changed folder is read again, and the share of the time the
// window may spend reading it while it keeps changing.
constexpr int kRereadPauseMs = 250;
constexpr int kRereadPausePerReadTime = 4;

// Whether `name` ends as a picture Qt reads here does: the formats are asked for only when a list
// comes out empty, as asking loads every picture plugin.
bool isPictureName(const QString &name) {
    static const QSet<QString> suffixes = [] {
        QSet<QString> all;
        for (const QByteArray &format : QImageReader::supportedImageFormats())
            all.insert(QString::fromLatin1(format).toLower());
        return all;
    }();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && suffixes.contains(name.mid(dot + 1).toLower());
}

// "No GIF pictures here: 12 other pictures. Make a phone screen from one: Ctrl+N", for the pictures
// among `files` that the pattern's `suffix` left out.
QString otherPicturesHint(const QStringList &files, const QString &suffix) {
    qsizetype others = 0;
    for (const QString &name : files)
        others += isPictureName(name) && !name.endsWith(suffix, Qt::CaseInsensitive);
    if (others == 0)
        return QString();
    return QStringLiteral("No %1 pictures here: %2 other %3. Make a phone screen from one: Ctrl+N")
        .arg(suffix.mid(1).toUpper())
        .arg(others)
        .arg(others == 1 ? QStringLiteral("picture") : QStringLiteral("pictures"));
}

} // namespace

FileList::FileList(QWidget *parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Every row is one line: measuring the first one is enough.
    setUniformItemSizes(true);
    m_rereadTimer.setSingleShot(true);
    m_rereadTimer.setInterval(kRereadPauseMs);
    connect(this, &QListWidget::itemSelectionChanged, this, &FileList::reportSelection);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FileList::folderChanged);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &FileList::folderChanged);
    connect(&m_rereadTimer, &QTimer::timeout, this, &FileList::reread);
    auto *refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(refresh, &QShortcut::activated, this, &FileList::reread);
    setToolTip(QStringLiteral("The folder's GIF pictures; F5 reads the folder again"));
}

QString FileList::path() const {
    return m_path;
}

bool FileList::setPath(const QString &path, QString *error) {
    FolderEntries entries;
    if (!ReadFolder(path, &entries, error))
        return false;
    showEntries(path, entries);
    return true;
}

// In the same folder the selected file stays selected while it is there, and the list keeps its
// place; a selection that was there is reported again, as the file may have changed or be gone.
void FileList::showEntries(const QString &path, const FolderEntries &entries) {
    const bool sameFolder = path == m_path;
    const QString selected = fileName();
    const int scrolled = sameFolder ? verticalScrollBar()->value() : 0;
    m_path = path;
    m_files = entries.files;
    {
        const QSignalBlocker blocker(this);
        list(m_files);
        // Looked for only when there is one: a look goes through every row.
        if (sameFolder && !selected.isEmpty())
            selectFile(selected);
    }
    verticalScrollBar()->setValue(scrolled);
    watch();
    if (!selected.isEmpty())
        emit fileClicked();
}

// A folder that cannot be read any more shows no files.
void FileList::reread() {
    m_rereadTimer.stop();
    m_readClock.start();
    FolderEntries entries;
    QString error;
    ReadFolder(m_path, &entries, &error);
    showEntries(m_path, entries);
    m_rereadTimer.setInterval(
        int(std::max<qint64>(kRereadPauseMs, kRereadPausePerReadTime * m_readClock.elapsed())));
}

void FileList::list(const QStringList &files) {
    clear();
    const QString suffix = m_pattern.mid(1);
    QStringList matching;
    for (const QString &name : files) {
        if (name.endsWith(suffix, Qt::CaseInsensitive))
            matching.append(name);
    }
    addItems(matching);
    m_hint = matching.isEmpty() ? otherPicturesHint(files, suffix) : QString();
    viewport()->update();
}

QString FileList::hint() const {
    return m_hint;
}

void FileList::paintEvent(QPaintEvent *event) {
    QListWidget::paintEvent(event);
    if (m_hint.isEmpty() || count() > 0)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const int margin = fontMetrics().averageCharWidth();
    painter.drawText(viewport()->rect().adjusted(margin, margin, -margin, -margin),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_hint);
}

void FileList::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    const bool moves = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home ||
                       key == Qt::Key_End || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
    if (moves && selectedItems().isEmpty() && currentItem()) {
        currentItem()->setSelected(true);
        if (key == Qt::Key_Up || key == Qt::Key_Down)
            return;
    }
    QListWidget::keyPressEvent(event);
}

QString FileList::pattern() const {
    return m_pattern;
}

void FileList::setPattern(const QString &pattern) {
    m_pattern = pattern;
    list(m_files);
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
    watch();
    emit fileClicked();
}

void FileList::folderChanged() {
    if (!m_rereadTimer.isActive())
        m_rereadTimer.start();
}

// The folder and the selected file.
void FileList::watch() {
    QStringList paths = {m_path};
    if (!fileName().isEmpty())
        paths.append(filePath());
    if (m_watcher.directories() + m_watcher.files() == paths)
        return;
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    m_watcher.addPaths(paths);
}

bool FileList::selectFile(const QString &name) {
    const QList<QListWidgetItem *> found = findItems(name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (found.isEmpty())
        return false;
    setCurrentItem(found.first());
    return true;
}
