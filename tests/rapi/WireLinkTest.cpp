// libRapi with a phone on the wire that lies, breaks the link or never answers, and the emulated
// phone's RAPI server with PCs that send garbage, calls it does not know, or a password.
#include <rapi.h>
#include <winreg.h>

#include "CaseNames.h"
#include "LoopbackConnect.h"
#include "PacketSocket.h"
#include "RapiCodec.h"
#include "RapiServer.h"
#include "SmallFileSystem.h"
#include "StoreSpace.h"
#include "TestPhone.h"
#include "WireSession.h"

#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace RapiWire;
using namespace std::chrono_literals;

// CSIDL_PERSONAL, the phone's My Documents.
constexpr uint32_t kCsidlPersonal = 5;

// How long a test waits on a silent phone: far below the 10 s a real call waits.
constexpr auto kShortTimeout = 300ms;

std::string le(std::initializer_list<uint32_t> words) {
    std::string bytes;
    for (uint32_t word : words)
        putU32(&bytes, word);
    return bytes;
}

// What the lying phone does after answering CeCreateFile with the handle 0x104.
enum class Then { Reply, Close, StaySilent, CutPart, Dribble };

struct LieCase {
    const char *key;
    Then then;
    std::string reply; // the whole packet, length word first, for Reply, CutPart and Dribble
    DWORD error;       // what CeReadFile then fails with
};

const std::string kOpened = le({0, 0, 0x104});

const LieCase kLies[] = {
    {"more_bytes_than_asked", Then::Reply, le({33, 0, 0, 1, 17}) + std::string(17, 'x'), ERROR_INVALID_DATA},
    {"length_beyond_the_packet", Then::Reply, le({20, 0, 0, 1, 5000}) + "abcd", ERROR_INVALID_DATA},
    {"packet_over_a_megabyte", Then::Reply, le({2 * 1024 * 1024}), ERROR_INVALID_DATA},
    {"reply_cut_short", Then::CutPart, le({20, 0, 0}), ERROR_DEVICE_NOT_CONNECTED},
    {"link_closed", Then::Close, "", ERROR_DEVICE_NOT_CONNECTED},
    {"never_answers", Then::StaySilent, "", ERROR_TIMEOUT},
    // Each byte well within the silence allowed, the whole reply far beyond it.
    {"dribbles_its_reply", Then::Dribble, le({20, 0, 0, 1, 4}) + "abcd", ERROR_TIMEOUT},
};

// Sends `bytes` one at a time, `gap` apart, until they are out or the peer has gone.
void dribble(int fd, const std::string &bytes, std::chrono::milliseconds gap) {
    for (char byte : bytes) {
        if (writeBytes(fd, std::string(1, byte), 5s) != PacketResult::Ok)
            return;
        std::this_thread::sleep_for(gap);
    }
}

class LyingPhone : public ::testing::TestWithParam<LieCase> {
protected:
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        m_phone = pair[1];
        WireSession::setCallTimeout(kShortTimeout);
        WireSession::adopt(pair[0]);
        ASSERT_EQ(CeRapiInit(), S_OK);
    }
    void TearDown() override {
        CeRapiUninit();
        WireSession::setCallTimeout(kCallTimeout);
        if (m_actor.joinable())
            m_actor.join();
        ::close(m_phone);
    }
    // Answers the open with a handle, then does what the case says to the next request.
    void act(const LieCase &c) {
        m_actor = std::thread([this, c] {
            std::string request;
            if (readPacket(m_phone, &request, 5s) != PacketResult::Ok)
                return;
            writePacket(m_phone, kOpened, 5s);
            if (readPacket(m_phone, &request, 5s) != PacketResult::Ok)
                return;
            if (c.then == Then::Reply || c.then == Then::CutPart)
                writeBytes(m_phone, c.reply, 5s);
            if (c.then == Then::StaySilent)
                std::this_thread::sleep_for(kShortTimeout * 4);
            if (c.then == Then::Dribble)
                dribble(m_phone, c.reply, kShortTimeout / 3);
            ::shutdown(m_phone, SHUT_RDWR);
        });
    }

    TestPhone phone;
    int m_phone = -1;
    std::thread m_actor;
};

TEST_P(LyingPhone, FailsTheCallCleanlyAndClosesTheLink) {
    const LieCase &c = GetParam();
    act(c);
    HANDLE h = CeCreateFile(u"\\IPSM\\a.gif", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_EQ(h, reinterpret_cast<HANDLE>(0x104));
    char buffer[16];
    DWORD got = 0xdeadbeef;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CeReadFile(h, buffer, sizeof buffer, &got, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kShortTimeout * 3) << "no hang";
    EXPECT_EQ(CeGetLastError(), c.error);
    EXPECT_EQ(CeRapiGetError(), E_FAIL);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(CeCloseHandle(h)) << "the link stays closed";
    EXPECT_EQ(CeGetLastError(), c.error) << "for the reason it was closed";
    EXPECT_FALSE(CeDeleteFile(u"\\IPSM\\a.gif"));
    EXPECT_EQ(CeGetLastError(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, LyingPhone, ::testing::ValuesIn(kLies), CaseKey());

// A phone that answers the open with a handle it gave already, or with the NULL handle, lies too;
// a handle it never gave is refused without asking it.
TEST(LyingPhoneHandles, AHandleTheCallerWasNeverGivenIsRefusedAtHome) {
    TestPhone phone;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    WireSession::adopt(pair[0]);
    ASSERT_EQ(CeRapiInit(), S_OK);
    DWORD got = 0;
    char byte = 0;
    EXPECT_FALSE(CeReadFile(reinterpret_cast<HANDLE>(0x999), &byte, 1, &got, nullptr));
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_INVALID_HANDLE));
    std::string nothing;
    EXPECT_EQ(readBytes(pair[1], 1, &nothing, 50ms), PacketResult::TimedOut) << "the phone was not asked";

    std::thread phoneSide([&] {
        std::string request;
        readPacket(pair[1], &request, 5s);
        writePacket(pair[1], le({0, 0, 0}), 5s); // the NULL handle
    });
    EXPECT_EQ(CeCreateFile(u"\\a", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_INVALID_DATA));
    phoneSide.join();
    CeRapiUninit();
    ::close(pair[1]);
}

TEST(ProtocolErrorReply, FailsTheCallAndKeepsThePreviousLastError) {
    TestPhone phone;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    WireSession::adopt(pair[0]);
    ASSERT_EQ(CeRapiInit(), S_OK);
    std::thread phoneSide([&] {
        std::string request;
        readPacket(pair[1], &request, 5s);
        writePacket(pair[1], le({0, ERROR_FILE_NOT_FOUND, 0}), 5s);
        readPacket(pair[1], &request, 5s);
        writePacket(pair[1], writeProtocolError(kENotImpl), 5s);
    });
    EXPECT_FALSE(CeDeleteFile(u"\\gone"));
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(CeMoveFile(u"\\a", u"\\b"));
    EXPECT_EQ(CeRapiGetError(), HRESULT(kENotImpl));
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_FILE_NOT_FOUND)) << "as the previous reply set it";
    phoneSide.join();
    CeRapiUninit();
    ::close(pair[1]);
}

