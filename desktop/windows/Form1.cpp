#include "Form1.h"

#include "Backup.h"
#include "CeErrors.h"
#include "Focus.h"
#include "FormPlacement.h"
#include "Form2.h"
#include "Form3.h"
#include "Form4.h"
#include "InputBox.h"
#include "MsgBox.h"
#include "Places.h"
#include "PictureCheck.h"
#include "ProgressBox.h"
#include "ScreenMaker.h"
#include "Settings.h"

#include <rapi.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>

#include <algorithm>

namespace {

QString shown(const QString &desktopPath) {
    return QDir::toNativeSeparators(desktopPath);
}

// Opens a file of the list as OpenDesktopFile does; one gone since the list was read says so.
bool openListedFile(QFile *file, QString *reason) {
    const QFileInfo info(file->fileName());
    if (!info.exists() && !info.isSymLink()) {
        *reason = QStringLiteral("it no longer exists (it was moved or deleted after the list was read)");
        return false;
    }
    return OpenDesktopFile(file, reason);
}

QString unreadableSettingsText() {
    return QStringLiteral(
        "Lumen Veil cannot read its settings, so it cannot tell whether this is its first run. "
        "Nothing was copied to the phone and nothing was written over the settings.\n\n");
}
QString unsavedMarkText() {
    return QStringLiteral(
        "\n\nThis first run could not be noted, so it will come again at the next start.\n\n");
}

QString firstRunText() {
    return QStringLiteral(
        "This appears to be the first time you've run this app. A file named 'LumenVeil' will "
        "now be copied to your SPV under accessories in the Start Menu. You must run this before "
        "this tool will function!");
}
// The one local file a drag brings, or none.
QString droppedFile(const QMimeData *data) {
    const QList<QUrl> urls = data->urls();
    return urls.size() == 1 && urls.first().isLocalFile() ? urls.first().toLocalFile() : QString();
}

// A drag of one file is taken as a copy, and only so: a source that removes its file after a move
// would lose the user's picture.
bool takeAsCopy(QDropEvent *event) {
    if (droppedFile(event->mimeData()).isEmpty() || !(event->possibleActions() & Qt::CopyAction))
        return false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

// What the progress box of the setup package's copy says.
QString setupCopyText() {
    return QStringLiteral("Copying the setup package to the phone");
}

// The status after a transfer that Cancel stopped.
QString cancelledText() {
    return QStringLiteral("Cancelled. The phone is as it was.");
}

} // namespace

Form1::Form1(QWidget *parent, const QString &programFolder)
    : QWidget(parent), m_programFolder(programFolder) {
    ui.setupUi(this);
    PlaceFixedInCentre(this);

    QPalette status = ui.txtStatus->palette();
    status.setColor(QPalette::Base, status.color(QPalette::Button));
    ui.txtStatus->setPalette(status);
    m_builtInPicture = ui.PicPreview->pixmap();
    makeSetAsMenu();
    ShowFocusIn(this);
    startInLastFolder();
    OpenMenusFromKeysIn(this);
    showFilesOfDir1();

    connect(ui.Drive1, &DriveList::driveChanged, this, &Form1::Drive1_Change);
    connect(ui.Dir1, &FolderList::pathChanged, this, &Form1::Dir1_Change);
    connect(ui.Dir1, &FolderList::pathReread, this, &Form1::Dir1_Change);
    connect(ui.Dir1, &FolderList::openFailed, this, &Form1::Dir1_OpenFailed);
    connect(ui.File1, &FileList::fileClicked, this, &Form1::File1_Click);
    connect(ui.cmdSetAs, &QPushButton::clicked, this, &Form1::cmdSetAs_Click);
    connect(ui.cmdBackup, &QPushButton::clicked, this, &Form1::cmdBackup_Click);
    connect(ui.cmdRestore, &QPushButton::clicked, this, &Form1::cmdRestore_Click);
    connect(ui.cmdSetup, &QPushButton::clicked, this, &Form1::cmdSetup_Click);
    connect(ui.cmdMakeCab, &QPushButton::clicked, this, &Form1::cmdMakeCab_Click);

    setAcceptDrops(true);
    ui.PicPreview->setContextMenuPolicy(Qt::CustomContextMenu);
    ui.PicPreview->setToolTip(
        QStringLiteral("Its menu (right-click, Shift+F10 or the Menu key) makes a phone "
                       "screen from any picture: Make a phone screen... (Ctrl+N), and shows the "
                       "phone's four screens: The phone's screens... (Ctrl+P)"));
    connect(ui.PicPreview, &QWidget::customContextMenuRequested, this, &Form1::PicPreview_ContextMenu);
    auto *keyNewScreen = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    keyNewScreen->setObjectName(QStringLiteral("keyNewScreen"));
    connect(keyNewScreen, &QShortcut::activated, this, &Form1::keyNewScreen_Activated);
    auto *keyScreens = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this);
    keyScreens->setObjectName(QStringLiteral("keyScreens"));
    connect(keyScreens, &QShortcut::activated, this, &Form1::keyScreens_Activated);

