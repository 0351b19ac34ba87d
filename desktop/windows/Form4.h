// The phone's four screens at a glance: each as the phone holds it, under its name, or said to be
// missing, with Save as... on each. Fetched when the window opens and again after each send or
// restore of the main window, and on Refresh (F5).
#pragma once

#include "PhoneScreens.h"
#include "ui_Form4.h"

#include <QWidget>

#include <array>

class QLabel;
class QPushButton;

class Form4 : public QWidget {
    Q_OBJECT
public:
    // A window of its own over `parent`, whose Save as... starts in `folder`; closing it unloads it.
    Form4(QWidget *parent, const QString &folder);

    // Fetches the four screens again and shows them.
    void Refresh();

private:
    void cmdSaveAs_Click(ScreenSlotIndex slot);
    void showScreen(ScreenSlotIndex slot);

    Ui::Form4 ui;
    QString m_folder;
    std::array<PhoneScreen, kScreenSlots.size()> m_screens;
    std::array<QLabel *, kScreenSlots.size()> m_pictures{};
    std::array<QPushButton *, kScreenSlots.size()> m_saveButtons{};
};
