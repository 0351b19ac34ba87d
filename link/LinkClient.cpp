#include "LinkClient.h"

#include "LinkFolders.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace LinkClient {

namespace {

using Clock = std::chrono::steady_clock;

// A LIST is answered at once by a manager that runs; one that does not answer soon is skipped.
constexpr std::chrono::milliseconds kListTimeout(2000);
// The manager gives the phone 10 s to answer; a little more for it to say so.
constexpr std::chrono::milliseconds kPhoneTimeout(12000);

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

int connectTo(const std::string &folder) {
    const std::string path = folder + "/" + LinkFolders::kSocketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int refusal = errno; // kept for the caller, past the close
        ::close(fd);
        errno = refusal;
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string &text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// Reads the manager's reply until the line that ends it (END for a listing, the first line
// otherwise), keeping a descriptor that comes with it in `passed`. Nothing after the deadline.
class ReplyReader {
public:
    ReplyReader(int fd, Clock::time_point deadline) : m_fd(fd), m_deadline(deadline) {}

    std::optional<std::string> line() {
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string out = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return out;
            }
            if (m_buffer.size() > LinkRequests::kLineLimit || !fill())
                return std::nullopt;
        }
    }
    int passedFd() { return m_passed.release(); }

private:
    bool fill() {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
            return false;
        char data[512];
        iovec io{data, sizeof data};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_fd, &message, MSG_CMSG_CLOEXEC);
        if (n <= 0)
            return n < 0 && errno == EINTR;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && m_passed.get() < 0) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
                m_passed.reset(fd);
            }
        }
        m_buffer.append(data, size_t(n));
        return true;
    }

    int m_fd;
    Clock::time_point m_deadline;
    std::string m_buffer;
    Fd m_passed;
};

// False when no manager answers in `folder`.
bool listFolder(const std::string &folder, std::vector<LinkedPhone> *phones) {
    const Fd fd(connectTo(folder));
    if (fd.get() < 0 || !sendAll(fd.get(), std::string(LinkRequests::kList) + "\n"))
        return false;
    ReplyReader reader(fd.get(), Clock::now() + kListTimeout);
    std::vector<LinkedPhone> found;
    while (const std::optional<std::string> line = reader.line()) {
        if (*line == LinkRequests::kEnd) {
            phones->insert(phones->end(), found.begin(), found.end());
            return true;
        }
        if (std::optional<LinkedPhone> phone = LinkRequests::readPhoneLine(*line)) {
            phone->folder = folder;
            found.push_back(std::move(*phone));
        }
    }
    return false;
}

// One request to the manager in `folder` and its first line of reply, or empty with `problem` set
// when it gave none; the rest of the reply (a passed descriptor) stays in `reader`.
class Exchange {
public:
    Exchange(const std::string &folder, const std::string &request, std::string *problem)
        : m_fd(connectTo(folder)), m_reader(m_fd.get(), Clock::now() + kPhoneTimeout) {
        if (m_fd.get() < 0 || !sendAll(m_fd.get(), request)) {
            *problem = "the connection manager is not running";
            return;
        }
        if (std::optional<std::string> line = m_reader.line())
            m_line = std::move(*line);
        else
            *problem = "the connection manager did not answer";
    }
    const std::string &line() const { return m_line; }
    int passedFd() { return m_reader.passedFd(); }

private:
    Fd m_fd;
    ReplyReader m_reader;
    std::string m_line;
};

std::string errorText(const std::string &line) {
    const size_t tab = line.find('\t');
    return tab == std::string::npos ? line : line.substr(tab + 1);
}

} // namespace

std::vector<LinkedPhone> listPhones(bool *managerFound) {
    std::vector<LinkedPhone> phones;
    bool found = false;
    for (const std::string &folder : LinkFolders::searchList())
        found = listFolder(folder, &phones) || found;
    if (managerFound)
        *managerFound = found;
    return phones;
}

std::vector<std::string> unreachableFolders() {
    std::vector<std::string> refused;
    for (const std::string &folder : LinkFolders::searchList()) {
        const Fd fd(connectTo(folder));
        if (fd.get() < 0 && errno == EACCES)
            refused.push_back(folder);
    }
    return refused;
}

std::vector<LinkedPhone> phonesNamed(const std::vector<LinkedPhone> &phones, const std::string &wanted) {
    std::vector<LinkedPhone> named;
    std::copy_if(phones.begin(), phones.end(), std::back_inserter(named),
                 [&](const LinkedPhone &phone) { return phone.name == wanted || phone.address == wanted; });
    return named;
}

int openSession(const std::string &folder, const std::string &session, std::string *problem) {
    Exchange exchange(folder, std::string(LinkRequests::kConnect) + " " + session + "\n", problem);
    const std::string &line = exchange.line();
    if (line.empty())
        return -1;
    if (line != LinkRequests::kOk) {
        *problem = errorText(line);
        return -1;
    }
    Fd rapi(exchange.passedFd());
    if (rapi.get() < 0) {
        *problem = "the connection manager passed no connection";
        return -1;
    }
    const int flags = ::fcntl(rapi.get(), F_GETFL);
    if (flags < 0 || ::fcntl(rapi.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *problem = std::strerror(errno);
        return -1;
    }
    return rapi.release();
}

int openRapi(const LinkedPhone &phone, std::string *problem) {
    return openSession(phone.folder, phone.session, problem);
}

UnlockResult unlock(const LinkedPhone &phone, const std::string &password, std::string *problem) {
    if (password.find('\n') != std::string::npos || password.size() > LinkRequests::kLineLimit / 2) {
        *problem = "that is not a password a phone takes";
        return UnlockResult::Failed;
    }
    const Exchange exchange(phone.folder,
                            std::string(LinkRequests::kUnlock) + " " + phone.session + "\n" + password + "\n",
                            problem);
    const std::string &line = exchange.line();
    if (line == LinkRequests::kOk)
        return UnlockResult::Accepted;
    if (line == LinkRequests::kWrong)
        return UnlockResult::Refused;
    if (!line.empty())
        *problem = errorText(line);
    return UnlockResult::Failed;
}

} // namespace LinkClient