    connect(&PhoneWatch, &LinkWatch::changed, this, &Form1::PhoneWatch_Changed);

    Form1_Load();
}

Form1::~Form1() {
    if (m_linkOn)
        CeRapiUninit();
}

// A text wider than the box is shortened in its middle, so that its start and its end show; the
// whole text, or the longer form given, is in the box's tooltip.
void Form1::SetStatus(const QString &text, const QString &whole) {
    m_previewSaid = false;
    const int room =
        ui.txtStatus->contentsRect().width() - 2 * ui.txtStatus->fontMetrics().averageCharWidth();
    const QString shown = ui.txtStatus->fontMetrics().elidedText(text, Qt::ElideMiddle, room);
    ui.txtStatus->setText(shown);
    ui.txtStatus->setCursorPosition(0);
    ui.txtStatus->setToolTip(!whole.isEmpty() ? whole : shown != text ? text : QString());
}

// The folder of the last run, or the nearest one above it that is still there; the current folder
// when none was kept.
void Form1::startInLastFolder() {
    const QString start = StartFolder();
    QString unused; // a folder that cannot be opened leaves the lists on the current folder
    if (!start.isEmpty() && ui.Dir1->setPath(start, &unused))
        ui.Drive1->showDriveOf(start);
}

// Shows `path` chosen in the lists, as a click on it in its folder does.
void Form1::showPicture(const QString &path) {
    const QFileInfo picture(path);
    QString error;
    if (!ui.Dir1->setPath(picture.absolutePath(), &error)) {
        MsgBox(this, error);
        return;
    }
    ui.Drive1->showDriveOf(picture.absolutePath());
    if (ui.File1->selectFile(picture.fileName()))
        File1_Click();
}

void Form1::PleaseWait() {
    SetStatus(QStringLiteral("Please Wait..."));
    QApplication::processEvents();
}

// The "Set As" tree from the screens' table: a submenu for each menu name, an item for each screen.
void Form1::makeSetAsMenu() {
    SA = new QMenu(QStringLiteral("Set As"), this);
    SA->setObjectName(QStringLiteral("SA"));
    using Handler = void (Form1::*)();
    const std::array<Handler, kScreenSlots.size()> handlers = {&Form1::SU1_Click, &Form1::SU2_Click,
                                                               &Form1::SD1_Click, &Form1::SD2_Click};
    size_t menus = 0;
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        const ScreenSlot &slot = kScreenSlots[i];
        const QString menuName = QString::fromLatin1(slot.menuName);
        if (menus == 0 || SU[menus - 1]->title() != menuName) {
            SU[menus] = SA->addMenu(menuName);
            SU[menus]->setObjectName(QStringLiteral("SU(%1)").arg(menus + 1));
            ++menus;
        }
        QAction *item = SU[menus - 1]->addAction(QString::fromLatin1(slot.itemName));
        item->setObjectName(QString::fromLatin1(slot.menuItem));
        connect(item, &QAction::triggered, this, handlers[i]);
    }
}

// Opens the link to the phone before anything else (and finishes the sends killed on the way),
// then makes the first run's copy. A failure is said at once; the window still opens, and each
// command opens the link again.
void Form1::Form1_Load() {
    choosePhoneAtLoad();
    PhoneWatch.start();
    firstRunCheck();
}