// A phone on one end of a socket pair, libRapi initialised on the other: each test plays the
// phone's side itself.
class PhoneOnAPair : public ::testing::Test {
protected:
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        m_phone = pair[1];
        WireSession::adopt(pair[0]);
        ASSERT_EQ(CeRapiInit(), S_OK);
    }
    void TearDown() override {
        CeRapiUninit();
        if (m_actor.joinable())
            m_actor.join();
        ::close(m_phone);
    }
    // Reads each request in turn and answers it with the next of `replies`.
    void answer(std::vector<std::string> replies) {
        m_actor = std::thread([this, replies] {
            for (const std::string &reply : replies) {
                std::string request;
                if (readPacket(m_phone, &request, 5s) != PacketResult::Ok)
                    return;
                m_requests.push_back(request);
                writePacket(m_phone, reply, 5s);
            }
        });
    }
    std::vector<std::string> requests() {
        m_actor.join();
        return m_requests;
    }

    TestPhone phone;
    int m_phone = -1;
    std::thread m_actor;
    std::vector<std::string> m_requests;
};

// A phone that says it wrote more than it was given lies, as one that read more does.
TEST_F(PhoneOnAPair, APhoneThatSaysItWroteMoreThanItWasGivenFailsTheCallAndTheLinkCloses) {
    answer({kOpened, le({0, 0, 1, 9})});
    HANDLE h = CeCreateFile(u"\\IPSM\\a.gif", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_EQ(h, reinterpret_cast<HANDLE>(0x104));
    DWORD written = 0;
    EXPECT_FALSE(CeWriteFile(h, "12345678", 8, &written, nullptr));
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_INVALID_DATA));
    EXPECT_EQ(written, 0u) << "no more than was given is ever said written";
    EXPECT_FALSE(CeCloseHandle(h)) << "the link stays closed";
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_INVALID_DATA)) << "for the reason it was closed";
}

