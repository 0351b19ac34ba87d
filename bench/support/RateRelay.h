// A phone's serial line between two TCP ends on this machine's loopback, for benchmarks: each
// connection to the relay's port is joined to a connection to `target`, and each way passes at
// most `rate` bytes a second, each piece arriving `latency` after its last byte left, as on a line
// of that many bytes a second. An end that closes its sending side is closed so at the other end
// once its bytes are through.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class RateRelay {
public:
    RateRelay(uint16_t target, long rate, std::chrono::milliseconds latency)
        : m_target(target), m_rate(rate), m_latency(latency) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_accepting = std::thread([this] { acceptAll(); });
    }
    ~RateRelay() {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_accepting.joinable())
            m_accepting.join();
        ::close(m_listener);
        std::lock_guard guard(m_lock);
        for (std::thread &way : m_ways)
            way.join();
    }
    RateRelay(const RateRelay &) = delete;
    RateRelay &operator=(const RateRelay &) = delete;

    // 0 when it could not listen.
    uint16_t port() const { return m_port; }

private:
    using Clock = std::chrono::steady_clock;
    struct Piece {
        Clock::time_point arrives;
        std::vector<char> bytes; // empty: the end closed its sending side
    };

    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void acceptAll() {
        for (int near; (near = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            const int far = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = loopback(m_target);
            if (far < 0 ||
                ::connect(far, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
                ::close(near);
                if (far >= 0)
                    ::close(far);
                continue;
            }
            const int one = 1;
            ::setsockopt(near, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(far, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard guard(m_lock);
            // Each way's thread closes the end it reads once the other way is done with it too.
            auto *pair = new Pair(near, far);
            m_ways.emplace_back([this, pair] { pass(pair, pair->near, pair->far); });
            m_ways.emplace_back([this, pair] { pass(pair, pair->far, pair->near); });
        }
    }

    struct Pair {
        Pair(int nearEnd, int farEnd) : near(nearEnd), far(farEnd) {}
        int near;
        int far;
        std::mutex lock;
        int waysLeft = 2;
    };

    // Passes what `from` says to `to` at the line's rate and latency, until `from` closes.
    void pass(Pair *pair, int from, int to) {
        const auto perByte = std::chrono::nanoseconds(1000000000 / m_rate);
        // A hundredth of a second of the line per read, so that the pieces are small beside the latency.
        std::vector<char> buffer(size_t(std::max(1L, m_rate / 100)));
        std::deque<Piece> line;
        Clock::time_point free = Clock::now();
        bool open = true;
        while (open || !line.empty()) {
            const Clock::time_point now = Clock::now();
            if (!line.empty() && line.front().arrives <= now) {
                Piece &piece = line.front();
                if (piece.bytes.empty())
                    ::shutdown(to, SHUT_WR);
                else if (::send(to, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0)
                    open = false, line.clear();
                if (!line.empty())
                    line.pop_front();
                continue;
            }
            const int wait =
                line.empty()
                    ? -1
                    : int(std::chrono::ceil<std::chrono::milliseconds>(line.front().arrives - now).count());
            pollfd readable{from, POLLIN, 0};
            if (!open || ::poll(&readable, 1, wait) <= 0) {
                if (!open)
                    std::this_thread::sleep_until(line.front().arrives);
                continue;
            }
            const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
            const size_t count = got > 0 ? size_t(got) : 0;
            free = std::max(free, Clock::now()) + perByte * count;
            line.push_back(
                {free + m_latency, std::vector<char>(buffer.begin(), buffer.begin() + long(count))});
            open = got > 0;
        }
        bool last = false;
        {
            std::lock_guard guard(pair->lock);
            last = --pair->waysLeft == 0;
        }
        if (last) {
            ::close(pair->near);
            ::close(pair->far);
            delete pair;
        }
    }

    uint16_t m_target;
    long m_rate;
    std::chrono::milliseconds m_latency;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_accepting;
    std::mutex m_lock;
    std::vector<std::thread> m_ways;
};