void Form1::choosePhoneAtLoad() {
    bool managerFound = false;
    const std::vector<LinkedPhone> phones = ConnectedPhones(&managerFound);
    m_emulated = phones.empty() && !managerFound;
    if (phones.size() == 1)
        m_phone = phones.front();
    else if (phones.size() > 1)
        choosePhoneHere(phones);
    showPhone();
    // A phone on the wire is told with its free room, and its OS in the tooltip; the emulated
    // phone's folder starts "Ready" as before.
    QString system;
    QString room;
    QString error;
    QString finished;
    if ((m_phone || m_emulated) && openLink(&finished) && m_phone && ReadPhoneSystem(&system, &error, &room))
        SetStatus(PhoneCaption(m_phone) + QStringLiteral(", ") + room,
                  PhoneCaption(m_phone) + QStringLiteral(", ") + system);
    else if (!m_phone && !m_emulated && phones.empty())
        SetStatus(NoPhoneText());
    // A send or restore cut off before, finished or undone just now.
    if (!finished.isEmpty())
        SetStatus(finished);
}

bool Form1::openLink(QString *finished) {
    if (m_linkOn)
        CeRapiUninit();
    m_linkOn.reset();
    if (m_phone && m_phone->locked) {
        if (!unlockHere(*m_phone))
            return false;
        m_phone->locked = false;
    }
    UsePhone(m_phone);
    const HRESULT result = CeRapiInit();
    if (FAILED(result)) {
        MsgBox(this, QStringLiteral("Cannot connect to the phone: %1.").arg(CeRapiInitText(result)));
        return false;
    }
    m_linkOn = m_phone ? m_phone->session : std::string();
    *finished = FinishKilledSends();
    return true;
}

bool Form1::choosePhoneHere(const std::vector<LinkedPhone> &phones) {
    QStringList names;
    int current = 0;
    for (const LinkedPhone &phone : phones) {
        if (m_lastPhone && PhoneInPlaceOf({phone}, *m_lastPhone))
            current = int(names.size());
        names << PhoneChoiceText(phone);
    }
    const int index =
        ChoiceBox(this, QStringLiteral("Several phones are connected. Which one?"), names, current);
    if (index < 0)
        return false;
    m_phone = phones[size_t(index)];
    return true;
}

// Asks for a locked phone's password until the phone takes one or the box is cancelled.
bool Form1::unlockHere(const LinkedPhone &phone) {
    QString prompt =
        QStringLiteral("The phone %1 is locked. Please type its password.").arg(PhoneShown(phone));
    for (;;) {
        const std::optional<QString> password = PasswordBox(this, prompt);
        if (!password) {
            SetStatus(QStringLiteral("The phone is locked."));
            return false;
        }
        bool refused = false;
        QString problem;
        if (UnlockPhone(phone, *password, &refused, &problem))
            return true;
        if (!refused) {
            MsgBox(this, problem);
            return false;
        }
        prompt = problem + QStringLiteral(" Please type the password again.");
    }
}

bool Form1::ensureLink() {
    const std::vector<LinkedPhone> phones = ConnectedPhones();
    if (m_phone) {
        if (const LinkedPhone *there = PhoneInPlaceOf(phones, *m_phone)) {
            m_phone = *there;
            m_phoneGoneSaid = false;
        } else if (YesNoBox(this, QStringLiteral("The phone %1 is not connected. Use the emulated phone on "
                                                 "this PC instead?")
                                      .arg(PhoneShown(m_phone)))) {
            m_lastPhone = std::exchange(m_phone, std::nullopt);
            m_emulated = true;
            m_phoneGoneSaid = false;
        } else {
            return false;
        }
    } else if (!m_emulated) {
        if (phones.empty()) {
            MsgBox(this, NoPhoneText());
            return false;
        }
        if (phones.size() == 1)
            m_phone = phones.front();
        else if (!choosePhoneHere(phones))
            return false;
    }
    showPhone();
    // A phone on the wire gets a link of its own for each command: one that broke, that its phone
    // dropped while idle or that a lying phone made the window close is never used again.
    if (!m_phone && m_linkOn == std::string())
        return true;
    QString finished;
    const bool opened = openLink(&finished);
    if (!finished.isEmpty())
        SetStatus(finished);
    return opened;
}

