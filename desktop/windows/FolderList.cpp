#include "FolderList.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStyle>
#include <QStyledItemDelegate>

namespace {

QTreeWidgetItem *addFolder(QTreeWidgetItem *parent, QTreeWidget *tree, const QString &path,
                           const QString &name, const QIcon &icon) {
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, name);
    item->setData(0, Qt::UserRole, path);
    item->setIcon(0, icon);
    return item;
}

// Rows as high as a line of text, as the file list's are, so that more folders are in view.
class LineHighRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(option.fontMetrics.height());
        return size;
    }
};

} // namespace

FolderList::FolderList(QWidget *parent)
    : QTreeWidget(parent), m_openIcon(style()->standardIcon(QStyle::SP_DirOpenIcon)),
      m_closedIcon(style()->standardIcon(QStyle::SP_DirClosedIcon)) {
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setExpandsOnDoubleClick(false);
    setItemsExpandable(false);
    setIndentation(12);
    setIconSize(QSize(12, 12));
    // Every row is one icon and one line: measuring the first one is enough.
    setItemDelegate(new LineHighRows(this));
    setUniformRowHeights(true);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &FolderList::openItem);
    QString error;
    setPath(QDir::currentPath(), &error);
}

QString FolderList::path() const {
    return m_path;
}

const FolderEntries &FolderList::entries() const {
    return m_entries;
}

QString FolderList::folderOf(const QTreeWidgetItem *item) {
    return item->data(0, Qt::UserRole).toString();
}

bool FolderList::setPath(const QString &path, QString *error) {
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!QFileInfo(folder).isDir()) {
        *error = QStringLiteral("\"%1\" is not a folder.").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    FolderEntries entries;
    if (!ReadFolder(folder, &entries, error))
        return false;
    const bool changed = folder != m_path;
    m_path = folder;
    m_entries = std::move(entries);
    fill();
    if (changed)
        emit pathChanged();
    else
        emit pathReread();
    return true;
}

void FolderList::openItem(QTreeWidgetItem *item) {
    QString error;
    if (!setPath(folderOf(item), &error))
        emit openFailed(error);
}

void FolderList::keyPressEvent(QKeyEvent *event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
        openItem(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void FolderList::resizeEvent(QResizeEvent *event) {
    QTreeWidget::resizeEvent(event);
    showOpenFolder();
}

// The open folder's parents from the root down, the open folder, then its subfolders.
void FolderList::fill() {
    clear();
    QStringList chain{m_path};
    for (QDir dir(m_path); dir.cdUp();)
        chain.prepend(dir.absolutePath());
    QTreeWidgetItem *open = nullptr;
    for (const QString &folder : chain) {
        const QString name =
            QDir(folder).isRoot() ? QDir::toNativeSeparators(folder) : QFileInfo(folder).fileName();
        open = addFolder(open, this, folder, name, m_openIcon);
    }
    for (const QString &name : m_entries.folders)
        addFolder(open, this, QDir(m_path).filePath(name), name, m_closedIcon);
    expandAll();
    setCurrentItem(open);
    showOpenFolder();
}

// The open folder and as many of its subfolders as fit are in view, the open folder at the top
// when they do not all fit.
void FolderList::showOpenFolder() {
    QTreeWidgetItem *open = currentItem();
    if (!open || FolderList::folderOf(open) != m_path)
        return;
    if (open->childCount() > 0)
        scrollToItem(open->child(open->childCount() - 1));
    scrollToItem(open);
}
