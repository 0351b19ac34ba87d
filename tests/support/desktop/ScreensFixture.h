// The backup and restore tests' ground: the main window on a phone of its own, with its program
// folder in a folder of the test's own, and the phone's four screens at hand.
#pragma once

#include "Backup.h"
#include "Form1Driver.h"
#include "Form2.h"
#include "MessageBoxCatcher.h"
#include "QtPrinting.h"
#include "ScopedEnv.h"
#include "TestPhone.h"

#include <QPointer>
#include <QTemporaryDir>

#include <array>

using Screens = std::array<QByteArray, kScreenSlots.size()>;

// Four screens of different bytes (and, for `sizes`, different lengths) for each seed.
inline Screens screenBytes(int seed, std::array<qsizetype, 4> sizes = {1500, 2600, 3700, 4800}) {
    Screens bytes;
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = TestPhone::pattern(sizes[i], seed * 10 + int(i));
    return bytes;
}

inline QString backupName(size_t slot) {
    return QString::fromLatin1(kScreenSlots[slot].backupName);
}

// Every entry of a folder, hidden ones too, by name.
inline QStringList entries(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Makes `folder` the process's current folder while it lives.
class CurrentFolder {
public:
    explicit CurrentFolder(const QString &folder) : m_before(QDir::currentPath()) {
        EXPECT_TRUE(QDir::setCurrent(folder)) << folder.toStdString();
    }
    ~CurrentFolder() { QDir::setCurrent(m_before); }
    CurrentFolder(const CurrentFolder &) = delete;
    CurrentFolder &operator=(const CurrentFolder &) = delete;

private:
    QString m_before;
};

class ScreensTest : public testing::Test {
protected:
    ScreensTest() { EXPECT_TRUE(QDir(m_root.path()).mkdir("program")); }

    // The folder that holds the program folder and nothing else.
    QString root() const { return m_root.path(); }
    QString programFolder() const { return m_root.filePath("program"); }
    QString phoneScreen(size_t slot) const {
        const QString cePath = QStringView(kScreenSlots[slot].phonePath).toString();
        return m_phone.phoneFile(cePath.mid(1).replace('\\', '/'));
    }

    // The window, with its program folder in programFolder() or in `program` when given.
    Form1Driver &start(const QString &program = QString()) {
        m_driver = std::make_unique<Form1Driver>(root(), Form1Driver::FirstRun::AlreadyDone,
                                                 program.isEmpty() ? programFolder() : program);
        m_statuses.clear();
        QObject::connect(m_driver->txtStatus(), &QLineEdit::textChanged,
                         [this](const QString &text) { m_statuses.append(text); });
        return *m_driver;
    }
    Form1Driver &window() { return *m_driver; }

    void putPhoneScreens(const Screens &bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            TestPhone::writeAll(phoneScreen(i), bytes[i]);
    }
    void expectPhoneScreens(const Screens &bytes) const {
        for (size_t i = 0; i < bytes.size(); ++i) {
            EXPECT_TRUE(TestPhone::readAll(phoneScreen(i)) == bytes[i])
                << kScreenSlots[i].backupName << " on the phone differs";
        }
    }
    static void putBackup(const QString &folder, const Screens &bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            TestPhone::writeAll(JoinPath(folder, backupName(i)), bytes[i]);
    }
    static void expectBackup(const QString &folder, const Screens &bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            EXPECT_TRUE(TestPhone::readAll(JoinPath(folder, backupName(i))) == bytes[i])
                << kScreenSlots[i].backupName << " in the backup differs";
        }
    }

    // Clicks the backup button, answering the name prompt as given.
    // `replace` answers the question whether to replace a backup of that name.
    void backup(MessageBoxCatcher &boxes, std::optional<QString> name,
                std::optional<QMessageBox::StandardButton> replace = {}) {
        boxes.answerInputBox(std::move(name));
        if (replace)
            boxes.answerQuestion(*replace);
        QTest::mouseClick(window().control("cmdBackup"), Qt::LeftButton);
    }

    // Clicks the restore button and gives the restore window it shows.
    Form2 *openRestore() {
        QTest::mouseClick(window().control("cmdRestore"), Qt::LeftButton);
        Form2 *shown = loadedForm2();
        EXPECT_NE(shown, nullptr) << "no restore window";
        return shown;
    }
    // The restore window while it is loaded, shown or hidden.
    Form2 *loadedForm2() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<Form2 *> loaded = window().form().findChildren<Form2 *>();
        EXPECT_LE(loaded.size(), 1);
        return loaded.isEmpty() ? nullptr : loaded.first();
    }
    template <typename T = QWidget> static T *control(Form2 *form, const char *name) {
        T *found = form->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static FolderList *Dir1(Form2 *form) { return control<FolderList>(form, "Dir1"); }
    static void click(Form2 *form, const char *button) {
        QTest::mouseClick(control(form, button), Qt::LeftButton);
    }

    TestPhone m_phone;
    QTemporaryDir m_root;
    // Backups that leave a program folder that cannot be written land here, not in the user's home.
    ScopedEnv m_dataHome{"XDG_DATA_HOME", QFile::encodeName(m_root.filePath("data"))};
    std::unique_ptr<Form1Driver> m_driver;
    QStringList m_statuses; // every text the status box was given since the window started
};