// A phone that leaves is said once; one that comes back at its address is the window's again, and
// one that arrives while the window is on no phone on the wire is shown at once. The link follows
// at the next command.
void Form1::PhoneWatch_Changed() {
    const std::vector<LinkedPhone> phones = PhoneWatch.phones();
    bool arrived = false;
    if (m_phone) {
        if (const LinkedPhone *there = PhoneInPlaceOf(phones, *m_phone)) {
            arrived = std::exchange(m_phoneGoneSaid, false);
            m_phone = *there;
        } else if (!m_phoneGoneSaid) {
            m_phoneGoneSaid = true;
            SetStatus(QStringLiteral("The phone %1 was disconnected.").arg(PhoneShown(m_phone)));
        }
    } else if (phones.size() == 1) {
        m_phone = phones.front();
        m_emulated = false;
        arrived = true;
    }
    if (arrived)
        SetStatus(QStringLiteral("The phone %1 is connected.").arg(PhoneShown(m_phone)));
    showPhone();
}

void Form1::showPhone() {
    QString caption = QStringLiteral("Phone: none connected");
    if (m_phone || m_emulated)
        caption = PhoneCaption(m_phone);
    if (m_phoneGoneSaid)
        caption += QStringLiteral(" (disconnected)");
    setWindowTitle(QStringLiteral(".:: Lumen Veil ::. - ") + caption);
    if (m_phone)
        m_lastPhone = m_phone;
}

QString Form1::phoneShown() const {
    return PhoneShown(m_phone);
}

// The mark is written once the package is on the phone: a first run whose copy fails, or that
// never got past its box, comes again at the next start. The window is not shown yet, so the
// status box is left alone.
void Form1::firstRunCheck() {
    QString error;
    const QString mark = FirstRunMark(&error);
    if (!error.isEmpty()) {
        MsgBox(this, unreadableSettingsText() + error);
        return;
    }
    if (!mark.isEmpty())
        return;
    MsgBox(this, firstRunText());
    QString message;
    bool copied = false;
    {
        ProgressBox box(this, setupCopyText());
        copied = CopySetupPackage(m_programFolder, &message, box.progress());
    }
    if (copied && MarkFirstRunDone(&error) != ERROR_SUCCESS)
        message += unsavedMarkText() + error;
    MsgBox(this, message);
}

void Form1::Drive1_Change() {
    QString error;
    if (!ui.Dir1->setPath(ui.Drive1->drive(), &error)) {
        ui.Drive1->showDriveOf(ui.Dir1->path());
        MsgBox(this,
               QStringLiteral("Cannot open the drive \"%1\". %2").arg(shown(ui.Drive1->drive()), error));
    }
}

void Form1::Dir1_Change() {
    RememberFolder(ui.Dir1->path());
    showFilesOfDir1();
}

void Form1::Dir1_OpenFailed(const QString &error) {
    MsgBox(this, error);
}

// From the folder list's read of the folder, so that it is read once.
void Form1::showFilesOfDir1() {
    ui.File1->showEntries(ui.Dir1->path(), ui.Dir1->entries());
}

// Shows the chosen GIF at its own size from the box's top left corner, cut off at its edges. The box
// shows no other picture: with none chosen, or one that cannot be shown, it has its built-in one.
void Form1::File1_Click() {
    const QString path = ui.File1->filePath();
    // What a send said is of the file sent: another file picked takes it away.
    if (!m_sentFile.isEmpty() && path != m_sentFile) {
        m_sentFile.clear();
        SetStatus(QStringLiteral("Ready"));
    }
    ui.PicPreview->setPixmap(m_builtInPicture);
    if (!path.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive))
        return;
    QFile file(path);
    QString reason;
    const QString name = ui.File1->fileName();
    if (!openListedFile(&file, &reason)) {
        SetStatus(QStringLiteral("Cannot preview \"%1\": %2.").arg(name, reason),
                  QStringLiteral("Cannot preview \"%1\": %2.").arg(shown(path), reason));
        m_previewSaid = true;
        return;
    }
    const ScreenPicture check = CheckScreenPicture(file, path);
    if (check.picture.isNull()) {
        if (check.refusal == ScreenRefusal::CannotShow)
            SetStatus(QStringLiteral("Cannot preview \"%1\": %2.").arg(name, check.reason),
                      QStringLiteral("Cannot preview \"%1\": %2.").arg(shown(path), check.reason));
        else
            SetStatus(check.fault);
        m_previewSaid = true;
        return;
    }
    ui.PicPreview->setPixmap(QPixmap::fromImage(check.picture));
    showPictureSize(check.picture.size());
}

