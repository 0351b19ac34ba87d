// Dir1's kind: the folder list. It shows the open folder under its parents, with its subfolders
// below it; a double-click opens a folder, a single click only highlights it.
#pragma once

#include <QTreeWidget>

class FolderList : public QTreeWidget {
    Q_OBJECT
public:
    // Starts on the process's current folder.
    explicit FolderList(QWidget *parent = nullptr);

    // The open folder, without a trailing separator except at the root.
    QString path() const;
    // Opens `path`; pathChanged follows when it differs from the open one. False, with `error`
    // saying why, when it is not a folder that can be read; the list then stays as it was.
    bool setPath(const QString &path, QString *error);

    // The folder an entry stands for.
    static QString folderOf(const QTreeWidgetItem *item);

signals:
    void pathChanged();
    // A double-clicked folder could not be opened.
    void openFailed(const QString &error);

protected:
    // The indentation alone shows the folders' places; there is nothing to expand or collapse.
    void drawBranches(QPainter *, const QRect &, const QModelIndex &) const override {}

private:
    void openItem(QTreeWidgetItem *item);
    void fill(const QStringList &subfolders);

    QString m_path;
    // The pictures of the open folders and of the subfolders.
    QIcon m_openIcon;
    QIcon m_closedIcon;
};
