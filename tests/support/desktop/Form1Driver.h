// Drives Form1 through its real controls, found by their names, as a user would.
#pragma once

#include "FileList.h"
#include "FolderList.h"
#include "DriveList.h"
#include "Form1.h"
#include "Settings.h"
#include "TestPhone.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

class Form1Driver {
public:
    // Whether the window starts after its first run (so that no first-run box waits for an OK),
    // or with the desktop hive as the test left it.
    enum class FirstRun { AlreadyDone, AsTheHiveSays };

    // Starts the window in `startFolder`, the process's current folder while it is made, with the
    // phone-side pieces and the backups in `programFolder`.
    explicit Form1Driver(const QString &startFolder, FirstRun firstRun = FirstRun::AlreadyDone,
                         const QString &programFolder = ProgramFolder()) {
        if (firstRun == FirstRun::AlreadyDone)
            SaveRegText(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Lumen_Veil"),
                        QStringLiteral("FirstRun"), QStringLiteral("no"));
        const QString before = QDir::currentPath();
        QDir::setCurrent(startFolder);
        m_form = std::make_unique<Form1>(nullptr, programFolder);
        QDir::setCurrent(before);
        m_form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
    }

    Form1 &form() { return *m_form; }
    template <typename T = QWidget> T *control(const char *name) {
        T *found = m_form->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    DriveList *Drive1() { return control<DriveList>("Drive1"); }
    FolderList *Dir1() { return control<FolderList>("Dir1"); }
    FileList *File1() { return control<FileList>("File1"); }
    QLabel *PicPreview() { return control<QLabel>("PicPreview"); }
    QLineEdit *txtStatus() { return control<QLineEdit>("txtStatus"); }
    // The status box's whole text: its tooltip when the box shows a shorter form.
    QString statusWhole() {
        return txtStatus()->toolTip().isEmpty() ? txtStatus()->text() : txtStatus()->toolTip();
    }
    QAction *menuItem(const char *name) { return control<QAction>(name); }

    QStringList listedFiles() {
        QStringList names;
        for (int i = 0; i < File1()->count(); ++i)
            names.append(File1()->item(i)->text());
        return names;
    }

    // Clicks the file of that name in the file list.
    void clickFile(const QString &name) {
        const QList<QListWidgetItem *> found = File1()->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << "not listed: " << name.toStdString();
        File1()->scrollToItem(found.first());
        QTest::mouseClick(File1()->viewport(), Qt::LeftButton, {},
                          File1()->visualItemRect(found.first()).center());
    }

    // Clicks, or double-clicks, the folder list's entry for `folder`.
    void clickFolder(const QString &folder, bool twice) { clickFolderIn(Dir1(), folder, twice); }

    // The same in any window's folder list.
    static void clickFolderIn(FolderList *list, const QString &folder, bool twice) {
        QTreeWidgetItem *item = folderItem(list, folder);
        ASSERT_NE(item, nullptr) << "no entry for " << folder.toStdString();
        list->scrollToItem(item);
        const QPoint at = list->visualItemRect(item).center();
        // A real double-click: press, release, then the second press comes as a double-click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        if (twice) {
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
        }
    }

private:
    static QTreeWidgetItem *folderItem(FolderList *list, const QString &folder) {
        for (QTreeWidgetItemIterator it(list); *it; ++it) {
            if (FolderList::folderOf(*it) == folder)
                return *it;
        }
        return nullptr;
    }

    std::unique_ptr<Form1> m_form;
};

// The main window started in a folder of its own, on a phone of its own.
class MainWindowTest : public testing::Test {
protected:
    QString folder() const { return m_folder.path(); }
    Form1Driver &start() {
        m_driver = std::make_unique<Form1Driver>(folder());
        return *m_driver;
    }

    TestPhone m_phone;
    QTemporaryDir m_folder;
    std::unique_ptr<Form1Driver> m_driver;
};
