// A network namespace of the test's own, entered by the test itself: as root, with no user
// namespace around it, so that the machine's users are users here too and a test can connect as
// another of them (mayBeAnotherUser); otherwise in a user namespace of its own, as `unshare -rn`.
#pragma once

#include <QFile>

#include <cstdio>
#include <functional>
#include <string_view>

#include <grp.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Whether the test runs in a network namespace of its own: one that has no interface but lo.
inline bool inOwnNetworkNamespace() {
    struct if_nameindex *names = if_nameindex();
    bool onlyLoopback = names != nullptr;
    for (struct if_nameindex *n = names; n && n->if_index != 0; ++n)
        onlyLoopback = onlyLoopback && std::string_view(n->if_name) == "lo";
    if (names)
        if_freenameindex(names);
    return onlyLoopback;
}

// Brings the namespace's loopback up; every 127.x address is then this machine's.
inline bool bringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        ::close(fd);
    return up;
}

// A user id no account here has: a process of it is nobody's but its own.
constexpr uid_t kStrangerUid = 4242;

// Whether this process is root of the machine's own user namespace, the one that maps every id.
inline bool isMachineRoot() {
    QFile map(QStringLiteral("/proc/self/uid_map"));
    return ::geteuid() == 0 && map.open(QIODevice::ReadOnly) &&
           map.readAll().simplified() == "0 0 4294967295";
}

inline bool writeProcFile(const char *path, const QByteArray &text) {
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Enters a fresh network namespace with its loopback up: as root, only that; otherwise inside a
// user namespace where this user is root, as `unshare -rn` makes it.
inline bool enterOwnNetwork() {
    if (isMachineRoot())
        return ::unshare(CLONE_NEWNET) == 0 && bringLoopbackUp();
    const QByteArray uid = QByteArray::number(::geteuid()), gid = QByteArray::number(::getegid());
    return ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 && writeProcFile("/proc/self/setgroups", "deny") &&
           writeProcFile("/proc/self/uid_map", "0 " + uid + " 1") &&
           writeProcFile("/proc/self/gid_map", "0 " + gid + " 1") && bringLoopbackUp();
}

// Starts `work` in a child process as `uid` (its group likewise); its exit status is the work's,
// 120 when the user could not be taken.
inline pid_t startAs(uid_t uid, const std::function<int()> &work) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            ::_exit(120);
        ::_exit(work());
    }
    return child;
}

// The exit status of a child started with startAs, or -1 when it did not exit.
inline int exitStatus(pid_t child) {
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