// At the button when it is pressed from the keyboard, at the pointer when it is clicked.
void Form1::cmdSetAs_Click() {
    QWidget *button = ui.cmdSetAs;
    if (button->rect().contains(button->mapFromGlobal(QCursor::pos())))
        SA->popup(QCursor::pos());
    else
        SA->popup(button->mapToGlobal(button->rect().bottomLeft()));
}

void Form1::SU1_Click() {
    sendToScreen(Startup1);
}
void Form1::SU2_Click() {
    sendToScreen(Startup2);
}
void Form1::SD1_Click() {
    sendToScreen(ShutDown1);
}
void Form1::SD2_Click() {
    sendToScreen(ShutDown2);
}

void Form1::sendToScreen(ScreenSlotIndex slot) {
    const QString source = ui.File1->filePath();
    QString error;
    if (source.isEmpty()) {
        error = QStringLiteral("No picture is chosen. Click a GIF file in the file list first.");
    } else {
        PleaseWait();
        if (!ensureLink()) {
            SetStatus(QStringLiteral("Not sent."));
            return;
        }
        const QString phonePath = QStringView(kScreenSlots[slot].phonePath).toString();
        QFile file(source);
        QString reason;
        if (!openListedFile(&file, &reason)) {
            error = QStringLiteral("Cannot read \"%1\": %2.").arg(shown(source), reason);
        } else if (const ScreenPicture check = CheckScreenPicture(file, source); check.picture.isNull()) {
            // The same check as the preview's, on the bytes that would be sent.
            refuseScreenPicture(slot, source, check);
            return;
        } else {
            ProgressBox box(this, QStringLiteral("Sending the picture to %1").arg(kScreenSlots[slot].name));
            if (SendOpenFileToPhone(file, phonePath, &error, box.progress())) {
                RememberPicture(source);
                SetStatus(QStringLiteral("Done! %1 is on %2.")
                              .arg(QLatin1String(kScreenSlots[slot].name), phoneShown()));
                m_sentFile = source;
                refreshForm4();
                return;
            }
            if (box.wasCancelled()) {
                SetStatus(cancelledText());
                return;
            }
        }
    }
    SetStatus(QStringLiteral("Not sent."));
    MsgBox(this, SendFailureText(slot, error));
}

// A picture of another kind gets the offer to make a phone screen from it.
void Form1::refuseScreenPicture(ScreenSlotIndex slot, const QString &source, const ScreenPicture &check) {
    SetStatus(QStringLiteral("Not sent."));
    if (check.refusal != ScreenRefusal::OtherKind) {
        MsgBox(this, SendFailureText(slot, check.fault));
        return;
    }
    if (YesNoBox(this, SendFailureText(slot, check.fault) +
                           QStringLiteral("\n\nOpen \"Make a phone screen\" with it?")))
        showForm3(source);
}

void Form1::cmdSetup_Click() {
    copyToPhone(setupCopyText(), QStringLiteral("LumenVeil.cab"), RunFirstTimeSetup);
}

void Form1::cmdMakeCab_Click() {
    copyToPhone(QStringLiteral("Copying Lumen Veil SPV edition to the phone"),
                QStringLiteral("LumenVeil.exe"), CopyPhoneProgram);
}

// "Success!" only for a piece that is on the phone; a cancel leaves the phone as it was and says
// so; otherwise what failed and why.
void Form1::copyToPhone(const QString &what, const QString &piece, PhoneCopy copy) {
    PleaseWait();
    if (!ensureLink()) {
        SetStatus(QStringLiteral("Not copied."));
        return;
    }
    QString message;
    bool copied = false;
    bool cancelled = false;
    {
        ProgressBox box(this, what);
        copied = copy(m_programFolder, &message, box.progress());
        cancelled = box.wasCancelled();
    }
    if (copied) {
        MsgBox(this, message);
        SetStatus(QStringLiteral("Done! %1 is on %2.").arg(piece, phoneShown()));
    } else if (cancelled) {
        SetStatus(cancelledText());
    } else {
        SetStatus(QStringLiteral("Not copied."));
        MsgBox(this, message);
    }
}

