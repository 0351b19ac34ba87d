// Phones of the test's own on the control channel: sockets that say exactly what a case needs, or
// nothing, for what a well-behaved phone never does.
#pragma once

#include "ControlCodec.h"
#include "WirePorts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

inline sockaddr_in endpoint(const char *address, uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, address, &in.sin_addr);
    return in;
}

// A phone's RAPI port of the test's own at `address`: a listening socket on 990.
inline int listenOnRapiPort(const char *address) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in own = endpoint(address, 990);
    EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&own), sizeof own), 0);
    EXPECT_EQ(::listen(listener, 4), 0);
    return listener;
}

// A TCP connection to the control port from `address`, or -1.
inline int connectFrom(const char *address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in own = endpoint(address, 0);
    const sockaddr_in pc = endpoint("127.0.0.1", WirePorts::kControlPort);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&own), sizeof own) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr *>(&pc), sizeof pc) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void sendBytes(int fd, const ControlCodec::Bytes &bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// Reads exactly `n` bytes, or fewer when the peer closes.
inline ControlCodec::Bytes receive(int fd, size_t n) {
    ControlCodec::Bytes out(n, '\0');
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
        if (r <= 0)
            break;
        got += size_t(r);
    }
    out.resize(got);
    return out;
}

inline ControlCodec::PhoneInfo infoNamed(const char16_t *name) {
    ControlCodec::PhoneInfo info;
    info.osMajor = 3;
    info.osBuild = 11171;
    info.processorType = 2577;
    info.name = name;
    info.platform = u"Smartphone";
    info.model = u"Test model";
    return info;
}

// A phone of the test's own on the control channel: it says hello, then (when it answers) echoes
// pings and gives its verdict on the password, as a u16.
class FakePhone {
public:
    FakePhone(const char *address, const ControlCodec::Bytes &hello, bool answers,
              std::u16string password = {}, uint8_t key = 0)
        : m_fd(connectFrom(address)) {
        EXPECT_GE(m_fd, 0) << "no connection manager on the control port";
        sendBytes(m_fd, hello);
        if (answers)
            m_thread = std::thread([this, password, key] { answer(password, key); });
    }
    ~FakePhone() {
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    void answer(const std::u16string &password, uint8_t key) {
        ControlCodec::Bytes buffer;
        for (;;) {
            const ControlCodec::Bytes more = receive(m_fd, 1);
            if (more.empty())
                return;
            buffer.push_back(more[0]);
            const ControlCodec::PcMessage m = ControlCodec::readPcMessage(buffer, key);
            // The answers go unchecked: the test may end the connection at any moment.
            ControlCodec::Bytes reply;
            if (m.kind == ControlCodec::PcMessage::Kind::Ping)
                reply = ControlCodec::pingBytes();
            else if (m.kind == ControlCodec::PcMessage::Kind::Password)
                reply = ControlCodec::writeControlVerdict(m.password == password);
            else if (m.kind == ControlCodec::PcMessage::Kind::Broken)
                return;
            if (!reply.empty())
                ::send(m_fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            if (m.kind != ControlCodec::PcMessage::Kind::Incomplete)
                buffer.clear();
        }
    }

    int m_fd;
    std::thread m_thread;
};