// HKEY_USERS is the last of the keys a phone has without opening: it goes to the phone as it is.
TEST_F(PhoneOnAPair, EachPredefinedKeyReachesThePhone) {
    const HKEY keys[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
    answer(std::vector<std::string>(std::size(keys), le({0, 0, ERROR_FILE_NOT_FOUND})));
    for (HKEY key : keys) {
        HKEY opened = nullptr;
        EXPECT_EQ(CeRegOpenKeyEx(key, u"Missing", 0, 0, &opened), LONG(ERROR_FILE_NOT_FOUND));
    }
    const std::vector<std::string> asked = requests();
    ASSERT_EQ(asked.size(), std::size(keys));
    for (size_t i = 0; i < asked.size(); ++i) {
        uint32_t call = 0, key = 0;
        Cursor request(asked[i]);
        ASSERT_TRUE(request.u32(&call) && request.u32(&key));
        EXPECT_EQ(call, uint32_t(Call::RegOpenKeyEx));
        EXPECT_EQ(key, uint32_t(reinterpret_cast<uintptr_t>(keys[i])));
    }
}

// A name that fills all 260 characters of a listing's entry comes back as its first 259 and the
// terminating zero, within its own entry: the next entry is read as the phone sent it.
TEST_F(PhoneOnAPair, AListingsNameOfTheWholeFieldIsCutWithinItsEntry) {
    const std::u16string longest(MAX_PATH, u'n');
    std::string reply = le({0, 2});
    for (const std::u16string &name : {longest, std::u16string(u"next.gif")}) {
        // Every field, as libRapi asks for them all: the count, attributes, three times, the two
        // halves of the size, the object id, then the characters.
        reply += le({uint32_t(name.size()), FILE_ATTRIBUTE_ARCHIVE, 0, 0, 0, 0, 0, 0, 0, 7, 0});
        for (char16_t c : name) {
            reply += char(c & 0xff);
            reply += char(c >> 8);
        }
    }
    answer({reply});
    DWORD count = 0;
    LPCE_FIND_DATA found = nullptr;
    ASSERT_TRUE(CeFindAllFiles(u"\\IPSM\\*.*", FAF_NAME | FAF_ATTRIBUTES, &count, &found));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::u16string(found[0].cFileName), longest.substr(0, MAX_PATH - 1));
    EXPECT_EQ(found[1].dwFileAttributes, DWORD(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(found[1].nFileSizeLow, 7u);
    EXPECT_EQ(std::u16string(found[1].cFileName), u"next.gif");
    CeRapiFreeBuffer(found);
}

// Windows sets a caller's count before anything can fail: with no link at all too.
TEST(NoLink, AReadOrWriteLeavesTheCallersCountAtZero) {
    DWORD moved = 0xdeadbeef;
    char byte = 0;
    EXPECT_FALSE(CeReadFile(reinterpret_cast<HANDLE>(0x104), &byte, 1, &moved, nullptr));
    EXPECT_EQ(moved, 0u);
    moved = 0xdeadbeef;
    EXPECT_FALSE(CeWriteFile(reinterpret_cast<HANDLE>(0x104), &byte, 1, &moved, nullptr));
    EXPECT_EQ(moved, 0u);
}

// ---- The emulated phone's server, spoken to byte by byte.

class Server : public ::testing::Test {
protected:
    void start(std::optional<RapiServer::Lock> lock = std::nullopt,
               const RapiServer::Limits &limits = RapiServer::Limits()) {
        std::string error;
        m_server = RapiServer::start("127.0.0.1", 0, std::move(lock), &error, limits);
        ASSERT_TRUE(m_server) << error;
    }
    int connect() { return connectTo(m_server->port()); }
    // libRapi's calls, on a connection to this phone.
    void useLibRapi() {
        qputenv("LUMENVEIL_RAPI_ADDRESS", ("127.0.0.1:" + std::to_string(m_server->port())).c_str());
        ASSERT_EQ(CeRapiInit(), S_OK);
        qunsetenv("LUMENVEIL_RAPI_ADDRESS");
    }
    // One call and its reply, read as the PC reads it.
    static Reply call(int fd, Call which, const Fields &fields) {
        std::string body;
        EXPECT_EQ(writePacket(fd, writeRequest(layoutOf(which), fields), 5s), PacketResult::Ok);
        EXPECT_EQ(readPacket(fd, &body, 5s), PacketResult::Ok) << layoutOf(which).name;
        return readReply(layoutOf(which), fields, body);
    }
    static bool closedByPeer(int fd) {
        std::string rest;
        return readBytes(fd, 1, &rest, 5s) == PacketResult::Closed;
    }

    TestPhone phone;
    std::unique_ptr<RapiServer> m_server;
};

// Some fields for each kind: every call of the tables gets a well-formed request.
Fields someFields(const CallLayout &call) {
    Fields fields;
    for (const FieldLayout &field : call.request) {
        switch (field.kind) {
        case Kind::Str:
        case Kind::OStr:
            fields.push_back(text(u"\\IPSM"));
            break;
        case Kind::OIn:
            fields.push_back(blob("x"));
            break;
        case Kind::OOut:
            fields.push_back(outSize(8));
            break;
        case Kind::OInOut:
            fields.push_back(blob(le({8})));
            break;
        default:
            fields.push_back(u32(call.call == Call::GetSpecialFolderPath ? 0x208 : 5));
        }
    }
    return fields;
}

TEST_F(Server, AnswersEveryCallOfTheTablesOnOneConnection) {
    start();
    const int fd = connect();
    for (const CallLayout &each : allCalls()) {
        const Fields fields = someFields(each);
        const Reply reply = call(fd, each.call, fields);
        EXPECT_EQ(int(reply.status), int(ReplyStatus::Ok)) << each.name;
    }
    ::close(fd);
}

// A PC may ask for any size: the phone answers with what one reply holds, and never makes room for
// what was asked.
TEST_F(Server, AReadOfFourGigabytesInOneCallKeepsThePhonesMemoryBounded) {
    const QByteArray bytes = TestPhone::pattern(2 * 1024 * 1024);
    TestPhone::writeAll(phone.phoneFile("IPSM/big.bin"), bytes);
    start();
    const int fd = connect();
    const Reply opened =
        call(fd, Call::CreateFile,
             {u32(GENERIC_READ), u32(0), u32(OPEN_EXISTING), u32(0), u32(0), text(u"\\IPSM\\big.bin")});
    ASSERT_EQ(opened.status, ReplyStatus::Ok);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const Reply read = call(fd, Call::ReadFile, {u32(opened["handle"].number), outSize(0xFFFFFFFFu), u32(0)});
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_EQ(read.status, ReplyStatus::Ok);
    EXPECT_EQ(read["result"].number, 1u);
    const std::string &got = read["bytes read"].bytes;
    EXPECT_GT(got.size(), 0u);
    EXPECT_LE(got.size(), size_t(kPacketLimit));
    EXPECT_EQ(got, bytes.first(qsizetype(got.size())).toStdString());
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB more at the peak";
    ::close(fd);
}

// A caller's buffer must hold the path and its terminating zero: a buffer of the path's own length
// is too small, as Windows CE says.
TEST_F(Server, ASpecialFolderPathNeedsRoomForItsZero) {
    start();
    const int fd = connect();
    const Reply whole = call(fd, Call::GetSpecialFolderPath, {u32(kCsidlPersonal), u32(0x208)});
    ASSERT_EQ(whole.status, ReplyStatus::Ok);
    const std::u16string path = whole["path"].text;
    ASSERT_FALSE(path.empty());
    const Reply tight =
        call(fd, Call::GetSpecialFolderPath, {u32(kCsidlPersonal), u32(uint32_t(path.size()))});
    ASSERT_EQ(tight.status, ReplyStatus::Ok);
    EXPECT_EQ(tight["last error"].number, DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(tight["path"].text.empty());
    const Reply room =
        call(fd, Call::GetSpecialFolderPath, {u32(kCsidlPersonal), u32(uint32_t(path.size() + 1))});
    EXPECT_EQ(room["path"].text, path);
    ::close(fd);
}

// A value larger than the caller's buffer is ERROR_MORE_DATA, as Win32 answers, never a part of it
// given as the whole: "hello world" and its zero take 24 bytes in UTF-16.
TEST_F(Server, AValueLargerThanTheBufferGivesMoreDataAndItsSize) {
    TestPhone::writeAll(
        phone.phoneHive(),
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Test]\n\"Name\"=\"hello world\"\n\n");
    start();
    const int fd = connect();
    const Reply opened = call(fd, Call::RegOpenKeyEx, {u32(0x80000002u), text(u"Test")});
    ASSERT_EQ(opened.status, ReplyStatus::Ok);
    ASSERT_EQ(opened["result"].number, 0u);
    const uint32_t key = opened["new key"].number;
    const Fields small = {u32(key), text(u"Name"), null(), outSize(4), outSize(4), blob(le({4}))};
    const Reply query = call(fd, Call::RegQueryValueEx, small);
    ASSERT_EQ(query.status, ReplyStatus::Ok);
    EXPECT_EQ(query["result"].number, DWORD(ERROR_MORE_DATA));
    EXPECT_FALSE(query["data"].present) << "the outputs travel only with success";
    const Fields enough = {u32(key), text(u"Name"), null(), outSize(4), outSize(24), blob(le({24}))};
    const Reply value = call(fd, Call::RegQueryValueEx, enough);
    EXPECT_EQ(value["result"].number, 0u);
    EXPECT_EQ(value["data"].bytes.size(), 24u);
    ::close(fd);
}

// Requests a handset answers with an error, the connection going on: a call it does not know, and
// one over its packet limit (read past, up to a limit of the phone's own).
struct RefusedCase {
    const char *key;
    std::string bytes; // the whole request, length word first
    uint32_t hresult;
};

const RefusedCase kRefused[] = {
    {"call_it_does_not_know", le({4, 0x3c}), 0x80004001u},
    {"request_over_the_packet_limit", le({kPacketLimit + 1}) + std::string(kPacketLimit + 1, 'r'),
     0x80070008u},
};

class ServerRefusal : public Server, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ServerRefusal, AnswersWithAnErrorAndTheConnectionGoesOn) {
    start();
    const int fd = connect();
    std::thread pc([&] { writeBytes(fd, GetParam().bytes, 5s); });
    std::string body;
    const PacketResult answered = readPacket(fd, &body, 5s);
    pc.join();
    ASSERT_EQ(answered, PacketResult::Ok);
    EXPECT_EQ(body, le({1, GetParam().hresult}));
    const Reply reply = call(fd, Call::GetFileAttributes, {text(u"\\IPSM")});
    ASSERT_EQ(reply.status, ReplyStatus::Ok);
    EXPECT_EQ(reply.fields[1].number, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerRefusal, ::testing::ValuesIn(kRefused), CaseKey());

// The phone serves eight PCs at once; the ninth is told it is busy (its first request answered
// with ERROR_REQ_NOT_ACCEP) and closed, and a place that comes free is taken by the next.
TEST_F(Server, ServesEightConnectionsAndTellsTheNinthItIsBusy) {
    start();
    std::vector<int> served;
    for (int i = 0; i < 8; ++i) {
        served.push_back(connect());
        ASSERT_EQ(call(served.back(), Call::GetFileAttributes, {text(u"\\IPSM")}).status, ReplyStatus::Ok)
            << i;
    }
    const int ninth = connect();
    const Reply busy = call(ninth, Call::GetFileAttributes, {text(u"\\IPSM")});
    EXPECT_EQ(busy.status, ReplyStatus::ProtocolError);
    EXPECT_EQ(busy.hresult, HRESULT(0x80070047u)) << "HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP)";
    EXPECT_TRUE(closedByPeer(ninth));
    ::close(ninth);
    ::close(served.front());
    bool taken = false;
    for (int tries = 0; tries < 100 && !taken; ++tries) {
        const int next = connect();
        taken = call(next, Call::GetFileAttributes, {text(u"\\IPSM")}).status == ReplyStatus::Ok;
        ::close(next);
        if (!taken)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(taken) << "the freed place serves the next PC";
    for (size_t i = 1; i < served.size(); ++i)
        ::close(served[i]);
}

// A PC that asks nothing for the idle time is dropped, freeing its place.
TEST_F(Server, DropsAnIdleConnection) {
    RapiServer::Limits limits;
    limits.idleTimeout = kShortTimeout;
    start(std::nullopt, limits);
    const int fd = connect();
    ASSERT_EQ(call(fd, Call::GetFileAttributes, {text(u"\\IPSM")}).status, ReplyStatus::Ok);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(closedByPeer(fd));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kShortTimeout * 3);
    ::close(fd);
}

// A locked phone's PC gives the password first thing: one that stays silent is dropped as a
// silent peer is, not kept for the idle time.
TEST_F(Server, DropsAPcThatNeverGivesThePassword) {
    RapiServer::Limits limits;
    limits.callTimeout = kShortTimeout;
    start(RapiServer::Lock{std::make_shared<PinGuard>(u"1234"), 0x5a}, limits);
    const int fd = connect();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(closedByPeer(fd));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kShortTimeout * 3);
    ::close(fd);
}

// Out of file handles, the phone rests rather than spinning on its listener, and serves the
// waiting PC once handles are free again.
TEST_F(Server, OutOfFileHandlesItRestsAndThenServes) {
    start();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int filler; (filler = ::dup(fd)) >= 0;)
        fillers.push_back(filler);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(m_server->port());
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer), 0);
    timespec cpuBefore{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBefore);
    std::this_thread::sleep_for(500ms);
    timespec cpuAfter{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuAfter);
    const double busy =
        double(cpuAfter.tv_sec - cpuBefore.tv_sec) + double(cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e9;
    for (int filler : fillers)
        ::close(filler);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_LT(busy, 0.1) << "seconds of processor time in half a second at the limit";
    EXPECT_EQ(call(fd, Call::GetFileAttributes, {text(u"\\IPSM")}).status, ReplyStatus::Ok);
    ::close(fd);
}

