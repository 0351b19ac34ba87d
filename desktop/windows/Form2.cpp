#include "Form2.h"

#include "Backup.h"
#include "Focus.h"
#include "FormPlacement.h"
#include "MsgBox.h"
#include "ProgressBox.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>

namespace {

// The label's caption shown whole in its box: the font is made smaller where the platform's
// font is wider than the one the box was measured for.
void fitCaption(QLabel *label) {
    QFont font = label->font();
    auto fits = [&] {
        const QRect box(QPoint(0, 0), label->size());
        const int flags = Qt::TextWordWrap | int(label->alignment());
        return QFontMetrics(font).boundingRect(box, flags, label->text()).height() <= label->height();
    };
    while (!fits() && font.pointSizeF() > 6)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
}

} // namespace

Form2::Form2(QWidget *parent, std::function<bool()> openLink, const QString &startFolder)
    : QWidget(parent, Qt::Window), m_openLink(std::move(openLink)) {
    ui.setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    PlaceFixedInCentre(this);
    fitCaption(ui.Label1);
    QString unused; // a start folder that cannot be opened leaves the list on the current folder
    if (!startFolder.isEmpty())
        ui.Dir1->setPath(startFolder, &unused);
    ShowFocusIn(this);
    OpenMenusFromKeysIn(this);
    ui.Dir1->setFocus();

    connect(ui.Dir1, &FolderList::openFailed, this, &Form2::Dir1_OpenFailed);
    connect(ui.Command1, &QPushButton::clicked, this, &Form2::Command1_Click);
    connect(ui.Command2, &QPushButton::clicked, this, &Form2::Command2_Click);
}

void Form2::closeEvent(QCloseEvent *event) {
    emit unloaded();
    event->accept();
}

void Form2::Dir1_OpenFailed(const QString &error) {
    MsgBox(this, error);
}

// The restore: the window hides at once; a folder that lacks a picture or a picture that cannot be
// read stops it before the phone changes, and the window stays hidden, on the same folder.
void Form2::Command1_Click() {
    hide();
    emit restoreStarted();
    if (!m_openLink())
        return;
    std::array<QString, kScreenSlots.size()> files;
    QString error = FindBackupFiles(ui.Dir1->path(), &files);
    ProgressBox box(parentWidget(), QStringLiteral("Restoring the backup to the phone"));
    if (error.isEmpty() && !RestoreScreens(files, &error, box.progress())) {
        if (box.wasCancelled()) {
            emit restoreCancelled();
            return;
        }
        error.prepend(QStringLiteral("The backup was not restored.\n\n"));
    }
    if (!error.isEmpty()) {
        emit restoreFailed(error);
        return;
    }
    emit restoreDone();
    close();
}

void Form2::Command2_Click() {
    close();
}
