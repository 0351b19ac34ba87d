// The pictures the desktop tests preview and send, made by fixtures/make-fixtures.
#pragma once

#include "TestPhone.h"

#include <QByteArray>
#include <QString>

inline QByteArray fixture(const char *name) {
    return TestPhone::readAll(QStringLiteral(LUMENVEIL_DESKTOP_FIXTURES "/") + QLatin1String(name));
}
