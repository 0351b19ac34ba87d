#include "PacketSocket.h"

#include "RapiCodec.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace RapiWire {

namespace {

// Waits until the socket can be read (or written); false when the timeout passes first.
bool waitFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd entry{fd, events, 0};
    while (true) {
        const int ready = ::poll(&entry, 1, int(timeout.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

PacketResult sendAll(int fd, iovec *parts, int count, std::chrono::milliseconds timeout) {
    while (count > 0) {
        if (!waitFor(fd, POLLOUT, timeout))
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

PacketResult receiveAll(int fd, char *into, size_t count, std::chrono::milliseconds timeout) {
    while (count > 0) {
        if (!waitFor(fd, POLLIN, timeout))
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

} // namespace

PacketResult readPacket(int fd, std::string *body, std::chrono::milliseconds timeout) {
    std::string prefix;
    if (PacketResult result = readBytes(fd, 4, &prefix, timeout); result != PacketResult::Ok)
        return result;
    uint32_t size = 0;
    Cursor(prefix).u32(&size);
    if (size > kPacketLimit)
        return PacketResult::TooLarge;
    return readBytes(fd, size, body, timeout);
}

PacketResult writePacket(int fd, std::string_view body, std::chrono::milliseconds timeout) {
    if (body.size() > kPacketLimit)
        return PacketResult::TooLarge;
    std::string prefix;
    putU32(&prefix, uint32_t(body.size()));
    iovec parts[2] = {{prefix.data(), prefix.size()}, {const_cast<char *>(body.data()), body.size()}};
    return sendAll(fd, parts, 2, timeout);
}

PacketResult readBytes(int fd, size_t count, std::string *out, std::chrono::milliseconds timeout) {
    out->resize(count);
    return receiveAll(fd, out->data(), count, timeout);
}

PacketResult writeBytes(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
    iovec part{const_cast<char *>(bytes.data()), bytes.size()};
    return sendAll(fd, &part, 1, timeout);
}

} // namespace RapiWire
