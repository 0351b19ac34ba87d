// The phone's start-up and shut-down screens, as its shell finds them at power on and off: the GIF
// that a Splash Screen value names, or the phone's own screen when the value or file is unusable.
#pragma once

#include <QImage>
#include <QString>

namespace SplashScreens {

enum class Screen { Boot1, Boot2, ShutDown1, ShutDown2 };

struct Shown {
    QImage image;    // 176 x 220, what the screen shows
    QString problem; // why the phone's own screen shows; empty when the value's picture does
    QString path;    // the phone path the value names, when it names one
};

// Reads the screen's value from the phone's registry and its picture from the phone, now.
Shown read(Screen screen);

// How long a shut-down screen shows: "MSShutdownTimeout" or "CarrierShutdownTimeout" in
// milliseconds, 3000 when the value is missing or not a DWORD.
int shutDownMilliseconds(Screen screen);

// The phone's own screen for the slot.
QImage builtIn(Screen screen);

// The picture as the phone draws it: its own size from the top left corner, the rest black.
QImage onScreen(const QImage &picture);

// The registry value that names the screen's picture ("MSBitmap", ...).
QString valueName(Screen screen);

} // namespace SplashScreens
