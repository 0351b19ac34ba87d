// The restore window: the user opens a backup folder in its folder list, and "OK" sends the
// folder's four pictures back to the phone's four screens.
#pragma once

#include "Module1.h"
#include "ui_Form2.h"

#include <QWidget>

#include <array>

class Form1;

class Form2 : public QWidget {
    Q_OBJECT
public:
    // A window of its own that tells `mainWindow` how the restore goes; closing it unloads it.
    explicit Form2(Form1 *mainWindow);

signals:
    // The window is unloaded: it is gone once the events are pumped, and a later show builds a
    // fresh one.
    void unloaded();

protected:
    // The close box unloads the window, as "Cancel" does.
    void closeEvent(QCloseEvent *event) override;

private:
    void Dir1_OpenFailed(const QString &error);
    void Command1_Click();
    void Command2_Click();

    QString findBackupFiles(const QString &folder, std::array<QString, kScreenSlots.size()> *files);
    void restoreFailed(const QString &text);

    Ui::Form2 ui;
    Form1 *const m_mainWindow;
};
