// Where the user was, kept between runs: the main window's last folder and the last few pictures,
// in a settings file of their own beside the desktop's hive (never in the hive, which is the
// phone program's and the first run's).
#pragma once

#include <QString>
#include <QStringList>

// The most pictures RecentPictures gives.
inline constexpr int kRecentPictures = 5;

// The folder to start in: the last one, or the nearest folder above it that is still there; empty
// when none was kept.
QString StartFolder();
void RememberFolder(const QString &folder);

// The last pictures sent or made a screen of, the latest first, those no longer there left out.
QStringList RecentPictures();
void RememberPicture(const QString &path);
