// File1's kind: the file list. It shows the ordinary files of one folder whose names match the
// pattern without regard to case; hidden files, system entries and folders are left out.
#pragma once

#include <QListWidget>

class FileList : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(QString pattern READ pattern WRITE setPattern)
public:
    // Starts on the process's current folder.
    explicit FileList(QWidget *parent = nullptr);

    QString path() const;
    // Lists the files of `path`. False, with `error` saying why, when it cannot be read; the
    // list then stays as it was.
    bool setPath(const QString &path, QString *error);

    // The names listed, "*.gif" for instance; a change lists the folder again.
    QString pattern() const;
    void setPattern(const QString &pattern);

    // The selected file's name without its folder; empty when none is selected.
    QString fileName() const;
    // The selected file's path: the list's folder joined with its name; empty when none is selected.
    QString filePath() const;

signals:
    // The user selected a file.
    void fileClicked();

private:
    void list();
    void reportSelection();

    QString m_path;
    QString m_pattern = QStringLiteral("*.*");
};