struct GarbageCase {
    const char *key;
    std::string bytes;
};

const GarbageCase kGarbage[] = {
    {"string_without_its_zero", le({12, 0x03, 1, 1}) + "ab"},
    {"length_over_a_megabyte", le({0xFFFFFFFFu})},
    {"count_beyond_the_packet", le({16, 0x07, 0x104, 1, 0x7fffffff})},
    {"cut_request", le({8, 0x06})},
};

class ServerGarbage : public Server, public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(ServerGarbage, ClosesThatConnectionAndServesTheNext) {
    start();
    const int bad = connect();
    ASSERT_EQ(writeBytes(bad, GetParam().bytes, 5s), PacketResult::Ok);
    ::shutdown(bad, SHUT_WR); // a cut request ends there
    EXPECT_TRUE(closedByPeer(bad));
    ::close(bad);
    const int good = connect();
    EXPECT_EQ(call(good, Call::GetFileAttributes, {text(u"\\IPSM")}).status, ReplyStatus::Ok);
    ::close(good);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerGarbage, ::testing::ValuesIn(kGarbage), CaseKey());

// A PC that sends its request a byte now and then, each within the silence allowed, is dropped
// once the whole request is overdue, not served at its pace.
TEST_F(Server, DropsAPcThatDribblesItsRequest) {
    RapiServer::Limits limits;
    limits.callTimeout = kShortTimeout;
    start(std::nullopt, limits);
    const int fd = connect();
    std::string request;
    putU32(&request, 0); // the length, filled in below
    request += writeRequest(layoutOf(Call::GetFileAttributes), {text(u"\\IPSM")});
    request.replace(0, 4, le({uint32_t(request.size() - 4)}));
    const auto start = std::chrono::steady_clock::now();
    std::thread pc([&] { dribble(fd, request, kShortTimeout / 3); });
    EXPECT_TRUE(closedByPeer(fd)) << "no reply to a request that came too slowly";
    EXPECT_LT(std::chrono::steady_clock::now() - start, kShortTimeout * 3);
    pc.join();
    ::close(fd);
}

