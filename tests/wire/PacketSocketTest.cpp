// The framing alone: whole length-prefixed packets on a socket, at most the limit, sent whole when
// the kernel takes them in pieces, and a peer that stops mid-packet or goes away.
#include "PacketSocket.h"
#include "RapiCodec.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace RapiWire;
using namespace std::chrono_literals;

class Framing : public ::testing::Test {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        m_near = ends[0];
        m_far = ends[1];
    }
    void TearDown() override {
        for (int fd : {m_near, m_far})
            if (fd >= 0)
                ::close(fd);
    }
    void closeFar() {
        ::close(m_far);
        m_far = -1;
    }
    // A length word and then `body`, as raw bytes, from the far end.
    void sendRaw(uint32_t length, const std::string &body) {
        std::string bytes;
        putU32(&bytes, length);
        bytes += body;
        m_writer = std::thread([this, bytes] { writeBytes(m_far, bytes, 10s); });
    }
    void joinWriter() {
        if (m_writer.joinable())
            m_writer.join();
    }

    int m_near = -1;
    int m_far = -1;
    std::thread m_writer;
};

// The limit is a packet's largest body: one of exactly the limit travels, one byte more does not,
// at either end, and nothing of the larger one is read.
TEST_F(Framing, APacketOfTheLimitTravelsAndOneByteMoreIsRefused) {
    const std::string largest(kPacketLimit, 'x');
    std::thread writer([&] { EXPECT_EQ(writePacket(m_far, largest, 10s), PacketResult::Ok); });
    std::string body;
    EXPECT_EQ(readPacket(m_near, &body, 10s), PacketResult::Ok);
    writer.join();
    EXPECT_EQ(body, largest);

    EXPECT_EQ(writePacket(m_far, largest + 'y', 10s), PacketResult::TooLarge);
    sendRaw(kPacketLimit + 1, "z");
    EXPECT_EQ(readPacket(m_near, &body, 10s), PacketResult::TooLarge);
    joinWriter();
}

// A peer that says a length and stops short: the connection closes or the time runs out, and no
// part of the body is taken for a packet.
TEST_F(Framing, APeerThatStopsMidPacketGivesNoPacket) {
    sendRaw(10, "abcd");
    joinWriter();
    std::string body;
    EXPECT_EQ(readPacket(m_near, &body, 200ms), PacketResult::TimedOut);

    sendRaw(10, "abcd");
    joinWriter();
    closeFar();
    EXPECT_EQ(readPacket(m_near, &body, 10s), PacketResult::Closed);
}

// A kernel that takes a little at a time (a small send buffer, a slow reader): every byte goes, in
// order, from where the last piece ended.
TEST_F(Framing, ASendTheKernelTakesInPiecesGoesOnFromTheRightByte) {
    const int small = 4096;
    ASSERT_EQ(::setsockopt(m_far, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(m_near, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    std::string sent(300 * 1024, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 7 + i / 251);
    std::thread writer([&] { EXPECT_EQ(writePacket(m_far, sent, 10s), PacketResult::Ok); });
    // Read in small pieces: the writer's sends are cut short at the buffer's size each time.
    std::string got;
    while (got.size() < sent.size() + 4) {
        char piece[1000];
        const ssize_t n = ::recv(m_near, piece, sizeof piece, 0);
        ASSERT_GT(n, 0);
        got.append(piece, size_t(n));
    }
    writer.join();
    std::string length;
    putU32(&length, uint32_t(sent.size()));
    EXPECT_EQ(got.substr(0, 4), length);
    EXPECT_TRUE(got.substr(4) == sent) << "the bytes arrive as they were sent";
}

// Writing to a peer that has gone is a closed connection, never a SIGPIPE that ends the program.
TEST_F(Framing, WritingToAPeerThatHasGoneSaysClosed) {
    struct sigaction old {};
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    ASSERT_EQ(::sigaction(SIGPIPE, &deflt, &old), 0);
    closeFar();
    EXPECT_EQ(writePacket(m_near, "hello", 1s), PacketResult::Closed);
    EXPECT_EQ(writeBytes(m_near, "hello", 1s), PacketResult::Closed);
    ::sigaction(SIGPIPE, &old, nullptr);
}

} // namespace
