// The phone's home screen: its Start menu, one folder of it at a time, with the soft-key bar.
#pragma once

#include "StartMenu.h"

#include <QList>
#include <QWidget>

class QLabel;
class QListWidget;

class HomeScreen : public QWidget {
public:
    explicit HomeScreen(QWidget *parent = nullptr);

    // Lists the Start menu folder, its first entry chosen.
    void showFolder(const QString &cePath);
    // Lists the folder shown again, keeping the chosen row where it can.
    void refresh();
    // Back: the folder above, unless this is the Start menu's own. False when it is.
    bool goUp();
    void moveSelection(int rows);

    QString folder() const { return m_folder; }
    // The chosen entry; nullptr in an empty folder.
    const StartMenu::Entry *current() const;
    QStringList labels() const;

private:
    void fill(int row);

    QLabel *m_title;
    QListWidget *m_list;
    QString m_folder;
    QList<StartMenu::Entry> m_entries;
};
