#include "ProgressBox.h"

#include <QCoreApplication>

#include <climits>

namespace {

// How long the work goes on before the box appears.
constexpr qint64 kShowAfterMs = 500;
// The bar's steps, so that a transfer of any size fits an int.
constexpr int kSteps = 1000;

} // namespace

ProgressBox::ProgressBox(QWidget *parent, const QString &what)
    : m_what(what), m_dialog(what, QStringLiteral("Cancel"), 0, kSteps, parent) {
    m_dialog.setWindowTitle(QStringLiteral("Lumen Veil"));
    m_dialog.setWindowModality(Qt::ApplicationModal);
    // The box is shown here, by the time the work has taken, not by the dialog's own estimate.
    m_dialog.setMinimumDuration(INT_MAX);
    m_dialog.setAutoReset(false);
    m_dialog.setAutoClose(false);
    m_dialog.setMinimumWidth(360);
    // Esc closes a dialog without its Cancel; here it is one.
    QObject::connect(&m_dialog, &QDialog::rejected, &m_dialog, &QProgressDialog::cancel);
    m_clock.start();
}

TransferProgress ProgressBox::progress() {
    return [this](qint64 done, qint64 total) { return moved(done, total); };
}

bool ProgressBox::moved(qint64 done, qint64 total) {
    if (total < 0) {
        m_dialog.setRange(0, 0); // a busy bar: how much is to come is not known
    } else {
        m_dialog.setRange(0, kSteps);
        m_dialog.setValue(total > 0 ? int(done * kSteps / total) : kSteps);
    }
    m_dialog.setLabelText(QStringLiteral("%1\n%2").arg(m_what, BytesDoneText(done, total)));
    if (!m_dialog.isVisible() && m_clock.elapsed() >= kShowAfterMs)
        m_dialog.show();
    // While the box is up it is modal, so only painting and its own Cancel get through.
    if (m_dialog.isVisible())
        QCoreApplication::processEvents();
    return !m_dialog.wasCanceled();
}
