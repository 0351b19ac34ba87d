// The main window: the drive, folder and file lists, the preview, the "Set As" menu that sends
// the chosen picture to one of the phone's screens, the status box, the copies of the phone-side
// pieces (at the first run and on demand), and the backup and restore of the phone's four screens.
#pragma once

#include "LinkWatch.h"
#include "Module1.h"
#include "PhoneChoice.h"
#include "ui_Form1.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <optional>

class Form2;
class Form3;
class Form4;
struct ScreenPicture;
class QMenu;

class Form1 : public QWidget {
    Q_OBJECT
public:
    // `programFolder` holds the setup package and "SPV edition" that the window copies to the phone,
    // and the backups of the phone's screens.
    explicit Form1(QWidget *parent = nullptr, const QString &programFolder = ProgramFolder());
    ~Form1() override;

    // Opens "Make a phone screen" on the picture at `path`, as a drop on the window does.
    void OpenPicture(const QString &path);

protected:
    // Closing the main window unloads the restore window too, shown or hidden, so the program ends.
    void closeEvent(QCloseEvent *event) override;
    // A picture file dropped on the window opens in "Make a phone screen".
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void Form1_Load();
    void Drive1_Change();
    void Dir1_Change();
    void Dir1_OpenFailed(const QString &error);
    void File1_Click();
    void cmdSetAs_Click();
    void SU1_Click();
    void SU2_Click();
    void SD1_Click();
    void SD2_Click();
    void cmdSetup_Click();
    void cmdMakeCab_Click();
    void cmdBackup_Click();
    void cmdRestore_Click();
    void Form2_RestoreStarted();
    bool Form2_OpenLink();
    void Form2_RestoreDone();
    void Form2_RestoreFailed(const QString &text);
    void Form2_RestoreCancelled();
    void Form2_Unload();
    void PicPreview_ContextMenu(const QPoint &at);
    void keyNewScreen_Activated();
    void keyScreens_Activated();
    void Form3_Saved(const QString &path);
    void PhoneWatch_Changed();

    // Puts `text` into the status box, shortened to fit; `whole` (when given) is its longer form,
    // for the box's tooltip.
    void SetStatus(const QString &text, const QString &whole = QString());
    // Before a transfer: "Please Wait..." in the status box, shown at once by pumping pending events.
    void PleaseWait();
    void makeSetAsMenu();
    void startInLastFolder();
    void showPicture(const QString &path);
    void showFilesOfDir1();
    void sendToScreen(ScreenSlotIndex slot);
    void refuseScreenPicture(ScreenSlotIndex slot, const QString &source, const ScreenPicture &check);
    void firstRunCheck();
    // At load: the phone the window works on (asking which when there are several), and its link.
    void choosePhoneAtLoad();
    // Opens the link to the phone the window is on: the one on the wire (asking for the password
    // of a locked one) or the emulated phone's folder; false when it is not open. `finished` says
    // what was finished or undone of a send cut off before.
    bool openLink(QString *finished);
    // Before a command: true with the link open on the phone the window shows (a fresh one for a
    // phone on the wire); false with the reason said, and the command is not made. A phone that
    // has left is never swapped for another: the user is asked whether to use the emulated phone
    // instead.
    bool ensureLink();
    // With `phones` connected and the window on none, the one the user picks (the one the window
    // was on chosen first); false when the box was cancelled.
    bool choosePhoneHere(const std::vector<LinkedPhone> &phones);
    bool unlockHere(const LinkedPhone &phone);
    // The title and what the status box says of the phone, after it changed.
    void showPhone();
    // The phone the window is on, as the closing lines name it.
    QString phoneShown() const;
    // A copy of a phone-side piece (RunFirstTimeSetup, CopyPhoneProgram) with `what` in its
    // progress box; `piece`, its name on the phone, is what the closing line says is there.
    using PhoneCopy = bool (*)(const QString &programFolder, QString *message,
                               const TransferProgress &progress);
    void copyToPhone(const QString &what, const QString &piece, PhoneCopy copy);
    void showPictureSize(QSize size);
    void showForm3(const QString &source);
    // The phone's four screens fetched again in their window, when it is open.
    void refreshForm4();

    Ui::Form1 ui;
    const QString m_programFolder;
    // The restore window while it is loaded, shown or hidden; null once unloaded.
    QPointer<Form2> m_form2;
    // The "Make a phone screen" window while it is open.
    QPointer<Form3> m_form3;
    // "The phone's screens" while it is open.
    QPointer<Form4> m_form4;
    // Whether the status box says why a picture cannot be previewed or that it is not the phone's
    // size (and nothing since): a picture of the right size then takes the text back.
    bool m_previewSaid = false;
    // The file whose send the status box tells of, until another is picked.
    QString m_sentFile;
    // The hidden "Set As" menu tree: SA and its submenus SU(1) and SU(2), which hold the leaves
    // SU1, SU2, SD1 and SD2.
    QMenu *SA = nullptr;
    std::array<QMenu *, 2> SU{};
    // The preview box's own picture, shown while no picture is.
    QPixmap m_builtInPicture;
    // The phone the window is on: one on the wire (m_phone), the emulated phone's folder
    // (m_emulated), or none when a manager runs with no phone connected.
    std::optional<LinkedPhone> m_phone;
    bool m_emulated = false;
    // The phone the window was on last, chosen first when the user picks among phones.
    std::optional<LinkedPhone> m_lastPhone;
    // What the link is open on: the session of m_phone, or empty for the emulated phone's folder;
    // nothing while it is closed.
    std::optional<std::string> m_linkOn;
    // Whether the status box has said that m_phone left (it is said once).
    bool m_phoneGoneSaid = false;
    // The phones the managers hold, told as they come and go.
    LinkWatch PhoneWatch;
};
