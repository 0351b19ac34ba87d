#include "LoopbackPeer.h"

#include <cerrno>
#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace LoopbackPeer {

namespace {

constexpr auto kReplyTimeout = timeval{2, 0};

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

std::string errnoText(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Copies the address and port of `address` into a diagnostic id's fields.
void putEnd(const sockaddr_storage &address, __be16 *port, __be32 *words) {
    if (address.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        *port = in6.sin6_port;
        std::memcpy(words, &in6.sin6_addr, sizeof in6.sin6_addr);
    } else {
        const auto &in4 = reinterpret_cast<const sockaddr_in &>(address);
        *port = in4.sin_port;
        std::memcpy(words, &in4.sin_addr, sizeof in4.sin_addr);
    }
}

// The request for the one socket whose source is our peer and whose destination is us: the
// other end of the connection, as the kernel's table holds it.
bool describePeer(int fd, DiagRequest *request, std::string *problem) {
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localLength = sizeof local;
    socklen_t remoteLength = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remoteLength) != 0) {
        *problem = errnoText("the connection has no peer");
        return false;
    }
    if ((local.ss_family != AF_INET && local.ss_family != AF_INET6) || remote.ss_family != local.ss_family) {
        *problem = "the connection is not TCP over IP";
        return false;
    }
    *request = {};
    request->header.nlmsg_len = sizeof *request;
    request->header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request->header.nlmsg_flags = NLM_F_REQUEST;
    request->body.sdiag_family = uint8_t(local.ss_family);
    request->body.sdiag_protocol = IPPROTO_TCP;
    request->body.idiag_states = ~0u;
    request->body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request->body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    putEnd(remote, &request->body.id.idiag_sport, request->body.id.idiag_src);
    putEnd(local, &request->body.id.idiag_dport, request->body.id.idiag_dst);
    return true;
}

// The owner in the kernel's one answer: a socket message, or an error (ENOENT: no such socket here).
std::optional<uid_t> readOwner(const char *reply, ssize_t length, std::string *problem) {
    const auto *header = reinterpret_cast<const nlmsghdr *>(reply);
    if (!NLMSG_OK(header, length)) {
        *problem = "the kernel's answer is cut short";
        return std::nullopt;
    }
    if (header->nlmsg_type == NLMSG_ERROR) {
        const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
        const int code = header->nlmsg_len >= NLMSG_LENGTH(sizeof *error) ? -error->error : EPROTO;
        *problem = code == ENOENT
                       ? "the peer is not a socket of this machine"
                       : std::string("the kernel could not say who the peer is: ") + std::strerror(code);
        return std::nullopt;
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        *problem = "the kernel's answer is not a socket's";
        return std::nullopt;
    }
    const auto *message = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
    // A closed end lingering in TIME_WAIT has no owner left; the kernel reports it as root.
    if (message->idiag_state == TCP_TIME_WAIT) {
        *problem = "the peer has already closed its end";
        return std::nullopt;
    }
    return uid_t(message->idiag_uid);
}

} // namespace

std::optional<uid_t> peerUser(int fd, std::string *problem) {
    DiagRequest request{};
    if (!describePeer(fd, &request, problem))
        return std::nullopt;
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) {
        *problem = errnoText("the kernel's socket diagnostics cannot be opened");
        return std::nullopt;
    }
    ::setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &kReplyTimeout, sizeof kReplyTimeout);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> owner;
    alignas(nlmsghdr) char reply[8192];
    if (::sendto(diag, &request, sizeof request, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) <
        0) {
        *problem = errnoText("the kernel's socket diagnostics refused the question");
    } else if (const ssize_t got = ::recv(diag, reply, sizeof reply, 0); got < 0) {
        *problem = errnoText("the kernel's socket diagnostics did not answer");
    } else {
        owner = readOwner(reply, got, problem);
    }
    ::close(diag);
    return owner;
}

bool isOwnUser(int fd, std::string *problem) {
    const std::optional<uid_t> owner = peerUser(fd, problem);
    if (!owner)
        return false;
    if (*owner != ::geteuid()) {
        *problem = "the peer belongs to another user (uid " + std::to_string(*owner) + ")";
        return false;
    }
    return true;
}

} // namespace LoopbackPeer
