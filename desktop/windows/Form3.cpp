#include "Form3.h"

#include "DesktopFiles.h"
#include "Focus.h"
#include "FormPlacement.h"
#include "Module1.h"
#include "MsgBox.h"
#include "Places.h"

#include <QCloseEvent>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QShortcut>

namespace {

QString shown(const QString &desktopPath) {
    return QDir::toNativeSeparators(desktopPath);
}

// The file dialog's filter: every kind of picture Qt reads here.
QString pictureFilter() {
    QStringList patterns;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
    return QStringLiteral("Pictures (%1);;All files (*)").arg(patterns.join(u' '));
}

QString fillHint() {
    return QStringLiteral("Drag the picture, or use the arrow keys, to choose the part the screen shows.");
}
QString screenHint() {
    return QStringLiteral("This is the screen as the phone will show it, in the GIF's 256 colours.");
}

} // namespace

Form3::Form3(QWidget *parent, const QString &folder) : QWidget(parent, Qt::Window) {
    ui.setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    PlaceFixedInCentre(this);
    ShowFocusIn(this);
    OpenMenusFromKeysIn(this);
    setFolder(folder);

    connect(ui.cmdOpen, &QPushButton::clicked, this, &Form3::cmdOpen_Click);
    connect(ui.optInside, &QRadioButton::toggled, this, &Form3::optFit_Toggled);
    connect(ui.optFill, &QRadioButton::toggled, this, &Form3::optFit_Toggled);
    connect(ui.optStretch, &QRadioButton::toggled, this, &Form3::optFit_Toggled);
    connect(ui.cmdBackground, &QPushButton::clicked, this, &Form3::cmdBackground_Click);
    connect(ui.chkDither, &QCheckBox::toggled, this, &Form3::chkDither_Toggled);
    connect(ui.PicScreen, &CropPreview::cropMoved, this, &Form3::PicScreen_CropMoved);
    connect(ui.cmdSave, &QPushButton::clicked, this, &Form3::cmdSave_Click);
    connect(ui.cmdClose, &QPushButton::clicked, this, &Form3::cmdClose_Click);
    connect(ui.lblFolder, &QLabel::linkActivated, this, &Form3::cmdSaveAs_Click);
    auto *keySaveAs = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), this);
    connect(keySaveAs, &QShortcut::activated, this, &Form3::cmdSaveAs_Click);
    auto *keyClose = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(keyClose, &QShortcut::activated, this, &Form3::cmdClose_Click);
    ui.cmdClose->setToolTip(QStringLiteral("Close (Esc)"));
    ui.cmdSave->setToolTip(
        QStringLiteral("Saves in the folder above; Save as... (Ctrl+Shift+S) saves anywhere"));
    m_showLater.setSingleShot(true);
    m_showLater.setInterval(0);
    connect(&m_showLater, &QTimer::timeout, this, &Form3::showScreen);
    showScreen();
}

void Form3::closeEvent(QCloseEvent *event) {
    emit unloaded();
    event->accept();
}

bool Form3::OpenPicture(const QString &path, QString *error) {
    QByteArray bytes;
    FittedPicture fitted;
    if (!LoadFileBytes(path, &bytes, error) || !FitPicture(bytes, path, chosenFit(), &fitted, error))
        return false;
    m_source = path;
    RememberPicture(path);
    // Beside the picture, where a file manager's user looks for it.
    const QFileInfo besideIt(QFileInfo(path).absolutePath());
    if (besideIt.isDir() && besideIt.isWritable())
        setFolder(besideIt.filePath());
    m_bytes = bytes;
    m_fitted = fitted;
    m_options.cropShift = QPoint();
    const QSize size = fitted.sourceSize;
    ui.lblSource->setText(
        QStringLiteral("%1, %2 x %3").arg(QFileInfo(path).fileName()).arg(size.width()).arg(size.height()));
    ui.txtName->setText(defaultName());
    showScreen();
    return true;
}

void Form3::setFolder(const QString &folder) {
    m_folder = folder;
    // The folder shortened in the middle where it is long, so that "Save as..." stays in sight.
    const QString link = QStringLiteral(" <a href=\"save-as\">Save as...</a>");
    const int room = ui.lblFolder->width() -
                     ui.lblFolder->fontMetrics().horizontalAdvance(QStringLiteral("Saves in  Save as..."));
    const QString place = ui.lblFolder->fontMetrics().elidedText(shown(folder), Qt::ElideMiddle, room);
    ui.lblFolder->setText(QStringLiteral("Saves in %1 &middot;%2").arg(place.toHtmlEscaped(), link));
    ui.lblFolder->setToolTip(shown(folder));
}

QString Form3::defaultName() const {
    return QFileInfo(DefaultScreenPath(m_source, m_folder)).fileName();
}

