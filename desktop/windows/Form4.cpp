#include "Form4.h"

#include "FormPlacement.h"
#include "MsgBox.h"

#include <SafeSave.h>

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QPixmap>
#include <QShortcut>

Form4::Form4(QWidget *parent, const QString &folder) : QWidget(parent, Qt::Window), m_folder(folder) {
    ui.setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    PlaceFixedInCentre(this);
    m_pictures = {ui.PicScreen0, ui.PicScreen1, ui.PicScreen2, ui.PicScreen3};
    m_saveButtons = {ui.cmdSaveAs0, ui.cmdSaveAs1, ui.cmdSaveAs2, ui.cmdSaveAs3};
    const std::array<QLabel *, kScreenSlots.size()> names = {ui.lblScreen0, ui.lblScreen1, ui.lblScreen2,
                                                             ui.lblScreen3};
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        names[i]->setText(QString::fromLatin1(kScreenSlots[i].name));
        m_saveButtons[i]->setToolTip(QStringLiteral("Saves %1 as a GIF anywhere").arg(kScreenSlots[i].name));
        connect(m_saveButtons[i], &QPushButton::clicked, this,
                [this, i] { cmdSaveAs_Click(ScreenSlotIndex(i)); });
    }
    connect(ui.cmdRefresh, &QPushButton::clicked, this, &Form4::Refresh);
    connect(ui.cmdClose, &QPushButton::clicked, this, &QWidget::close);
    auto *keyRefresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(keyRefresh, &QShortcut::activated, this, &Form4::Refresh);
    auto *keyClose = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(keyClose, &QShortcut::activated, this, &QWidget::close);
    ui.cmdRefresh->setToolTip(QStringLiteral("Fetches the four screens again (F5)"));
    ui.cmdClose->setToolTip(QStringLiteral("Close (Esc)"));
}

void Form4::Refresh() {
    ui.lblPhone->setText(QStringLiteral("Fetching the phone's screens..."));
    ui.lblPhone->repaint();
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        m_screens[i] = FetchPhoneScreen(ScreenSlotIndex(i));
        showScreen(ScreenSlotIndex(i));
    }
    ui.lblPhone->setText(QStringLiteral("As the phone holds them now."));
}

// The picture at the phone's own size, or in words why there is none.
void Form4::showScreen(ScreenSlotIndex slot) {
    const PhoneScreen &screen = m_screens[slot];
    QLabel *picture = m_pictures[slot];
    const QImage image = QImage::fromData(screen.bytes);
    picture->setToolTip(screen.error);
    if (!screen.error.isEmpty())
        picture->setText(QStringLiteral("Cannot fetch it: ") + screen.error);
    else if (!screen.onPhone)
        picture->setText(QStringLiteral("Not on the phone"));
    else if (image.isNull())
        picture->setText(QStringLiteral("On the phone (%1 bytes), but no picture that can be shown")
                             .arg(screen.bytes.size()));
    else
        picture->setPixmap(QPixmap::fromImage(image));
    m_saveButtons[slot]->setEnabled(screen.onPhone);
}

// The screen's bytes as the phone holds them, wherever the user says.
void Form4::cmdSaveAs_Click(ScreenSlotIndex slot) {
    const QString name = QString::fromLatin1(kScreenSlots[slot].backupName);
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save %1 as").arg(kScreenSlots[slot].name),
                                     JoinPath(m_folder, name), QStringLiteral("GIF pictures (*.gif)"));
    if (path.isEmpty())
        return;
    QString reason;
    if (!SafeSave(path, m_screens[slot].bytes, &reason))
        MsgBox(this,
               QStringLiteral("%1 was not saved.\n\nCannot write \"%2\": %3.")
                   .arg(QLatin1String(kScreenSlots[slot].name), QDir::toNativeSeparators(path), reason));
}
