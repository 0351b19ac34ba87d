#include "PacketSocket.h"

#include "Cursor.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace RapiWire {

namespace {

using Clock = std::chrono::steady_clock;

// When a transfer of some bytes must be done: the timeout, and their time at the slowest rate.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout)
        : m_timeout(timeout), m_end(Clock::now() + timeout) {}
    void allowFor(size_t bytes) { m_end += std::chrono::milliseconds(uint64_t(bytes) * 1000 / kSlowestRate); }
    // How long the next wait may last: the silence allowed, or what is left, whichever is less.
    std::chrono::milliseconds nextWait() const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - Clock::now());
        return std::clamp(left, std::chrono::milliseconds(0), m_timeout);
    }

private:
    std::chrono::milliseconds m_timeout;
    Clock::time_point m_end;
};

// Waits until the socket can be read (or written); false when the wait passes first.
bool waitFor(int fd, short events, const Deadline &deadline) {
    pollfd entry{fd, events, 0};
    while (true) {
        const std::chrono::milliseconds wait = deadline.nextWait();
        if (wait.count() == 0)
            return false;
        const int ready = ::poll(&entry, 1, int(wait.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

PacketResult sendAll(int fd, iovec *parts, int count, const Deadline &deadline) {
    while (count > 0) {
        if (!waitFor(fd, POLLOUT, deadline))
            return PacketResult::TimedOut;
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = size_t(count);
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (sent < 0)
            return PacketResult::Closed;
        size_t done = size_t(sent);
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char *>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
    return PacketResult::Ok;
}

PacketResult receiveAll(int fd, char *into, size_t count, const Deadline &deadline) {
    while (count > 0) {
        if (!waitFor(fd, POLLIN, deadline))
            return PacketResult::TimedOut;
        const ssize_t got = ::recv(fd, into, count, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return PacketResult::Closed;
        into += got;
        count -= size_t(got);
    }
    return PacketResult::Ok;
}

PacketResult receive(int fd, size_t count, std::string *out, Deadline &deadline) {
    deadline.allowFor(count);
    out->resize(count);
    return receiveAll(fd, out->data(), count, deadline);
}

} // namespace

PacketResult readPacket(int fd, std::string *body, std::chrono::milliseconds timeout, uint32_t *length) {
    Deadline deadline(timeout);
    std::string prefix;
    if (PacketResult result = receive(fd, 4, &prefix, deadline); result != PacketResult::Ok)
        return result;
    uint32_t size = 0;
    Cursor(prefix).u32(&size);
    if (length)
        *length = size;
    if (size > kPacketLimit)
        return PacketResult::TooLarge;
    return receive(fd, size, body, deadline);
}

PacketResult skipBytes(int fd, size_t count, std::chrono::milliseconds timeout) {
    Deadline deadline(timeout);
    deadline.allowFor(count);
    char piece[65536];
    for (size_t left = count; left > 0;) {
        const size_t now = std::min(left, sizeof piece);
        if (PacketResult result = receiveAll(fd, piece, now, deadline); result != PacketResult::Ok)
            return result;
        left -= now;
    }
    return PacketResult::Ok;
}

PacketResult writePacket(int fd, std::string_view body, std::chrono::milliseconds timeout) {
    if (body.size() > kPacketLimit)
        return PacketResult::TooLarge;
    std::string prefix;
    putU32(&prefix, uint32_t(body.size()));
    iovec parts[2] = {{prefix.data(), prefix.size()}, {const_cast<char *>(body.data()), body.size()}};
    Deadline deadline(timeout);
    deadline.allowFor(prefix.size() + body.size());
    return sendAll(fd, parts, 2, deadline);
}

PacketResult readBytes(int fd, size_t count, std::string *out, std::chrono::milliseconds timeout) {
    Deadline deadline(timeout);
    return receive(fd, count, out, deadline);
}

PacketResult writeBytes(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
    iovec part{const_cast<char *>(bytes.data()), bytes.size()};
    Deadline deadline(timeout);
    deadline.allowFor(bytes.size());
    return sendAll(fd, &part, 1, deadline);
}

} // namespace RapiWire
