// The phone's four screens as it holds them now, fetched whole: for the window that shows them
// and for `screens --save`.
#pragma once

#include "Module1.h"

#include <QByteArray>
#include <QString>

struct PhoneScreen {
    bool onPhone = false; // false: the phone has no such file, or it could not be fetched
    QByteArray bytes;     // the file's bytes, when it was fetched
    QString error;        // why it could not be fetched; empty when it was, or is not there
};

// Fetches the screen `slot` from the phone.
PhoneScreen FetchPhoneScreen(ScreenSlotIndex slot);