// Paths as PC tools send them reach the file a handset finds: recursive listings double a
// separator, recursive copies join with "/", a relative name is taken from "\", and a folder may
// come with a separator at its end.
const char16_t *const kPcPathsOfStartup1[] = {
    u"\\IPSM\\\\Startup1.gif", u"/IPSM/Startup1.gif",     u"\\IPSM/Startup1.gif",
    u"IPSM\\Startup1.gif",     u"\\\\IPSM\\Startup1.gif",
};

std::vector<std::u16string> namesListed(const char16_t *pattern) {
    LPCE_FIND_DATA found = nullptr;
    DWORD count = 0xdeadbeef;
    std::vector<std::u16string> names;
    EXPECT_TRUE(CeFindAllFiles(pattern, FAF_NAME | FAF_ATTRIBUTES, &count, &found)) << CeGetLastError();
    for (DWORD i = 0; i < count; ++i)
        names.push_back(found[i].cFileName);
    CeRapiFreeBuffer(found);
    return names;
}

TEST_F(Server, TakesThePathsPcToolsSendAsAHandsetDoes) {
    start();
    TestPhone::writeAll(phone.phoneFile("IPSM/Startup1.gif"), "screen");
    TestPhone::writeAll(phone.phoneFile("IPSM/Sub/inner.gif"), "inner");
    useLibRapi();
    for (const char16_t *path : kPcPathsOfStartup1) {
        const std::string shown = QString::fromUtf16(path).toStdString();
        EXPECT_EQ(CeGetFileAttributes(path), DWORD(FILE_ATTRIBUTE_ARCHIVE)) << shown;
        HANDLE h = CeCreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << shown << ": " << CeGetLastError();
        char bytes[16] = {};
        DWORD got = 0;
        EXPECT_TRUE(CeReadFile(h, bytes, sizeof bytes, &got, nullptr));
        EXPECT_EQ(std::string(bytes, got), "screen") << shown;
        EXPECT_TRUE(CeCloseHandle(h));
        EXPECT_EQ(namesListed(path), std::vector<std::u16string>({u"Startup1.gif"})) << shown;
    }
    EXPECT_EQ(namesListed(u"\\IPSM\\Sub\\\\*.*"), std::vector<std::u16string>({u"inner.gif"}));
    EXPECT_EQ(namesListed(u"IPSM/Sub/*.gif"), std::vector<std::u16string>({u"inner.gif"}));
    EXPECT_EQ(CeGetFileAttributes(u"\\IPSM\\Sub\\"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(namesListed(u"\\IPSM\\Sub\\"), std::vector<std::u16string>({u"Sub"}));
    ASSERT_TRUE(CeMoveFile(u"IPSM//Sub/inner.gif", u"/IPSM\\\\moved.gif")) << CeGetLastError();
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/moved.gif")), QByteArray("inner"));
    EXPECT_FALSE(CeDeleteFile(u"/IPSM/../../registry.reg")) << "a path out of the phone is still refused";
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_INVALID_NAME));
    CeRapiUninit();
}

// A PC lists the root by asking for "\", taking the one folder it gets, then asking for "\*.*";
// a missing folder holds nothing.
TEST_F(Server, ListsTheRootAsAPcAsksForIt) {
    start();
    useLibRapi();
    LPCE_FIND_DATA found = nullptr;
    DWORD count = 0;
    ASSERT_TRUE(CeFindAllFiles(u"\\", FAF_NAME | FAF_ATTRIBUTES, &count, &found)) << CeGetLastError();
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(found[0].dwFileAttributes, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    CeRapiFreeBuffer(found);
    EXPECT_EQ(namesListed(u"\\*.*"), std::vector<std::u16string>({u"IPSM", u"Windows"}));
    EXPECT_EQ(namesListed(u"\\Nowhere\\*.*"), std::vector<std::u16string>());
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_SUCCESS));
    CeRapiUninit();
}

