// Each emulator test gets its own phone, hive and runtime folder, and a window whose screens are
// recorded as they show.
#pragma once

#include "CaseNames.h"
#include "PhoneDevice.h"
#include "PhoneWindow.h"
#include "RegistryHive.h"
#include "TestPhone.h"

#include <windows.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <string>

// The screens a window has shown, in order, each with what it showed and when.
struct ShownScreen {
    PhoneWindow::State state;
    QImage image;
    QString status;
    qint64 at; // milliseconds since the recording began
};

class Recorder {
public:
    explicit Recorder(PhoneWindow *window) {
        m_clock.start();
        QObject::connect(window, &PhoneWindow::screenShown, window, [this, window](PhoneWindow::State state) {
            // The time first: drawing the screen's picture takes long in a loaded or sanitized run.
            const qint64 at = m_clock.elapsed();
            shown.append({state, window->screenImage(), window->status(), at});
        });
    }
    // Waits until the state has shown `times` times in all; false after 10 seconds.
    bool waitFor(PhoneWindow::State state, int times = 1) {
        QElapsedTimer waited;
        waited.start();
        while (count(state) < times) {
            if (waited.elapsed() > 10000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        return true;
    }
    int count(PhoneWindow::State state) const {
        return static_cast<int>(std::count_if(shown.begin(), shown.end(),
                                              [&](const ShownScreen &s) { return s.state == state; }));
    }
    // The last time the state showed.
    const ShownScreen &last(PhoneWindow::State state) const {
        for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
            if (it->state == state)
                return *it;
        }
        static const ShownScreen none{PhoneWindow::State::Off, {}, {}, -1};
        return none;
    }

    QList<ShownScreen> shown;

private:
    QElapsedTimer m_clock;
};

class EmulatorTest : public ::testing::Test {
protected:
    EmulatorTest() : m_oldRuntime(qgetenv("XDG_RUNTIME_DIR")) {
        QString error;
        EXPECT_TRUE(PhoneDevice::ensure(&error)) << error.toStdString();
        RegistryUseHive(phone.phoneHive(), RegistryPlatform::WindowsCE);
        QDir().mkpath(runtimeFolder());
        QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtimeFolder().toUtf8());
    }
    ~EmulatorTest() override {
        RegistryUseDesktopHive();
        if (m_oldRuntime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    }

    QString runtimeFolder() const { return phone.root() + "/runtime"; }

    // A Splash Screen value, written as the phone program writes it.
    static void setValue(const char16_t *name, DWORD type, const QByteArray &data) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\Software\\Microsoft\\Splash Screen", 0, nullptr, 0,
                                  0, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE *>(data.constData()),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // A text value with its terminating zero.
    static void setText(const char16_t *name, const QString &text) {
        QByteArray data(reinterpret_cast<const char *>(text.utf16()), (text.size() + 1) * 2);
        setValue(name, REG_SZ, data);
    }
    static void setDword(const char16_t *name, DWORD value) {
        setValue(name, REG_DWORD, QByteArray(reinterpret_cast<const char *>(&value), sizeof value));
    }

    // The bytes of a file in the source tree ("samples/Bars.gif", "tests/emulator/fixtures/Small.gif").
    static QByteArray sourceFile(const QString &relative) {
        const QByteArray bytes =
            TestPhone::readAll(qEnvironmentVariable("LUMENVEIL_SOURCE_DIR") + "/" + relative);
        EXPECT_FALSE(bytes.isEmpty()) << relative.toStdString();
        return bytes;
    }

    // A window on this phone whose start-up screens show `milliseconds` each.
    std::unique_ptr<PhoneWindow> makeWindow(int milliseconds = 0) {
        auto window = std::make_unique<PhoneWindow>(PhoneWindow::Options{milliseconds, {}});
        recorder = std::make_unique<Recorder>(window.get());
        return window;
    }

    TestPhone phone;
    std::unique_ptr<Recorder> recorder;

private:
    QByteArray m_oldRuntime;
};

// The picture as the phone draws it, made pixel by pixel: its own size from the top left, the rest black.
inline QImage drawnAtTopLeft(const QImage &picture) {
    QImage screen(176, 220, QImage::Format_RGB32);
    screen.fill(Qt::black);
    for (int y = 0; y < std::min(picture.height(), 220); ++y) {
        for (int x = 0; x < std::min(picture.width(), 176); ++x)
            screen.setPixel(x, y, picture.pixel(x, y) | 0xff000000u);
    }
    return screen;
}

// Empty when the two are the same pixel for pixel; otherwise where they first differ.
inline std::string differences(const QImage &got, const QImage &expected) {
    if (got.size() != expected.size())
        return "size " + std::to_string(got.width()) + "x" + std::to_string(got.height()) + ", expected " +
               std::to_string(expected.width()) + "x" + std::to_string(expected.height());
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            const QRgb g = got.pixel(x, y) | 0xff000000u;
            const QRgb e = expected.pixel(x, y) | 0xff000000u;
            if (g != e) {
                char text[96];
                std::snprintf(text, sizeof text, "pixel (%d, %d) is #%06x, expected #%06x", x, y,
                              g & 0xffffffu, e & 0xffffffu);
                return text;
            }
        }
    }
    return {};
}
