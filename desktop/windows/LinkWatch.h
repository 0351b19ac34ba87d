// The phones the connection managers hold, as they come and go: each manager tells a watching
// client at once (WATCH on its local socket), so that nothing is polled. A folder where no manager
// answers (none started yet, or one that stopped) is looked in again every second.
#pragma once

#include "LinkRequests.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <string>
#include <vector>

class QLocalSocket;

class LinkWatch : public QObject {
    Q_OBJECT
public:
    explicit LinkWatch(QObject *parent = nullptr);

    void start();
    // The phones of the managers watched, in the order of LinkFolders::searchList().
    std::vector<LinkedPhone> phones() const;

Q_SIGNALS:
    // A manager has told of its phones: one came, went or was unlocked, or the manager started or
    // stopped.
    void changed();

private:
    struct Watched {
        QLocalSocket *socket = nullptr;
        QByteArray buffer;
        std::vector<LinkedPhone> told; // the PHONE lines since the last END
        std::vector<LinkedPhone> phones;
    };
    void lookTimer_Timeout();
    void socket_ReadyRead(const std::string &folder);
    void socket_Gone(const std::string &folder);

    std::map<std::string, Watched> m_watched;
    QTimer m_lookTimer;
};