void Form3::cmdOpen_Click() {
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Open a picture"), m_folder, pictureFilter());
    QString error;
    if (!path.isEmpty() && !OpenPicture(path, &error))
        MsgBox(this, error);
}

ScreenFit Form3::chosenFit() const {
    if (ui.optFill->isChecked())
        return ScreenFit::Fill;
    return ui.optStretch->isChecked() ? ScreenFit::Stretch : ScreenFit::Inside;
}

// Each of the three buttons says when it is checked and when it is not: only the check counts.
void Form3::optFit_Toggled(bool checked) {
    if (!checked || m_source.isEmpty())
        return;
    QString error;
    FittedPicture fitted;
    if (!FitPicture(m_bytes, m_source, chosenFit(), &fitted, &error)) {
        MsgBox(this, error);
        return;
    }
    m_fitted = fitted;
    showScreen();
}

void Form3::cmdBackground_Click() {
    const QColor colour =
        QColorDialog::getColor(m_options.background, this, QStringLiteral("Background colour"));
    if (!colour.isValid())
        return;
    m_options.background = colour;
    showScreen();
}

void Form3::chkDither_Toggled() {
    m_options.dither = ui.chkDither->isChecked();
    showScreen();
}

// Moves come faster than a screen is made: the screen follows once the moves waiting are taken.
void Form3::PicScreen_CropMoved(QPoint by) {
    const QPoint shift = ClampCropShift(m_fitted, m_options.cropShift + by);
    if (shift == m_options.cropShift)
        return;
    m_options.cropShift = shift;
    m_showLater.start();
}

// The screen is reduced to its palette here, once, and the same pixels are shown and saved.
void Form3::showScreen() {
    m_options.cropShift = ClampCropShift(m_fitted, m_options.cropShift);
    QString error;
    m_screen = QImage();
    if (!m_source.isEmpty() &&
        !ReduceToPalette(ComposeScreen(m_fitted, m_options), m_options.dither, &m_screen, &error))
        MsgBox(this, error);
    if (m_screen.isNull()) {
        QImage blank(kPhoneScreenSize, QImage::Format_RGB32);
        blank.fill(m_options.background);
        ui.PicScreen->setPixmap(QPixmap::fromImage(blank));
    } else {
        ui.PicScreen->setPixmap(QPixmap::fromImage(m_screen));
    }
    QPalette swatch = ui.lblBackground->palette();
    swatch.setColor(QPalette::Window, m_options.background);
    ui.lblBackground->setPalette(swatch);
    enableControls();
}

void Form3::enableControls() {
    const bool open = !m_screen.isNull();
    ui.cmdSave->setEnabled(open);
    ui.txtName->setEnabled(open);
    const bool movable = open && ClampCropShift(m_fitted, QPoint(1 << 20, 1 << 20)) != QPoint();
    ui.lblHint->setText(movable ? fillHint() : screenHint());
    ui.PicScreen->setCursor(movable ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

// Whether the screen may go to `path`: never over the picture itself, and over another file only
// when the user says so.
bool Form3::mayWrite(const QString &path) {
    if (SameFile(path, m_source)) {
        MsgBox(this, QStringLiteral("\"%1\" is the picture the screen is made from. Choose another name.")
                         .arg(shown(path)));
        return false;
    }
    if (!QFileInfo::exists(path))
        return true;
    return YesNoBox(this, QStringLiteral("\"%1\" is there already. Replace it?").arg(shown(path)));
}

void Form3::cmdSave_Click() {
    const QString name = ui.txtName->text().trimmed();
    if (name.isEmpty() || name.contains(u'/') || name == QStringLiteral(".") ||
        name == QStringLiteral("..")) {
        MsgBox(this, QStringLiteral("Type a file name for the screen, without a folder."));
        return;
    }
    const QString fileName =
        name.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive) ? name : name + ".gif";
    if (saveTo(JoinPath(m_folder, fileName)))
        ui.txtName->setText(fileName);
}

bool Form3::saveTo(const QString &path) {
    if (!mayWrite(path))
        return false;
    // What is saved is what is shown: a move still waiting is shown first.
    if (m_showLater.isActive()) {
        m_showLater.stop();
        showScreen();
    }
    QString error;
    if (!SaveScreenGif(m_screen, path, &error)) {
        MsgBox(this, QStringLiteral("The phone screen was not saved.\n\n") + error);
        return false;
    }
    emit saved(path);
    return true;
}

// Any folder and name, through the file dialog; the same checks as Save's.
void Form3::cmdSaveAs_Click() {
    if (m_screen.isNull())
        return;
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save the phone screen as"), JoinPath(m_folder, ui.txtName->text().trimmed()),
        QStringLiteral("GIF pictures (*.gif)"), nullptr, QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty())
        saveTo(path.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive) ? path : path + ".gif");
}

void Form3::cmdClose_Click() {
    close();
}
