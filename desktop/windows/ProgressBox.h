// The progress of a long transfer: a box with the bytes done and a Cancel button, which appears
// only once the work has taken half a second, and keeps the windows painted while it is shown.
#pragma once

#include "TransferProgress.h"

#include <QElapsedTimer>
#include <QProgressDialog>

class ProgressBox {
public:
    // `what` says what is moved ("Sending the picture to Startup Screen 1").
    ProgressBox(QWidget *parent, const QString &what);

    // What the transfer is told: it moves the bar, and answers false once Cancel was pressed.
    TransferProgress progress();
    bool wasCancelled() const { return m_dialog.wasCanceled(); }

private:
    bool moved(qint64 done, qint64 total);

    QString m_what;
    QProgressDialog m_dialog;
    QElapsedTimer m_clock;
};
