// The user at the other end of a loopback connection, as the kernel tells it: our own for a socket
// of this process, another's for a socket another user made, and nothing for what is no live TCP
// connection.
#include "LoopbackPeer.h"

#include "CaseNames.h"
#include "OwnNetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// One end of a connection, closed when it goes.
struct Socket {
    int fd = -1;
    Socket() = default;
    explicit Socket(int f) : fd(f) {}
    Socket(Socket &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

// An address of the loopback, with port 0: the kernel picks one.
sockaddr_storage loopback(int family, const char *text) {
    sockaddr_storage address{};
    if (family == AF_INET6) {
        auto &in6 = reinterpret_cast<sockaddr_in6 &>(address);
        in6.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, text, &in6.sin6_addr);
    } else {
        auto &in4 = reinterpret_cast<sockaddr_in &>(address);
        in4.sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &in4.sin_addr);
    }
    return address;
}

// A listening socket on `address`; `address` gets the port it was given.
Socket listenOn(sockaddr_storage *address) {
    Socket server(::socket(address->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    socklen_t length = sizeof *address;
    if (::bind(server.fd, reinterpret_cast<sockaddr *>(address), length) != 0 ||
        ::listen(server.fd, 4) != 0 ||
        ::getsockname(server.fd, reinterpret_cast<sockaddr *>(address), &length) != 0)
        return Socket();
    return server;
}

int connectTo(const sockaddr_storage &address, int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

struct FamilyCase {
    const char *key;
    int serverFamily;
    const char *serverAddress;
    int clientFamily;
    const char *clientTarget;
};

// The client's end may be of another family than the server's: an IPv4 client reaches a server
// listening on every IPv6 address by a v4-mapped address.
const FamilyCase kFamilies[] = {
    {"Ipv4", AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"},
    {"Ipv4OnAnotherLoopbackAddress", AF_INET, "127.0.0.5", AF_INET, "127.0.0.5"},
    {"Ipv6", AF_INET6, "::1", AF_INET6, "::1"},
    {"Ipv4ClientOfADualStackServer", AF_INET6, "::", AF_INET, "127.0.0.1"},
};

class LoopbackPeerFamilyTest : public testing::TestWithParam<FamilyCase> {
protected:
    void SetUp() override { ASSERT_TRUE(enterOwnNetwork()) << std::strerror(errno); }
};

// Both ends of a connection this process made are its own user's, asked from either end.
TEST_P(LoopbackPeerFamilyTest, OwnConnectionIsOwnUsers) {
    const FamilyCase &c = GetParam();
    sockaddr_storage address = loopback(c.serverFamily, c.serverAddress);
    const Socket server = listenOn(&address);
    ASSERT_GE(server.fd, 0) << std::strerror(errno);
    sockaddr_storage target = loopback(c.clientFamily, c.clientTarget);
    reinterpret_cast<sockaddr_in &>(target).sin_port = reinterpret_cast<sockaddr_in &>(address).sin_port;
    const Socket client(connectTo(target, c.clientFamily));
    ASSERT_GE(client.fd, 0) << std::strerror(errno);
    const Socket accepted(::accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.fd, 0);

    for (int end : {accepted.fd, client.fd}) {
        std::string problem;
        EXPECT_EQ(LoopbackPeer::peerUser(end, &problem), std::optional<uid_t>(::geteuid())) << problem;
        EXPECT_TRUE(LoopbackPeer::isOwnUser(end, &problem)) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, LoopbackPeerFamilyTest, testing::ValuesIn(kFamilies), CaseKey());

// What is no live TCP connection has no peer to ask of: a local socket pair, a TCP socket never
// connected, and a connection its peer reset.
TEST(LoopbackPeerTest, NoConnectionNoPeer) {
    ASSERT_TRUE(enterOwnNetwork()) << std::strerror(errno);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const Socket local(pair[0]), other(pair[1]);
    const Socket unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));

    sockaddr_storage address = loopback(AF_INET, "127.0.0.1");
    const Socket server = listenOn(&address);
    ASSERT_GE(server.fd, 0);
    Socket resetting(connectTo(address, AF_INET));
    ASSERT_GE(resetting.fd, 0);
    const Socket accepted(::accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC));
    const linger abort{1, 0};
    ::setsockopt(resetting.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    { Socket gone(std::move(resetting)); }
    char byte;
    ASSERT_LE(::recv(accepted.fd, &byte, 1, 0), 0); // the reset has arrived

    for (const auto &[fd, says] : {std::pair{local.fd, "not TCP"}, std::pair{unconnected.fd, "no peer"},
                                   std::pair{accepted.fd, "no peer"}}) {
        std::string problem;
        EXPECT_EQ(LoopbackPeer::peerUser(fd, &problem), std::nullopt);
        EXPECT_NE(problem.find(says), std::string::npos) << problem;
        EXPECT_FALSE(LoopbackPeer::isOwnUser(fd, &problem));
    }
}

// A connection another user made is that user's, and not ours.
TEST(LoopbackPeerOtherUserTest, AnotherUsersConnectionIsTheirs) {
    if (!isMachineRoot())
        GTEST_SKIP() << "another user's connection is made only as root";
    ASSERT_TRUE(enterOwnNetwork()) << std::strerror(errno);
    sockaddr_storage address = loopback(AF_INET, "127.0.0.1");
    const Socket server = listenOn(&address);
    ASSERT_GE(server.fd, 0);
    const pid_t stranger = startAs(kStrangerUid, [&] {
        const int fd = connectTo(address, AF_INET);
        char byte;
        return fd >= 0 && ::recv(fd, &byte, 1, 0) == 0 ? 0 : 1; // holds on until we hang up
    });
    const Socket accepted(::accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.fd, 0);

    std::string problem;
    EXPECT_EQ(LoopbackPeer::peerUser(accepted.fd, &problem), std::optional<uid_t>(kStrangerUid)) << problem;
    EXPECT_FALSE(LoopbackPeer::isOwnUser(accepted.fd, &problem));
    EXPECT_NE(problem.find("another user (uid 4242)"), std::string::npos) << problem;
    ::shutdown(accepted.fd, SHUT_RDWR);
    EXPECT_EQ(exitStatus(stranger), 0);
}

} // namespace
