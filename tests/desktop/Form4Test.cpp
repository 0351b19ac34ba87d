// "The phone's screens" through the main window offscreen: Ctrl+P opens it on the phone's four
// screens as the phone holds them, a missing one said to be missing, and a send or a restore of the
// main window shows again what the phone holds.
#include "Form1Driver.h"
#include "MessageBoxCatcher.h"
#include "TestPhone.h"

#include <QApplication>

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

namespace {

class Form4Test : public MainWindowTest {
protected:
    QString phoneScreen(size_t slot) const {
        return m_phone.phoneFile(QStringLiteral("IPSM/") + QLatin1String(kScreenSlots[slot].backupName));
    }
    QWidget *openScreens() {
        m_driver->form().findChild<QShortcut *>(QStringLiteral("keyScreens"))->activated();
        QWidget *window = m_driver->form().findChild<QWidget *>(QStringLiteral("Form4"));
        EXPECT_NE(window, nullptr) << "no window of the phone's screens";
        return window;
    }
    static QLabel *picture(QWidget *window, size_t slot) {
        return window->findChild<QLabel *>(QStringLiteral("PicScreen%1").arg(slot));
    }
    static QPushButton *saveAs(QWidget *window, size_t slot) {
        return window->findChild<QPushButton *>(QStringLiteral("cmdSaveAs%1").arg(slot));
    }
    // What the window shows for `slot`: the picture, or its words.
    static QString shown(QWidget *window, size_t slot) {
        const QLabel *label = picture(window, slot);
        return label->pixmap().isNull() ? label->text() : QStringLiteral("picture");
    }
};

TEST_F(Form4Test, ShowsTheFourScreensAsThePhoneHoldsThemAndFollowsASend) {
    const char *samples[] = {"Bars", "Dawn", "Dusk"};
    for (size_t i = 0; i < 3; ++i)
        TestPhone::writeAll(phoneScreen(i), TestPhone::readAll(qEnvironmentVariable("LUMENVEIL_SOURCE_DIR") +
                                                               "/samples/" + samples[i] + ".gif"));
    Form1Driver &window = start();
    QWidget *screens = openScreens();
    ASSERT_NE(screens, nullptr);
    EXPECT_EQ(screens->windowTitle(), QString("The phone's screens"));
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        SCOPED_TRACE(kScreenSlots[i].name);
        EXPECT_EQ(screens->findChild<QLabel *>(QStringLiteral("lblScreen%1").arg(i))->text(),
                  QString::fromLatin1(kScreenSlots[i].name));
        if (i < 3) {
            EXPECT_EQ(picture(screens, i)->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                      QImage(phoneScreen(i)).convertToFormat(QImage::Format_RGB32));
            EXPECT_TRUE(saveAs(screens, i)->isEnabled());
        } else {
            EXPECT_EQ(shown(screens, i), QString("Not on the phone"));
            EXPECT_FALSE(saveAs(screens, i)->isEnabled()) << "nothing to save";
        }
    }

    // A send from the main window is shown at once.
    TestPhone::writeAll(
        folder() + "/night.gif",
        TestPhone::readAll(qEnvironmentVariable("LUMENVEIL_SOURCE_DIR") + "/samples/Night.gif"));
    window.File1()->reread();
    window.clickFile("night.gif");
    window.menuItem("SD2")->trigger();
    ASSERT_EQ(window.txtStatus()->text().left(5), QString("Done!"));
    EXPECT_EQ(picture(screens, 3)->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
              QImage(folder() + "/night.gif").convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(saveAs(screens, 3)->isEnabled());
}

// Save as writes the screen's bytes as the phone holds them, wherever the user says.
TEST_F(Form4Test, SaveAsWritesThePhonesBytes) {
    const QByteArray bytes =
        TestPhone::readAll(qEnvironmentVariable("LUMENVEIL_SOURCE_DIR") + "/samples/Dusk.gif");
    TestPhone::writeAll(phoneScreen(2), bytes);
    start();
    QWidget *screens = openScreens();
    ASSERT_NE(screens, nullptr);
    const QString target = folder() + "/kept.gif";
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "no file dialog";
        dialog->selectFile(target);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    saveAs(screens, 2)->click();
    EXPECT_TRUE(TestPhone::readAll(target) == bytes);
}

} // namespace
