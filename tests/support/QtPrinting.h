// Lets GoogleTest print Qt's texts as text when a check fails.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &texts, std::ostream *out) {
    *out << '{' << texts.join(", ").toStdString() << '}';
}
inline void PrintTo(QSize size, std::ostream *out) {
    *out << size.width() << " x " << size.height();
}