// A find that matches nothing is told as CE tells it: no more files (18) in a folder that is
// there, path not found (3) in one that is not; a PC's tools take either for "not there".
TEST_F(Server, AFindOfNothingSaysNoMoreFilesOrNoSuchPath) {
    start();
    const int fd = connect();
    const struct {
        const char16_t *pattern;
        DWORD error;
    } cases[] = {{u"\\IPSM\\none.gif", ERROR_NO_MORE_FILES},
                 {u"\\IPSM\\*.gif", ERROR_NO_MORE_FILES},
                 {u"\\Nowhere\\*.*", ERROR_PATH_NOT_FOUND}};
    for (const auto &c : cases) {
        const Reply reply = call(fd, Call::FindFirstFile, {text(c.pattern)});
        ASSERT_EQ(reply.status, ReplyStatus::Ok);
        EXPECT_EQ(reply["handle"].number, 0xFFFFFFFFu);
        EXPECT_EQ(reply["last error"].number, c.error) << QString::fromUtf16(c.pattern).toStdString();
    }
    const Reply missing = call(fd, Call::FindAllFiles, {text(u"\\Nowhere\\*.*"), u32(0xE9)});
    ASSERT_EQ(missing.status, ReplyStatus::Ok) << "a count, not a protocol error";
    EXPECT_TRUE(missing["entries"].found.empty());
    ::close(fd);
}

// A seek the phone refuses is an error that leaves the position where it was, so that the next
// write lands after what was written; one it takes moves it.
struct SeekCase {
    const char *key;
    uint32_t distance;
    uint32_t high;
    uint32_t method;
    DWORD error;       // ERROR_SUCCESS for a seek the phone takes
    const char *after; // the file after "ab", the seek, and a write of "c"
};

// CeSetFilePointer's methods.
constexpr uint32_t kFromStart = 0;
constexpr uint32_t kFromHere = 1;
constexpr uint32_t kFromEnd = 2;

const SeekCase kSeeks[] = {
    {"to_the_start", 0, 0, kFromStart, ERROR_SUCCESS, "cb"},
    {"past_what_a_phone_file_holds", 0, 0x100, kFromStart, ERROR_INVALID_PARAMETER, "abc"},
    {"past_the_largest_position", 0xFFFFFFFFu, 0x7FFFFFFFu, kFromEnd, ERROR_INVALID_PARAMETER, "abc"},
    {"before_the_start", 0xFFFFFFFBu, 0xFFFFFFFFu, kFromHere, ERROR_NEGATIVE_SEEK, "abc"},
};

class ServerSeek : public Server, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(ServerSeek, RefusesWhatAPhonesFileCannotHoldAndKeepsThePosition) {
    const SeekCase &c = GetParam();
    start();
    const int fd = connect();
    const Reply opened =
        call(fd, Call::CreateFile,
             {u32(GENERIC_WRITE), u32(0), u32(CREATE_ALWAYS), u32(0), u32(0), text(u"\\IPSM\\a")});
    const uint32_t handle = opened.fields[1].number;
    ASSERT_NE(handle, 0xFFFFFFFFu);
    ASSERT_EQ(call(fd, Call::WriteFile, {u32(handle), blob("ab"), u32(0)}).fields[2].number, 2u);
    const Reply sought =
        call(fd, Call::SetFilePointer, {u32(handle), u32(c.distance), u32(c.high), u32(c.method)});
    ASSERT_EQ(sought.status, ReplyStatus::Ok);
    EXPECT_EQ(sought.fields[0].number, c.error);
    if (c.error != ERROR_SUCCESS) {
        EXPECT_EQ(sought.fields[1].number, 0xFFFFFFFFu);
    }
    EXPECT_EQ(call(fd, Call::WriteFile, {u32(handle), blob("c"), u32(0)}).fields[1].number, 1u);
    EXPECT_EQ(call(fd, Call::CloseHandle, {u32(handle)}).fields[1].number, 1u);
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/a")), QByteArray(c.after));
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerSeek, ::testing::ValuesIn(kSeeks), CaseKey());

// The hive is in the phone's store: values past its room are refused as a full phone refuses them,
// and what was set stays readable.
TEST_F(Server, RegistryValuesPastTheStoresRoomAreDiskFull) {
    StoreSpace::setSize(1024 * 1024);
    start();
    const int fd = connect();
    const Reply opened = call(fd, Call::RegCreateKeyEx, {u32(0x80000002u), text(u"Software\\Big"), null()});
    ASSERT_EQ(opened.fields[1].number, 0u);
    const uint32_t key = opened.fields[3].number;
    const std::string value(100 * 1024, 'v');
    LONG status = ERROR_SUCCESS;
    int set = 0;
    for (; set < 8 && status == ERROR_SUCCESS; ++set) {
        const std::u16string name = u"Value" + QString::number(set).toStdU16String();
        status = LONG(
            call(fd, Call::RegSetValueEx,
                 {u32(key), text(name), u32(3) /* REG_BINARY */, blob(value), u32(uint32_t(value.size()))})
                .fields[1]
                .number);
    }
    EXPECT_EQ(status, LONG(ERROR_DISK_FULL)) << "after " << set << " values";
    EXPECT_LE(QFileInfo(phone.phoneHive()).size(), 1024 * 1024);
    const Reply first =
        call(fd, Call::RegQueryValueEx,
             {u32(key), text(u"Value0"), null(), outSize(4), outSize(200 * 1024), blob(le({200 * 1024}))});
    EXPECT_EQ(first.fields[1].number, 0u);
    EXPECT_EQ(first.fields[4].bytes, value);
    ::close(fd);
    StoreSpace::setSize(StoreSpace::kDefaultSize);
}

