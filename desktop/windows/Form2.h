// The restore window: the user opens a backup folder in its folder list, and "OK" sends the
// folder's four pictures back to the phone's four screens.
#pragma once

#include "Module1.h"
#include "ui_Form2.h"

#include <QWidget>

#include <array>
#include <functional>

class Form2 : public QWidget {
    Q_OBJECT
public:
    // A window of its own over `parent`, which it tells through its signals how the restore goes;
    // closing it unloads it. `openLink`, called as the restore begins, opens the link to the phone,
    // or says why not and gives false: the restore then stops. Its folder list starts on
    // `startFolder`, or on the current folder when that is empty.
    Form2(QWidget *parent, std::function<bool()> openLink, const QString &startFolder = QString());

signals:
    // The restore has begun: the window is hidden and the link is about to be opened.
    void restoreStarted();
    // The four pictures are on the phone.
    void restoreDone();
    // The restore stopped; `text` says why and what was done.
    void restoreFailed(const QString &text);
    // Cancel stopped the restore before any screen changed; the window stays hidden, on its folder.
    void restoreCancelled();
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

    Ui::Form2 ui;
    const std::function<bool()> m_openLink;
};
