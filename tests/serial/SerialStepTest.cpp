// The serial step as pppd runs it: its standard input and output the slave end of a pseudo-terminal
// set raw, as pppd sets the line, and the test the phone at the master end.
#include "CaseNames.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

struct Finished {
    int exitCode = -1;   // -1: it did not finish in time, or died of a signal
    std::string answer;  // what it wrote on the line
    std::string message; // its standard error
};

// Everything the fd holds now, and what comes within the wait.
std::string drain(int fd, int waitMilliseconds) {
    std::string got;
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, waitMilliseconds) > 0 && (ready.revents & POLLIN)) {
        char bytes[256];
        const ssize_t count = read(fd, bytes, sizeof bytes);
        if (count <= 0)
            break;
        got.append(bytes, static_cast<std::size_t>(count));
    }
    return got;
}

// A pseudo-terminal pair, the serial step started on its slave end.
class Line {
public:
    explicit Line(const std::vector<std::string> &arguments) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        m_slave = open(ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (m_slave < 0 || tcgetattr(m_slave, &raw) != 0)
            return;
        cfmakeraw(&raw);
        int errors[2];
        if (tcsetattr(m_slave, TCSANOW, &raw) != 0 || pipe2(errors, O_CLOEXEC) != 0)
            return;
        m_errors = errors[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, m_slave, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, m_slave, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
        std::vector<char *> argv{const_cast<char *>(LUMENVEIL_SERIAL_STEP)};
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&m_child, LUMENVEIL_SERIAL_STEP, &actions, nullptr, argv.data(), environ) != 0)
            m_child = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(errors[1]);
    }
    ~Line() {
        if (m_child > 0 && waitpid(m_child, nullptr, WNOHANG) == 0) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
        for (int fd : {m_master, m_slave, m_errors})
            if (fd >= 0)
                close(fd);
    }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    bool started() const { return m_child > 0; }

    // Says the bytes as the phone, and waits until the step has read them all: it waits in poll
    // for the line (the call it sleeps in, by number: the kernel's own function names differ from
    // one kernel to the next), and the bytes its reads have taken (rchar) grow by theirs. Or it
    // has ended.
    bool say(const std::string &bytes) {
        if (!waitFor([&] { return sleepsInPoll(); }))
            return false;
        const long before = bytesRead();
        if (write(m_master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            return false;
        return waitFor([&] { return bytesRead() >= before + static_cast<long>(bytes.size()); });
    }

    // The phone end hangs up.
    void hangUp() {
        close(m_master);
        m_master = -1;
    }

    Finished finish() {
        Finished done;
        int status = 0;
        pid_t ended = 0;
        for (int tries = 0; tries < 1000 && (ended = waitpid(m_child, &status, WNOHANG)) == 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ended != m_child)
            return done; // still running: the destructor ends it
        m_child = -1;
        if (WIFEXITED(status))
            done.exitCode = WEXITSTATUS(status);
        if (m_master >= 0)
            done.answer = drain(m_master, 0);
        done.message = drain(m_errors, 1000);
        return done;
    }

private:
    // The step's own file in /proc; empty once it has ended.
    std::string procFile(const char *name) const {
        std::ifstream file("/proc/" + std::to_string(m_child) + "/" + name);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    bool sleepsInPoll() const {
        const long call = std::atol(procFile("syscall").c_str());
        return call == SYS_poll || call == SYS_ppoll;
    }
    long bytesRead() const {
        const std::string io = procFile("io");
        const std::size_t at = io.find("rchar: ");
        return at == std::string::npos ? -1 : std::atol(io.c_str() + at + 7);
    }
    bool ended() const {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(m_child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
               info.si_pid != 0;
    }
    template <typename Condition> bool waitFor(Condition condition) const {
        for (int tries = 0; tries < 500; ++tries) {
            if (condition())
                return true;
            if (ended())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    int m_master = -1;
    int m_slave = -1;
    int m_errors = -1;
    pid_t m_child = -1;
};

struct StepCase {
    const char *key;
    std::vector<std::string> said; // by the phone, each part read before the next is said
    bool hangUp;                   // the phone end closes after saying it
    int exitCode;
    const char *answer;
    const char *message; // the whole of standard error
};

// Bytes as a line that has just come up says them: any of the 256, letters and words among them.
// The sample of seed 1 has a word of letters ended by a line's end, as noise often has.
std::string noise(std::size_t count, unsigned seed) {
    std::string out;
    unsigned state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        out.push_back(static_cast<char>(state >> 16));
    }
    return out;
}

const StepCase kSteps[] = {
    {"Client", {"CLIENT"}, false, 0, "CLIENTSERVER", ""},
    {"ClientInParts", {"CL", "IEN", "T"}, false, 0, "CLIENTSERVER", ""},
    {"NoiseBeforeClient", {std::string("\0\xff\r\n~}#x\x13 q!", 12), "CLIENT"}, false, 0, "CLIENTSERVER", ""},
    {"LettersAmongNoise", {std::string("\377AB\0xyz\x80", 8), "CLIENT"}, false, 0, "CLIENTSERVER", ""},
    {"StrayLetterGluedToClient", {"\x7eqCLIENT"}, false, 0, "CLIENTSERVER", ""},
    {"TwoHundredBytesOfNoiseBeforeClient", {noise(200, 1), "CLIENT"}, false, 0, "CLIENTSERVER", ""},
    {"AModemsWordsBeforeClient",
     {std::string("\0NO CARRIER\r\nRING\r\n", 19), "CLIENT"},
     false,
     0,
     "CLIENTSERVER",
     ""},
    {"WordsAndClientInOneRead", {"Sp qx CLIENT"}, false, 0, "CLIENTSERVER", ""},
    {"ClientRepeatedAnsweredOnce", {"CLIENTCLIENTCLIENT"}, false, 0, "CLIENTSERVER", ""},
    {"NothingSaid",
     {},
     false,
     1,
     "",
     "lumenveil-serial-step: no CLIENT from the phone in 1 s; the line said nothing\n"},
    {"OnlyNoise",
     {"\x01\x02 \"\\x"},
     false,
     1,
     "",
     "lumenveil-serial-step: no CLIENT from the phone in 1 s; the line said \"\\x01\\x02 \\x22\\x5cx\"\n"},
    {"ClosedBeforeTheWord",
     {},
     true,
     1,
     "",
     "lumenveil-serial-step: the line closed before the phone said CLIENT; it said nothing\n"},
    {"ClosedMidWord",
     {"\x7f", "CLI"},
     true,
     1,
     "",
     "lumenveil-serial-step: the line closed before the phone said CLIENT; it said \"\\x7fCLI\"\n"},
    {"AModemsWordAlone",
     {"RING\r\n"},
     false,
     1,
     "",
     "lumenveil-serial-step: no CLIENT from the phone in 1 s; the line said \"RING\\x0d\\x0a\"\n"},
    {"AlmostTheWord",
     {"CLIENX "},
     false,
     1,
     "",
     "lumenveil-serial-step: no CLIENT from the phone in 1 s; the line said \"CLIENX \"\n"},
    {"TheWordBrokenByNoise",
     {std::string("CLI\0ENT", 7)},
     false,
     1,
     "",
     "lumenveil-serial-step: no CLIENT from the phone in 1 s; the line said \"CLI\\x00ENT\"\n"},
    {"LettersWithoutEndShownByTheirLast40",
     {std::string(10, 'B') + std::string(40, 'A')},
     false,
     1,
     "",
     "lumenveil-serial-step: no CLIENT from the phone in 1 s; the line said "
     "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"\n"},
};

class SerialStepTest : public testing::TestWithParam<StepCase> {};

TEST_P(SerialStepTest, AnswersTheWordOrSaysWhatTheLineSaid) {
    const StepCase &step = GetParam();
    Line line({"--timeout", "1"});
    ASSERT_TRUE(line.started());
    for (const std::string &part : step.said)
        ASSERT_TRUE(line.say(part)) << "the step did not read " << testing::PrintToString(part);
    if (step.hangUp)
        line.hangUp();
    const Finished done = line.finish();
    EXPECT_EQ(done.exitCode, step.exitCode) << done.message;
    EXPECT_EQ(done.answer, step.answer);
    EXPECT_EQ(done.message, step.message);
}

INSTANTIATE_TEST_SUITE_P(Phone, SerialStepTest, testing::ValuesIn(kSteps), CaseKey());

// The bounds of the timeout are both taken: an hour is the longest.
TEST(SerialStepCommandLineTest, TakesEachEndOfTheTimeoutsRange) {
    for (const char *seconds : {"1", "3600"}) {
        Line line({"--timeout", seconds});
        ASSERT_TRUE(line.started());
        ASSERT_TRUE(line.say("CLIENT")) << seconds;
        const Finished done = line.finish();
        EXPECT_EQ(done.exitCode, 0) << seconds << ": " << done.message;
        EXPECT_EQ(done.answer, "CLIENTSERVER") << seconds;
    }
}

// A wrong command line is refused at once with the usage, and nothing is said on the line.
TEST(SerialStepCommandLineTest, RefusesAWrongCommandLine) {
    const struct {
        std::vector<std::string> arguments;
        const char *wrong;
    } kWrong[] = {
        {{"--timeout", "0"}, "the timeout is whole seconds from 1 to 3600, not \"0\""},
        {{"--timeout", "3601"}, "the timeout is whole seconds from 1 to 3600, not \"3601\""},
        {{"--timeout", "5s"}, "the timeout is whole seconds from 1 to 3600, not \"5s\""},
        {{"--timeout"}, "unexpected \"--timeout\""},
        {{"/dev/ttyUSB0"}, "unexpected \"/dev/ttyUSB0\""},
    };
    for (const auto &wrong : kWrong) {
        Line line(wrong.arguments);
        ASSERT_TRUE(line.started());
        const Finished done = line.finish();
        EXPECT_EQ(done.exitCode, 2) << wrong.wrong;
        EXPECT_EQ(done.answer, "") << wrong.wrong;
        EXPECT_EQ(done.message, std::string("lumenveil-serial-step: ") + wrong.wrong +
                                    "\nusage: lumenveil-serial-step [--timeout SECONDS]\n");
    }
}

} // namespace