// A find goes through what matches, then says there is no more (18), as often as it is asked.
TEST_F(Server, AFindGivesEachMatchThenNoMoreFiles) {
    TestPhone::writeAll(phone.phoneFile("IPSM/a.gif"), "a");
    TestPhone::writeAll(phone.phoneFile("IPSM/b.gif"), "b");
    start();
    const int fd = connect();
    const Reply first = call(fd, Call::FindFirstFile, {text(u"\\IPSM\\*.gif")});
    ASSERT_EQ(first.status, ReplyStatus::Ok);
    const uint32_t handle = first["handle"].number;
    ASSERT_NE(handle, 0xFFFFFFFFu) << first["last error"].number;
    const Reply second = call(fd, Call::FindNextFile, {u32(handle)});
    EXPECT_EQ(second["result"].number, 1u);
    for (int past = 0; past < 2; ++past) {
        const Reply none = call(fd, Call::FindNextFile, {u32(handle)});
        ASSERT_EQ(none.status, ReplyStatus::Ok);
        EXPECT_EQ(none["result"].number, 0u);
        EXPECT_EQ(none["last error"].number, DWORD(ERROR_NO_MORE_FILES));
    }
    EXPECT_EQ(call(fd, Call::FindClose, {u32(handle)})["result"].number, 1u);
    ::close(fd);
}

