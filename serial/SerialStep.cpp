// pppd's connect helper for a Windows CE phone's serial link. Standard input and output are the
// line, which pppd has already set raw and to its speed. The phone opens with the word CLIENT, and
// says it again until it is answered; the PC answers CLIENTSERVER, and PPP follows. CLIENT anywhere
// in what the line says is the greeting: whatever comes before it, letters and words among it, is
// noise on a line that has just come up. When no CLIENT comes within the timeout, or the line
// closes first, the step says so with the last bytes the line said.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kProgram = "lumenveil-serial-step";
constexpr std::string_view kClientWord = "CLIENT";
constexpr std::string_view kServerAnswer = "CLIENTSERVER";
constexpr int kDefaultTimeoutSeconds = 30;
constexpr int kLongestTimeoutSeconds = 3600;
// How much of what the line said the messages show: its last bytes.
constexpr std::size_t kShownBytes = 40;

// What the line has said lately, read a byte at a time.
class LineWatch {
public:
    // Whether the line's last bytes, this one among them, are CLIENT.
    bool heardClient(unsigned char byte) {
        m_seen.push_back(static_cast<char>(byte));
        if (m_seen.size() > kShownBytes)
            m_seen.erase(0, m_seen.size() - kShownBytes);
        return m_seen.ends_with(kClientWord);
    }

    // The last bytes the line said, quoted, with those that are not printable as \xHH.
    std::string seen() const {
        if (m_seen.empty())
            return "nothing";
        std::string shown = "\"";
        for (const char c : m_seen) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
                shown.push_back(c);
            } else {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                shown += escaped;
            }
        }
        return shown + "\"";
    }

private:
    std::string m_seen;
};

int fail(const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", kProgram.data(), message.c_str());
    return 1;
}

int usage(const std::string &wrong) {
    std::fprintf(stderr, "%s: %s\nusage: %s [--timeout SECONDS]\n", kProgram.data(), wrong.c_str(),
                 kProgram.data());
    return 2;
}

// Reads the line until the phone's word, the line's end or the deadline.
int awaitClient(int line, int timeoutSeconds, LineWatch &watch) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    const std::string closed = "the line closed before the phone said CLIENT; it said ";
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return fail("no CLIENT from the phone in " + std::to_string(timeoutSeconds) +
                        " s; the line said " + watch.seen());
        pollfd waiting{line, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return fail(std::string("cannot wait for the line: ") + std::strerror(errno));
        if (ready <= 0)
            continue;
        unsigned char bytes[256];
        const ssize_t count = read(line, bytes, sizeof bytes);
        if (count == 0 || (count < 0 && errno == EIO)) // EIO: the line hung up
            return fail(closed + watch.seen());
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return fail(std::string("cannot read the line: ") + std::strerror(errno));
        }
        for (ssize_t i = 0; i < count; ++i) {
            if (watch.heardClient(bytes[i]))
                return 0;
        }
    }
}

int answerServer(int line) {
    std::string_view left = kServerAnswer;
    while (!left.empty()) {
        const ssize_t written = write(line, left.data(), left.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return fail(std::string("cannot answer on the line: ") + std::strerror(errno));
        left.remove_prefix(static_cast<std::size_t>(written));
    }
    // The answer leaves the PC before pppd starts PPP on the same line.
    if (isatty(line) && tcdrain(line) != 0)
        return fail(std::string("cannot answer on the line: ") + std::strerror(errno));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    int timeoutSeconds = kDefaultTimeoutSeconds;
    if (argc == 3 && std::string_view(argv[1]) == "--timeout") {
        const std::string_view given = argv[2];
        const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), timeoutSeconds);
        if (error != std::errc() || end != given.data() + given.size() || timeoutSeconds < 1 ||
            timeoutSeconds > kLongestTimeoutSeconds)
            return usage("the timeout is whole seconds from 1 to " + std::to_string(kLongestTimeoutSeconds) +
                         ", not \"" + std::string(given) + "\"");
    } else if (argc != 1) {
        return usage("unexpected \"" + std::string(argv[1]) + "\"");
    }
    LineWatch watch;
    const int heard = awaitClient(STDIN_FILENO, timeoutSeconds, watch);
    return heard != 0 ? heard : answerServer(STDOUT_FILENO);
}
