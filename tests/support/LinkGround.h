// The ground of the tests of phones on the wire: the test's own network namespace (the test runs
// under `unshare -rn`, see lumenveil_add_wire_test) with its loopback up, so that the control port
// and the RAPI port 990 are free and nothing leaves the machine; a connection manager and emulated
// phones run as the user would run them, from the build folder.
#pragma once

#include "LinkClient.h"
#include "OwnNetwork.h"
#include "TestPhone.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <unistd.h>

// Waits up to `timeout` for `done`, looking every 20 ms.
inline bool waitUntil(const std::function<bool()> &done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// The sockets listening on TCP `port` in this network namespace, as /proc/net/tcp lists them.
inline int listeningOn(quint16 port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int count = 0;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        count += fields.size() > 3 && fields[1].endsWith(local) && fields[3] == "0A"; // 0A: LISTEN
    }
    return count;
}

class LinkGround : public ::testing::Test {
protected:
    void SetUp() override {
        // Under `unshare -rn` (lumenveil_add_wire_test), or entered here (see OwnNetwork.h).
        if (!inOwnNetworkNamespace()) {
            ASSERT_TRUE(enterOwnNetwork()) << std::strerror(errno);
        }
        ASSERT_TRUE(inOwnNetworkNamespace()) << "the test runs in a network namespace of its own";
        ASSERT_TRUE(bringLoopbackUp());
        m_folder = m_phone.runtimeFolder() + "/lumenveil"; // where TestPhone's clients look
    }
    void TearDown() override {
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it)
            stop(it->get());
    }

    static QString program(const QString &relative) {
        return qEnvironmentVariable("LUMENVEIL_BUILD_DIR") + "/" + relative;
    }

    // `LumenVeil link` on the test's runtime folder, pinging every `pingMs`; waits until it answers.
    QProcess *startManager(int pingMs = 5000, const QStringList &more = {}) {
        QProcess *manager = start(
            program("LumenVeil/LumenVeil"),
            QStringList{"link", "--runtime-dir", m_folder, "--ping-interval", QString::number(pingMs)} + more,
            {});
        // Its local socket comes before its control ports: a phone may connect once both are there.
        const int addresses = std::max<int>(1, int(more.count(QStringLiteral("--listen"))));
        const qsizetype portAt = more.indexOf(QStringLiteral("--port"));
        const quint16 port = portAt >= 0 ? quint16(more.value(portAt + 1).toUInt()) : 5679;
        EXPECT_TRUE(waitUntil([&] {
            return QFileInfo(m_folder + "/link.sock").exists() && listeningOn(port) >= addresses;
        })) << manager->readAllStandardError().toStdString();
        return manager;
    }

    // A file of the test's own holding `pin`, the user's alone, for a locked phone's --password-file.
    QString pinFile(const QString &pin) const {
        const QString path = m_phone.root() + "/pin-" + pin;
        TestPhone::writeAll(path, pin.toUtf8() + "\n");
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    }

    // A headless emulated phone on its own phone folder, on the wire from `address`.
    QProcess *startPhone(const QString &name, const QString &address, const QStringList &more = {}) {
        const QString folder = m_phone.root() + "/phone-" + name;
        return start(program("emulator/EmulatedPhone"),
                     QStringList{"--headless", "--pc", "127.0.0.1", "--address", address, "--name", name} +
                         more,
                     {{"LUMENVEIL_PHONE", folder}});
    }

    QProcess *start(const QString &path, const QStringList &arguments,
                    const std::vector<std::pair<QString, QString>> &env) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : env)
            environment.insert(name, value);
        process->setProcessEnvironment(environment);
        process->start(path, arguments);
        EXPECT_TRUE(process->waitForStarted()) << path.toStdString();
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    // Ends `process` as systemd would: SIGTERM, then waits for it.
    static void stop(QProcess *process) {
        if (process->state() == QProcess::NotRunning)
            return;
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished();
        }
    }

    static std::vector<std::string> phoneNames() {
        std::vector<std::string> names;
        for (const LinkedPhone &phone : LinkClient::listPhones())
            names.push_back(phone.name);
        return names;
    }
    static bool listed(const std::vector<std::string> &names) { return phoneNames() == names; }

    TestPhone m_phone;
    QString m_folder; // the manager's runtime folder
    std::vector<std::unique_ptr<QProcess>> m_processes;
};