// A copy that the disk cannot hold fails as a full phone does and leaves nothing of itself: no new
// file, no half of one beside it.
TEST_F(Server, ACopyThatFillsTheDiskLeavesNothingBehind) {
    const QString disk = SmallFileSystem::folder();
    if (disk.isEmpty())
        return SmallFileSystem::runThisTestInOne();
    qputenv("LUMENVEIL_PHONE", (disk + "/phone").toUtf8());
    TestPhone::writeAll(disk + "/phone/files/IPSM/big.bin", TestPhone::pattern(150 * 1024));
    start();
    const int fd = connect();
    const Reply copy =
        call(fd, Call::CopyFile, {text(u"\\IPSM\\big.bin"), text(u"\\IPSM\\copy.bin"), u32(1)});
    ASSERT_EQ(copy.status, ReplyStatus::Ok);
    EXPECT_EQ(copy["result"].number, 0u);
    EXPECT_EQ(copy["last error"].number, DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(QDir(disk + "/phone/files/IPSM").entryList(QDir::Files | QDir::Hidden),
              QStringList({"big.bin"}));
    ::close(fd);
}

// The phone's subkeys by their index in the order the hive writes them (by name), its values in the
// order they were set, then ERROR_NO_MORE_ITEMS.
TEST_F(Server, EnumeratesThePhonesKeysAndValues) {
    TestPhone::writeAll(phone.phoneHive(), "Windows Registry Editor Version 5.00\r\n\r\n"
                                           "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Splash Screen]\r\n"
                                           "\"MSBitmap\"=\"\\\\IPSM\\\\Startup1.gif\"\r\n"
                                           "\"MSShutdownTimeout\"=dword:00003a98\r\n\r\n"
                                           "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Other]\r\n");
    start();
    const int fd = connect();
    const Reply opened = call(fd, Call::RegOpenKeyEx, {u32(0x80000002u), text(u"Software\\Microsoft")});
    ASSERT_EQ(opened.status, ReplyStatus::Ok);
    ASSERT_EQ(opened.fields[1].number, 0u);
    const uint32_t key = opened.fields[3].number;
    std::vector<std::u16string> names;
    for (uint32_t index = 0;; ++index) {
        const Reply each =
            call(fd, Call::RegEnumKeyEx,
                 {u32(key), u32(index), outSize(520), blob(le({260})), null(), null(), null(), null()});
        ASSERT_EQ(each.status, ReplyStatus::Ok);
        if (each.fields[1].number == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(each.fields[1].number, 0u) << index;
        names.push_back(std::u16string(reinterpret_cast<const char16_t *>(each.fields[3].bytes.data()),
                                       each.fields[3].bytes.size() / 2 - 1));
        EXPECT_EQ(each.fields[4].bytes, le({uint32_t(names.back().size())})) << "without the NUL";
    }
    EXPECT_EQ(names, std::vector<std::u16string>({u"Other", u"Splash Screen"}));

    const Reply splash = call(fd, Call::RegOpenKeyEx, {u32(key), text(u"Splash Screen")});
    const Fields second = {u32(splash.fields[3].number),
                           u32(1),
                           outSize(520),
                           blob(le({260})),
                           null(),
                           outSize(4),
                           outSize(64),
                           blob(le({64}))};
    const Reply value = call(fd, Call::RegEnumValue, second);
    ASSERT_EQ(value.status, ReplyStatus::Ok);
    ASSERT_EQ(value.fields[1].number, 0u);
    EXPECT_EQ(value.fields[3].bytes,
              std::string("M\0S\0S\0h\0u\0t\0d\0o\0w\0n\0T\0i\0m\0e\0o\0u\0t\0\0\0", 36));
    EXPECT_EQ(value.fields[5].bytes, le({4}));
    EXPECT_EQ(value.fields[6].bytes, le({15000}));
    Fields third = second;
    third[1] = u32(2);
    EXPECT_EQ(call(fd, Call::RegEnumValue, third).fields[1].number, DWORD(ERROR_NO_MORE_ITEMS));
    ::close(fd);
}

TEST_F(Server, ALockedPhoneWantsItsPasswordFirst) {
    start(RapiServer::Lock{std::make_shared<PinGuard>(u"1234"), 0x5a});
    const int wrong = connect();
    ASSERT_EQ(writeBytes(wrong, passwordBlob(u"4321", 0x5a), 5s), PacketResult::Ok);
    std::string verdict;
    ASSERT_EQ(readBytes(wrong, 1, &verdict, 5s), PacketResult::Ok);
    EXPECT_EQ(verdict, std::string(1, '\0'));
    EXPECT_TRUE(closedByPeer(wrong));
    ::close(wrong);

    const int right = connect();
    ASSERT_EQ(writeBytes(right, passwordBlob(u"1234", 0x5a), 5s), PacketResult::Ok);
    ASSERT_EQ(readBytes(right, 1, &verdict, 5s), PacketResult::Ok);
    EXPECT_NE(verdict, std::string(1, '\0'));
    EXPECT_EQ(call(right, Call::GetFileAttributes, {text(u"\\IPSM")}).status, ReplyStatus::Ok);
    ::close(right);

    // "1234" without its terminating zero, as PCs sent it for years, is the same password.
    const int unterminated = connect();
    ASSERT_EQ(writeBytes(unterminated, std::string("\x08\x00\x6b\x5a\x68\x5a\x69\x5a\x6e\x5a", 10), 5s),
              PacketResult::Ok);
    ASSERT_EQ(readBytes(unterminated, 1, &verdict, 5s), PacketResult::Ok);
    EXPECT_EQ(verdict, std::string(1, '\1'));
    ::close(unterminated);
}

// A handset's schedule for wrong PINs, told back at once (the waits are what the verdicts are held
// back by): three answered at once, then 1 s doubling to 8 s, each try after the one before, and
// the tenth in a row locks every PIN out, the right one too.
TEST(PinSchedule, IsAHandsets) {
    PinGuard guard(u"2468");
    const std::chrono::milliseconds waits[] = {0ms,    0ms,     0ms,     1000ms,  3000ms,
                                               7000ms, 15000ms, 23000ms, 31000ms, 31000ms};
    for (size_t i = 0; i < std::size(waits); ++i) {
        const PinGuard::Verdict verdict = guard.judge(u"1357");
        EXPECT_FALSE(verdict.right);
        EXPECT_NEAR(double(verdict.wait.count()), double(waits[i].count()), 50.0) << "wrong try " << i + 1;
    }
    const PinGuard::Verdict locked = guard.judge(u"2468");
    EXPECT_FALSE(locked.right) << "locked out";
    EXPECT_EQ(locked.wait.count(), 0);
}

// Wrong PINs as a handset takes them, on a quick schedule: the first answered at once, each after
// held back longer, then every PIN refused at once for the lockout, the right one too; after it,
// the right one opens the phone. Tries from PCs side by side wait their turn.
TEST_F(Server, WrongPinsWaitLongerAndThenLockThePhoneForAWhile) {
    PinGuard::Schedule quick;
    quick.triesAnsweredAtOnce = 1;
    quick.firstWait = 100ms;
    quick.longestWait = 200ms;
    quick.triesBeforeLockout = 4;
    quick.lockout = 600ms;
    start(RapiServer::Lock{std::make_shared<PinGuard>(u"1234", quick), 0x5a});
    // The verdict on one try and how long it took to come.
    const auto tryPin = [this](const char16_t *pin) {
        const int fd = connect();
        const auto start = std::chrono::steady_clock::now();
        std::string verdict;
        EXPECT_EQ(writeBytes(fd, passwordBlob(pin, 0x5a), 5s), PacketResult::Ok);
        EXPECT_EQ(readBytes(fd, 1, &verdict, 5s), PacketResult::Ok);
        ::close(fd);
        return std::pair(verdict == std::string(1, '\1'), std::chrono::steady_clock::now() - start);
    };
    const std::chrono::milliseconds held[] = {0ms, 100ms, 200ms};
    for (const std::chrono::milliseconds wait : held) {
        const auto [right, took] = tryPin(u"0000");
        EXPECT_FALSE(right);
        EXPECT_GE(took, wait);
        EXPECT_LT(took, wait + 90ms) << "held back " << wait.count() << " ms";
    }
    EXPECT_FALSE(tryPin(u"0000").first) << "the fourth wrong one locks the phone";
    const auto [during, took] = tryPin(u"1234");
    EXPECT_FALSE(during) << "locked: the right PIN too is refused";
    EXPECT_LT(took, 90ms) << "and at once";
    std::this_thread::sleep_for(quick.lockout);
    EXPECT_TRUE(tryPin(u"1234").first) << "the lockout over, the right PIN opens the phone";
}

// A link cut in the middle of a send: the call fails at once with the disconnection, and the
// file the phone had stays as it was (a send goes to a new name first).
TEST_F(Server, ALinkCutMidSendFailsTheCallAndLeavesThePhonesFiles) {
    start();
    TestPhone::writeAll(phone.phoneFile("IPSM/Startup1.gif"), "old screen");
    qputenv("LUMENVEIL_RAPI_ADDRESS", ("127.0.0.1:" + std::to_string(m_server->port())).c_str());
    ASSERT_EQ(CeRapiInit(), S_OK);
    qunsetenv("LUMENVEIL_RAPI_ADDRESS");
    HANDLE h =
        CeCreateFile(u"\\IPSM\\Startup1.gif.new", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::string chunk(256 * 1024, 's');
    DWORD written = 0;
    ASSERT_TRUE(CeWriteFile(h, chunk.data(), DWORD(chunk.size()), &written, nullptr));
    m_server.reset(); // the phone goes away
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CeWriteFile(h, chunk.data(), DWORD(chunk.size()), &written, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(CeMoveFile(u"\\IPSM\\Startup1.gif.new", u"\\IPSM\\Startup1.gif"));
    CeRapiUninit();
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Startup1.gif")), QByteArray("old screen"));
}

} // namespace