// The four screens into a folder of the program folder, each fetch going on past the failure of the
// one before. A name that is not one plain folder name is refused before anything is written.
void Form1::cmdBackup_Click() {
    const QString name = InputBox(this, QStringLiteral("Please type a name for the backup."));
    if (name.isEmpty()) {
        SetStatus(QStringLiteral("Backup cancelled."));
        return;
    }
    QString folder;
    QString error;
    const QString place = BackupPlace(m_programFolder);
    const bool existed = BackupExists(place, name);
    if (existed &&
        !YesNoBox(this, BackupExistsText(JoinPath(place, name)) + QStringLiteral(" Replace it?"))) {
        SetStatus(QStringLiteral("Backup cancelled."));
        return;
    }
    if (!MakeBackupFolder(place, name, &folder, &error)) {
        SetStatus(QStringLiteral("Not backed up."));
        MsgBox(this, QStringLiteral("The backup was not made.\n\n") + error);
        return;
    }
    PleaseWait();
    if (!ensureLink()) {
        if (!existed)
            RemoveBackupFolderIfEmpty(folder);
        SetStatus(QStringLiteral("Not backed up."));
        return;
    }
    QStringList failures;
    QStringList skipped;
    ProgressBox box(this, QStringLiteral("Backing up the phone's four screens"));
    const bool saved = BackupScreens(folder, &failures, &skipped, box.progress());
    // A folder the backup made and left empty goes with it.
    if (!existed)
        RemoveBackupFolderIfEmpty(folder);
    if (box.wasCancelled()) {
        SetStatus(QStringLiteral("Backup cancelled."));
        return;
    }
    if (skipped.size() == qsizetype(kScreenSlots.size())) {
        SetStatus(QStringLiteral("Not backed up."));
        MsgBox(this, NothingToBackUpText());
        return;
    }
    const QString skips = skipped.isEmpty() ? QString() : skipped.join(u'\n') + QStringLiteral("\n\n");
    if (saved) {
        const QString done = BackupCompleteText(folder, m_programFolder, existed,
                                                qsizetype(kScreenSlots.size()) - skipped.size()) +
                             QStringLiteral(" The screens came from %1.").arg(phoneShown());
        SetStatus(BackupCompleteStatus(folder, m_programFolder, existed), done);
        // Elsewhere than the program folder, the status box is too narrow to show where; a screen
        // skipped is said in a box too.
        if (place != m_programFolder || !skipped.isEmpty())
            MsgBox(this, skips + done);
        return;
    }
    SetStatus(QStringLiteral("Backup incomplete."));
    MsgBox(this, skips + BackupIncompleteText(folder, failures));
}

// Shows the restore window: the same one while it is hidden, a fresh one once it was unloaded.
void Form1::cmdRestore_Click() {
    if (!m_form2) {
        // Where the backups are when they are not in the program folder; else the current folder.
        const QString place = BackupPlace(m_programFolder);
        m_form2 = new Form2(
            this, [this] { return Form2_OpenLink(); }, place == m_programFolder ? QString() : place);
        connect(m_form2, &Form2::restoreStarted, this, &Form1::Form2_RestoreStarted);
        connect(m_form2, &Form2::restoreDone, this, &Form1::Form2_RestoreDone);
        connect(m_form2, &Form2::restoreFailed, this, &Form1::Form2_RestoreFailed);
        connect(m_form2, &Form2::restoreCancelled, this, &Form1::Form2_RestoreCancelled);
        connect(m_form2, &Form2::unloaded, this, &Form1::Form2_Unload);
    }
    m_form2->show();
    m_form2->raise();
    m_form2->activateWindow();
}

void Form1::Form2_RestoreStarted() {
    PleaseWait();
}

bool Form1::Form2_OpenLink() {
    if (ensureLink())
        return true;
    SetStatus(QStringLiteral("Not restored."));
    return false;
}

void Form1::Form2_RestoreDone() {
    SetStatus(QStringLiteral("Backup restored! It is on %1.").arg(phoneShown()));
    refreshForm4();
}

// The restore window is hidden by now, so the box stands over the main window.
void Form1::Form2_RestoreFailed(const QString &text) {
    SetStatus(QStringLiteral("Not restored."));
    MsgBox(this, text);
}

void Form1::Form2_RestoreCancelled() {
    SetStatus(cancelledText());
}

// Unloading deletes the window only once the events are pumped; a show before then builds a fresh one.
void Form1::Form2_Unload() {
    m_form2.clear();
}

