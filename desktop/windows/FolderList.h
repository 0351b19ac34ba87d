// Dir1's kind: the folder list. It shows the open folder under its parents, with its subfolders
// below it; a double-click or Enter opens the highlighted folder, a single click only highlights it.
#pragma once

#include "FolderEntries.h"

#include <QTreeWidget>

class FolderList : public QTreeWidget {
    Q_OBJECT
public:
    // Starts on the process's current folder.
    explicit FolderList(QWidget *parent = nullptr);

    // The open folder, without a trailing separator except at the root.
    QString path() const;
    // Opens `path`, reading it once; pathChanged follows when it differs from the open one, else
    // pathReread. False, with `error` saying why, when it is not a folder that can be read; the
    // list then stays as it was.
    bool setPath(const QString &path, QString *error);
    // What the open folder held when it was read.
    const FolderEntries &entries() const;

    // The folder an entry stands for.
    static QString folderOf(const QTreeWidgetItem *item);

signals:
    void pathChanged();
    // The open folder was opened again and read afresh.
    void pathReread();
    // A folder the user opened could not be opened.
    void openFailed(const QString &error);

protected:
    // The indentation alone shows the folders' places; there is nothing to expand or collapse.
    void drawBranches(QPainter *, const QRect &, const QModelIndex &) const override {}
    // Enter opens the highlighted folder, as a double-click does.
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void openItem(QTreeWidgetItem *item);
    void fill();
    void showOpenFolder();

    QString m_path;
    FolderEntries m_entries;
    // The pictures of the open folders and of the subfolders.
    QIcon m_openIcon;
    QIcon m_closedIcon;
};
