// Who is at the other end of a TCP connection made on this machine: the kernel knows the socket
// of both ends, and its socket diagnostics (NETLINK_SOCK_DIAG) tell the user that owns the other
// one. A port on loopback is open to every local user; this is how a server keeps to its own.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace LoopbackPeer {

// The user owning the socket at the other end of the connected TCP socket `fd`, or nothing with
// `problem` set: the peer is not a socket of this machine (or of this network namespace), it has
// already gone, or the kernel could not be asked.
std::optional<uid_t> peerUser(int fd, std::string *problem);

// Whether the other end of `fd` is a socket of this process's own user; `problem` says why not.
bool isOwnUser(int fd, std::string *problem);

} // namespace LoopbackPeer