// A picture the phone would show cut off or in a corner: the status box says so, and the preview's
// menu offers to make a phone screen from it.
void Form1::showPictureSize(QSize size) {
    if (size != kPhoneScreenSize) {
        SetStatus(QStringLiteral("This picture is %1 x %2; the phone's screen is %3 x %4.")
                      .arg(size.width())
                      .arg(size.height())
                      .arg(kPhoneScreenSize.width())
                      .arg(kPhoneScreenSize.height()));
        m_previewSaid = true;
    } else if (m_previewSaid) {
        SetStatus(QStringLiteral("Ready"));
    }
}

void Form1::PicPreview_ContextMenu(const QPoint &at) {
    QMenu menu(this);
    const QString chosen = ui.File1->filePath();
    if (!chosen.isEmpty() && ui.PicPreview->pixmap().size() != kPhoneScreenSize)
        connect(
            menu.addAction(QStringLiteral("Make a phone screen from \"%1\"...").arg(ui.File1->fileName())),
            &QAction::triggered, this, [this, chosen] { showForm3(chosen); });
    QAction *make = menu.addAction(QStringLiteral("Make a phone screen..."));
    make->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N)); // shown beside it; the window's shortcut acts
    connect(make, &QAction::triggered, this, [this] { showForm3(QString()); });
    QAction *screens = menu.addAction(QStringLiteral("The phone's screens..."));
    screens->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(screens, &QAction::triggered, this, &Form1::keyScreens_Activated);
    QMenu *recent = menu.addMenu(QStringLiteral("Recent pictures"));
    for (const QString &path : RecentPictures())
        connect(recent->addAction(shown(path)), &QAction::triggered, this,
                [this, path] { showPicture(path); });
    recent->setEnabled(!recent->isEmpty());
    menu.exec(ui.PicPreview->mapToGlobal(at));
}

void Form1::OpenPicture(const QString &path) {
    showForm3(path);
}

// Ctrl+N: the window on the chosen picture, or on none.
void Form1::keyNewScreen_Activated() {
    showForm3(ui.File1->filePath());
}

// Ctrl+P: the phone's four screens, fetched afresh, in a window of their own.
void Form1::keyScreens_Activated() {
    if (!m_form4)
        m_form4 = new Form4(this, ui.Dir1->path());
    ensureLink();
    m_form4->show();
    m_form4->raise();
    m_form4->activateWindow();
    m_form4->Refresh();
}

void Form1::refreshForm4() {
    if (m_form4)
        m_form4->Refresh();
}

void Form1::dragEnterEvent(QDragEnterEvent *event) {
    takeAsCopy(event);
}

void Form1::dropEvent(QDropEvent *event) {
    if (takeAsCopy(event))
        showForm3(droppedFile(event->mimeData()));
}

// The window saves into the folder the folder list shows; one that is open takes the new picture.
void Form1::showForm3(const QString &source) {
    if (!m_form3) {
        m_form3 = new Form3(this, ui.Dir1->path());
        connect(m_form3, &Form3::saved, this, &Form1::Form3_Saved);
    }
    QString error;
    if (!source.isEmpty() && !m_form3->OpenPicture(source, &error))
        MsgBox(this, error);
    m_form3->show();
    m_form3->raise();
    m_form3->activateWindow();
}

// The folder list opens the new screen's folder and the file list shows it chosen, so that
// "Set as..." sends it.
void Form1::Form3_Saved(const QString &path) {
    const QFileInfo saved(path);
    QString error;
    const bool listed = saved.absolutePath() == QFileInfo(ui.Dir1->path()).absoluteFilePath()
                            ? ui.File1->setPath(ui.Dir1->path(), &error)
                            : ui.Dir1->setPath(saved.absolutePath(), &error);
    if (listed)
        ui.File1->selectFile(saved.fileName());
    SetStatus(QStringLiteral("Saved \"%1\".").arg(saved.fileName()),
              QStringLiteral("Saved \"%1\".").arg(shown(path)));
}

void Form1::closeEvent(QCloseEvent *event) {
    RememberFolder(ui.Dir1->path()); // the folder it ends in, changed or not
    if (m_form2)
        m_form2->close();
    if (m_form3)
        m_form3->close();
    if (m_form4)
        m_form4->close();
    event->accept();
}
