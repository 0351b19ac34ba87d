// File1's kind: the file list. It shows the ordinary files of one folder whose names match the
// pattern without regard to case; hidden files, system entries and folders are left out. It
// follows its folder: files that appear, vanish or change are seen, and F5 reads it again. A
// folder without such files that holds other pictures says so in the empty list.
#pragma once

#include "FolderEntries.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QListWidget>
#include <QTimer>

class FileList : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(QString pattern READ pattern WRITE setPattern)
public:
    // Empty until its folder is set.
    explicit FileList(QWidget *parent = nullptr);

    QString path() const;
    // Reads `path` and lists its files. False, with `error` saying why, when it cannot be read;
    // the list then stays as it was.
    bool setPath(const QString &path, QString *error);
    // Lists the files of `path` from `entries`, read there already. In the same folder the
    // selected file stays selected while it is listed.
    void showEntries(const QString &path, const FolderEntries &entries);
    // Reads the folder again, keeping the selected file selected while it is there.
    void reread();

    // The names listed: "*" and the end of the names, "*.gif" for instance; a change lists the
    // folder again.
    QString pattern() const;
    void setPattern(const QString &pattern);

    // The selected file's name without its folder; empty when none is selected.
    QString fileName() const;
    // The selected file's path: the list's folder joined with its name; empty when none is selected.
    QString filePath() const;
    // Selects the listed file `name`, as a click does; false when it is not listed.
    bool selectFile(const QString &name);
    // What the empty list says of the other pictures in its folder; empty when it lists files or
    // the folder holds no other picture.
    QString hint() const;

signals:
    // The user selected a file, the selected file changed, or it is gone and none is selected.
    void fileClicked();

protected:
    // With no file selected, the first arrow key selects the highlighted one, as a list box does.
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void list(const QStringList &files);
    void reportSelection();
    void folderChanged();
    void watch();

    QString m_path;
    QString m_pattern = QStringLiteral("*");
    // The names of the folder's files as last read, whatever the pattern.
    QStringList m_files;
    QString m_hint;
    // Tells of changes to the folder and to the selected file.
    QFileSystemWatcher m_watcher;
    // A change is read after a pause, so that a folder being filled is read now and then, not at
    // each new file; the pause grows with the time a read takes.
    QTimer m_rereadTimer;
    QElapsedTimer m_readClock;
};
