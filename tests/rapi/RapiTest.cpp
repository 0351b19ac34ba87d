#include <rapi.h>

#include "CaseNames.h"
#include "SmallFileSystem.h"
#include "StderrCapture.h"
#include "TestPhone.h"

#include <QDirIterator>
#include <QFileInfo>
#include <string>
#include <vector>

namespace {

// Everything below the test's temporary folder, phone and elsewhere, so that a stray file shows.
QStringList allFiles() {
    // Only names are gathered, so a test that also cares about contents has to read the files
    // itself. Hidden and system entries are included, which brings in dot files and broken links.
    // Sorting makes lists from before and after a call comparable, since a folder is walked in no
    // fixed order.
    QStringList names;
    QDirIterator it(qEnvironmentVariable("LUMENVEIL_PHONE") + "/..",
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << it.next();
    names.sort();
    return names;
}

// Whether the calls go to a phone on the wire (rapi_wire_tests) rather than the folder.
bool onTheWire() {
    return qEnvironmentVariableIsSet("LUMENVEIL_RAPI_ADDRESS");
}

class Rapi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CeRapiInit(), S_OK);
        // One round trip, so that a phone on the wire has made its folders before the test looks.
        EXPECT_EQ(CeGetFileAttributes(u"\\"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
    }
    void TearDown() override { CeRapiUninit(); }

    // CREATE_ALWAYS empties a file that exists, and sharing only reads keeps a second writer out
    // until the handle is closed. The caller owns the handle.
    static HANDLE openForWrite(const char16_t *path) {
        return CeCreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // Shares only reads, so several such handles can be open on one file, but none beside a
    // writer.
    static HANDLE openForRead(const char16_t *path) {
        return CeCreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // Writes a whole file and closes it, so that the next open meets no sharing conflict. A failed
    // ASSERT leaves only this helper, not the calling test. `written` starts at a value no send
    // here reaches, so a count that was never stored is noticed.
    static void send(const char16_t *path, const QByteArray &bytes) {
        HANDLE h = openForWrite(path);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << CeGetLastError();
        DWORD written = 0xdeadbeef;
        ASSERT_TRUE(CeWriteFile(h, bytes.constData(), DWORD(bytes.size()), &written, nullptr))
            << CeGetLastError();
        EXPECT_EQ(written, DWORD(bytes.size()));
        ASSERT_TRUE(CeCloseHandle(h));
    }
    // Reads in pieces of `chunk` bytes until the end of the file.
    static QByteArray fetch(const char16_t *path, DWORD chunk = 96384) {
        // EXPECT is used here because ASSERT needs a function that returns nothing.
        HANDLE h = openForRead(path);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << CeGetLastError();
        QByteArray all;
        std::vector<char> buffer(chunk);
        DWORD got = 0xdeadbeef;
        while (CeReadFile(h, buffer.data(), chunk, &got, nullptr) && got > 0)
            all.append(buffer.data(), got);
        EXPECT_EQ(got, 0u) << "the loop ends on a read of 0 bytes at the end";
        EXPECT_TRUE(CeCloseHandle(h));
        return all;
    }

    TestPhone phone;
};

TEST_F(Rapi, RoundTripsKeepEveryByte) {
    // 0 checks an empty file. 96385 is one byte more than the piece fetch reads by default, so a
    // second piece of 1 byte is needed. 10 MiB is 10485760 bytes, that is 108 full pieces and a
    // last one of 76288. Each round replaces the file of the round before.
    for (qsizetype size : {qsizetype(0), qsizetype(96385), qsizetype(10 * 1024 * 1024)}) {
        const QByteArray bytes = TestPhone::pattern(size, int(size));
        send(u"\\IPSM\\Startup1.gif", bytes);
        EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Startup1.gif")), bytes) << size;
        EXPECT_EQ(fetch(u"\\IPSM\\Startup1.gif"), bytes) << size;
    }
}

TEST_F(Rapi, CreateAlwaysOverALongerFileLeavesOnlyTheNewBytes) {
    TestPhone::writeAll(phone.phoneFile("IPSM/ShutDown1.gif"), QByteArray(5000, 'o'));
    HANDLE h = openForWrite(u"\\IPSM\\shutdown1.GIF");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The open succeeded, yet it leaves a code behind to tell that the file was there already. It
    // has to be read before the next call can replace it.
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    DWORD written = 0;
    ASSERT_TRUE(CeWriteFile(h, "new", 3, &written, nullptr));
    ASSERT_TRUE(CeCloseHandle(h));
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/ShutDown1.gif")), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(phone.phoneFile("IPSM/shutdown1.GIF"))) << "the existing name is reused";
}

// One open that must fail: the arguments that vary in CeCreateFile and the error expected from it.
struct OpenCase {
    const char *key;
    const char16_t *path;
    DWORD access;
    DWORD disposition;
    DWORD error;
};

// Under 255 characters, as the phone's names are, but over the 255 bytes of a host name in UTF-8.
const std::u16string kNameOver255Bytes = u"\\IPSM\\" + std::u16string(200, u'\u00e9');

const OpenCase kOpenFailures[] = {
    {"open_existing_missing", u"\\IPSM\\none.gif", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
    {"truncate_missing", u"\\IPSM\\none.gif", GENERIC_WRITE, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND},
    {"missing_folder", u"\\IPSM\\Gone\\a.gif", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
    {"folder_read", u"\\IPSM", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
    {"folder_write", u"\\IPSM\\Windows", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
    {"root_folder", u"\\", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
    {"dot_dot", u"\\IPSM\\..\\..\\escaped", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
    {"relative_out_of_the_phone", u"IPSM\\..\\..\\escaped", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
    {"colon", u"\\IPSM\\a:b", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
    {"empty", u"", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
    {"no_access", u"\\IPSM\\a.gif", 0, CREATE_ALWAYS, ERROR_INVALID_PARAMETER},
    {"unknown_access", u"\\IPSM\\a.gif", 0x10000000u, CREATE_ALWAYS, ERROR_INVALID_PARAMETER},
    {"unknown_disposition", u"\\IPSM\\a.gif", GENERIC_WRITE, 9, ERROR_INVALID_PARAMETER},
    {"create_new_over_a_folder", u"\\IPSM\\Windows", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
    {"create_new_over_a_folder_in_other_case", u"\\ipsm\\WINDOWS.", GENERIC_WRITE, CREATE_NEW,
     ERROR_FILE_EXISTS},
    {"name_trimmed_to_nothing", u"\\IPSM\\. .", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
    {"name_over_255_bytes", kNameOver255Bytes.c_str(), GENERIC_WRITE, CREATE_ALWAYS,
     ERROR_FILENAME_EXCED_RANGE},
};

class RapiOpenFailure : public Rapi, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(RapiOpenFailure, FailsWithTheWin32CodeAndCreatesNothing) {
    const OpenCase &c = GetParam();
    // The listing starts one level above the phone's folder, so it also catches files that get out
    // of the phone's storage. If the dot_dot row were followed, "escaped" would land beside the
    // files folder and appear in the second listing.
    const QStringList before = allFiles();
    HANDLE h = CeCreateFile(c.path, c.access, FILE_SHARE_READ, nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), c.error);
    EXPECT_EQ(allFiles(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, RapiOpenFailure, ::testing::ValuesIn(kOpenFailures), CaseKey());

// The link lies inside the phone but leads to a real folder beside it. The folder exists, so only
// the refusal to follow links keeps CREATE_ALWAYS from making a file there.
TEST_F(Rapi, SymbolicLinkOutOfThePhoneIsNeverFollowed) {
    const QString outside = phone.root() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QFile::link(outside, phone.phoneFile("IPSM/link")));
    EXPECT_EQ(openForWrite(u"\\IPSM\\link\\evil.gif"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(QFileInfo::exists(outside + "/evil.gif"));
}

TEST_F(Rapi, RefusesWhatItDoesNotSupport) {
    // Arguments without support are refused with an error instead of being ignored, so a caller
    // cannot believe that they took effect.
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    EXPECT_EQ(CeCreateFile(u"\\IPSM\\a.gif", GENERIC_WRITE, 0, &security, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(CeCreateFile(u"\\IPSM\\a.gif", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0x40000000u, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_NOT_SUPPORTED));

    HANDLE h = openForWrite(u"\\IPSM\\a.gif");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Without overlapped writing the byte count is the only way to learn how much was written, so
    // a null count is refused as well, with the same code.
    OVERLAPPED overlapped{};
    DWORD count = 0;
    EXPECT_FALSE(CeWriteFile(h, "x", 1, &count, &overlapped));
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(CeWriteFile(h, "x", 1, nullptr, nullptr));
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    char byte = 0;
    // The handle is valid and only its access is wrong, hence ERROR_ACCESS_DENIED and not
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CeReadFile(h, &byte, 1, &count, nullptr)) << "the handle was opened for writing only";
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CeCloseHandle(h));
}

TEST_F(Rapi, SharingModesAreKept) {
    send(u"\\IPSM\\Startup2.gif", "old");
    HANDLE reader = openForRead(u"\\IPSM\\Startup2.gif");
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    HANDLE secondReader = openForRead(u"\\IPSM\\STARTUP2.gif");
    EXPECT_NE(secondReader, INVALID_HANDLE_VALUE) << "two readers that share reading";

    // The conflict has to be found before the file is emptied. If CREATE_ALWAYS cut the file first
    // and checked sharing second, the old bytes would be lost although the open failed.
    EXPECT_EQ(openForWrite(u"\\IPSM\\Startup2.gif"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Startup2.gif")), QByteArray("old"))
        << "a refused CREATE_ALWAYS empties nothing";

    EXPECT_TRUE(CeCloseHandle(reader));
    EXPECT_TRUE(CeCloseHandle(secondReader));
    send(u"\\IPSM\\Startup2.gif", "new");
    EXPECT_EQ(fetch(u"\\IPSM\\Startup2.gif"), QByteArray("new")) << "closed handles free the file";
}

// A second handle while a first is open: each must share what the other does.
struct SharingCase {
    const char *key;
    // Access and share mode of the two handles, in the order in which they are opened.
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
};

// Sharing is checked in both directions. In the first row the writer lets others read, but the
// reader does not accept a writer, so it is refused. The second row adds FILE_SHARE_WRITE to the
// reader and it opens. In the third the reader accepts everything, but the writer shares nothing,
// so it is refused again.
const SharingCase kSharing[] = {
    {"reader_without_write_sharing_beside_a_writer", GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ,
     FILE_SHARE_READ, false},
    {"reader_sharing_writes_beside_a_writer", GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ,
     FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    {"reader_beside_a_writer_that_shares_nothing", GENERIC_WRITE, 0, GENERIC_READ,
     FILE_SHARE_READ | FILE_SHARE_WRITE, false},
    {"second_writer_beside_a_writer", GENERIC_WRITE, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
    {"second_writer_where_both_share_writes", GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE,
     FILE_SHARE_WRITE, true},
    {"writer_beside_a_reader_that_shares_only_reads", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE,
     FILE_SHARE_READ, false},
    {"reader_without_any_sharing_beside_a_reader", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, 0, false},
};

class RapiSharing : public Rapi, public ::testing::WithParamInterface<SharingCase> {};

TEST_P(RapiSharing, SecondHandleOpensOnlyWhenBothShare) {
    const SharingCase &c = GetParam();
    // The file is made and closed beforehand, and both handles use OPEN_EXISTING, which empties
    // nothing. That is why the bytes can still be compared at the end.
    send(u"\\IPSM\\Startup1.gif", "kept");
    HANDLE first = CeCreateFile(u"\\IPSM\\Startup1.gif", c.firstAccess, c.firstShare, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << CeGetLastError();
    // The second handle spells the path in another case, so a refusal also shows that conflicts
    // are tied to the file and not to the text of its path.
    HANDLE second = CeCreateFile(u"\\ipsm\\STARTUP1.GIF", c.secondAccess, c.secondShare, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (c.secondOpens) {
        EXPECT_NE(second, INVALID_HANDLE_VALUE) << CeGetLastError();
        EXPECT_TRUE(CeCloseHandle(second));
    } else {
        EXPECT_EQ(second, INVALID_HANDLE_VALUE);
        EXPECT_EQ(CeGetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    }
    EXPECT_TRUE(CeCloseHandle(first));
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Startup1.gif")), QByteArray("kept"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RapiSharing, ::testing::ValuesIn(kSharing), CaseKey());

TEST_F(Rapi, DeleteAndMoveWorkOnClosedFilesByTheirPhoneNames) {
    send(u"\\IPSM\\Startup1.gif", "first");
    // The source is named in another case than the file has on disk, and the target lies in
    // another folder, so one call covers both the lookup and a move between folders.
    ASSERT_TRUE(CeMoveFile(u"\\IPSM\\startup1.GIF", u"\\IPSM\\Windows\\Moved.gif")) << CeGetLastError();
    EXPECT_FALSE(QFileInfo::exists(phone.phoneFile("IPSM/Startup1.gif")));
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Windows/Moved.gif")), QByteArray("first"))
        << "the new name keeps the case it was given";
    ASSERT_TRUE(CeDeleteFile(u"\\IPSM\\WINDOWS\\moved.gif")) << CeGetLastError();
    EXPECT_FALSE(QFileInfo::exists(phone.phoneFile("IPSM/Windows/Moved.gif")));
}

// Names that Win32 trims: the file made is the trimmed name, and every spelling finds it again.
TEST_F(Rapi, TrailingDotsAndSpacesAreTrimmedAsWin32Does) {
    send(u"\\IPSM\\tdot.", "dot");
    send(u"\\IPSM\\tspace.gif  ", "space");
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/tdot")), QByteArray("dot"));
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/tspace.gif")), QByteArray("space"));
    // Exactly two files may exist; a third would mean that an untrimmed name was stored next to
    // the trimmed one.
    EXPECT_EQ(QDir(phone.phoneFile("IPSM")).entryList(QDir::Files), QStringList({"tdot", "tspace.gif"}));
    EXPECT_EQ(fetch(u"\\IPSM\\TDOT"), QByteArray("dot"));
    // Trimming applies to the folder part too, and to a mixed tail: "IPSM." becomes "IPSM", and
    // "tspace.gif. " loses first its space and then its dot.
    EXPECT_EQ(fetch(u"\\IPSM.\\tspace.gif. "), QByteArray("space"));
}

// A relative name: the emulated phone's folder on this PC takes phone paths as the desktop
// writes them, absolute; a phone on the wire takes it from "\", as a handset takes it from a
// PC's tools.
TEST_F(Rapi, ARelativeNameIsTakenFromTheRootOnlyOnTheWire) {
    HANDLE h = openForWrite(u"IPSM\\relative");
    if (!onTheWire()) {
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(CeGetLastError(), DWORD(ERROR_INVALID_NAME));
        EXPECT_FALSE(QFileInfo::exists(phone.phoneFile("IPSM/relative")));
        return;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << CeGetLastError();
    EXPECT_TRUE(CeCloseHandle(h));
    EXPECT_TRUE(QFileInfo::exists(phone.phoneFile("IPSM/relative")));
}

// Renames that Windows allows although the new name exists: it is the file itself.
struct MoveCase {
    const char *key;
    const char16_t *from;
    const char16_t *to;
    const char *result; // the one file of \IPSM afterwards
};

// In the second row three spellings meet: the disk has Startup1.gif, the call names startup1.gif,
// and the file ends up as startUp1.gif. A trailing dot in the new name is trimmed, so that row
// leaves the name as it was.
const MoveCase kMovesOntoItself[] = {
    {"only_the_case", u"\\IPSM\\Startup1.gif", u"\\IPSM\\STARTUP1.GIF", "STARTUP1.GIF"},
    {"only_the_case_from_another_spelling", u"\\ipsm\\startup1.gif", u"\\IPSM\\startUp1.gif", "startUp1.gif"},
    {"onto_itself", u"\\IPSM\\Startup1.gif", u"\\IPSM\\Startup1.gif", "Startup1.gif"},
    {"onto_itself_with_a_trailing_dot", u"\\IPSM\\Startup1.gif", u"\\IPSM\\Startup1.gif.", "Startup1.gif"},
    {"onto_itself_through_a_folder_in_other_case", u"\\IPSM\\Startup1.gif", u"\\ipsm\\Startup1.gif",
     "Startup1.gif"},
};

class RapiMoveOntoItself : public Rapi, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(RapiMoveOntoItself, SucceedsAndKeepsTheBytes) {
    const MoveCase &c = GetParam();
    send(u"\\IPSM\\Startup1.gif", "one");
    ASSERT_TRUE(CeMoveFile(c.from, c.to)) << CeGetLastError();
    // A move onto the same file must not leave ERROR_ALREADY_EXISTS behind, the code given when
    // the new name belongs to a different file.
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_SUCCESS));
    // A single entry proves that the old spelling is gone and that no copy was made.
    EXPECT_EQ(QDir(phone.phoneFile("IPSM")).entryList(QDir::Files), QStringList({c.result}));
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile(QString("IPSM/") + c.result)), QByteArray("one"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RapiMoveOntoItself, ::testing::ValuesIn(kMovesOntoItself), CaseKey());

// A refused delete or move changes nothing on the phone.
struct DeleteMoveCase {
    const char *key;
    bool move; // CeMoveFile from `path` to `to`, else CeDeleteFile of `path`
    const char16_t *path;
    const char16_t *to;
    DWORD error;
};
// The rows count on the files the test prepares: Open.gif is held open, and Startup1.gif and
// Startup2.gif are closed. `to` is null in the delete rows because it is not used there, whereas
// in move_to_null the null is what is being tested.
const DeleteMoveCase kDeleteMoveFailures[] = {
    {"delete_missing", false, u"\\IPSM\\none.gif", nullptr, ERROR_FILE_NOT_FOUND},
    {"delete_missing_folder", false, u"\\IPSM\\Gone\\a.gif", nullptr, ERROR_PATH_NOT_FOUND},
    {"delete_folder", false, u"\\IPSM\\Windows", nullptr, ERROR_ACCESS_DENIED},
    {"delete_open", false, u"\\IPSM\\Open.gif", nullptr, ERROR_SHARING_VIOLATION},
    {"delete_dot_dot", false, u"\\IPSM\\..\\..\\registry.reg", nullptr, ERROR_INVALID_NAME},
    {"delete_null", false, nullptr, nullptr, ERROR_INVALID_PARAMETER},
    {"move_over_a_file", true, u"\\IPSM\\Startup1.gif", u"\\IPSM\\STARTUP2.GIF", ERROR_ALREADY_EXISTS},
    {"move_over_a_file_named_with_a_trailing_dot", true, u"\\IPSM\\Startup1.gif", u"\\IPSM\\Startup2.gif.",
     ERROR_ALREADY_EXISTS},
    {"move_over_a_folder", true, u"\\IPSM\\Startup1.gif", u"\\IPSM\\Windows", ERROR_ALREADY_EXISTS},
    {"move_missing", true, u"\\IPSM\\none.gif", u"\\IPSM\\new.gif", ERROR_FILE_NOT_FOUND},
    {"move_open", true, u"\\IPSM\\Open.gif", u"\\IPSM\\new.gif", ERROR_SHARING_VIOLATION},
    {"move_a_folder", true, u"\\IPSM\\Windows", u"\\IPSM\\new", ERROR_NOT_SUPPORTED},
    {"move_into_a_missing_folder", true, u"\\IPSM\\Startup1.gif", u"\\IPSM\\Gone\\a.gif",
     ERROR_PATH_NOT_FOUND},
    {"move_out_of_the_phone", true, u"\\IPSM\\Startup1.gif", u"\\IPSM\\..\\..\\out.gif", ERROR_INVALID_NAME},
    {"move_to_null", true, u"\\IPSM\\Startup1.gif", nullptr, ERROR_INVALID_PARAMETER},
};

class RapiDeleteMoveFailure : public Rapi, public ::testing::WithParamInterface<DeleteMoveCase> {};

TEST_P(RapiDeleteMoveFailure, FailsWithTheWin32CodeAndChangesNothing) {
    const DeleteMoveCase &c = GetParam();
    send(u"\\IPSM\\Startup1.gif", "one");
    send(u"\\IPSM\\Startup2.gif", "two");
    // This handle shares reads and writes, and deleting or moving the file is refused all the
    // same: neither mode gives leave to remove a file that is open.
    HANDLE open = CeCreateFile(u"\\IPSM\\Open.gif", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    // Taken after Open.gif is made, so that the file belongs to both listings.
    const QStringList before = allFiles();
    // The names alone would not show a file that was overwritten, so the bytes of both closed
    // files are compared further down as well.
    EXPECT_FALSE(c.move ? CeMoveFile(c.path, c.to) : CeDeleteFile(c.path));
    EXPECT_EQ(CeGetLastError(), c.error);
    EXPECT_EQ(allFiles(), before);
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Startup1.gif")), QByteArray("one"));
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Startup2.gif")), QByteArray("two"));
    EXPECT_TRUE(CeCloseHandle(open));
}

INSTANTIATE_TEST_SUITE_P(Cases, RapiDeleteMoveFailure, ::testing::ValuesIn(kDeleteMoveFailures), CaseKey());

// A folder made is removed again once it is empty; what cannot be removed says why and stays.
TEST_F(Rapi, RemoveDirectoryRemovesOnlyAnEmptyFolder) {
    ASSERT_TRUE(CeCreateDirectory(u"\\IPSM\\New", nullptr));
    send(u"\\IPSM\\New\\a.gif", "a");
    const struct {
        const char16_t *path;
        DWORD error;
    } refusals[] = {{u"\\IPSM\\New", ERROR_DIR_NOT_EMPTY},
                    {u"\\IPSM\\New\\a.gif", ERROR_DIRECTORY},
                    {u"\\IPSM\\Gone", ERROR_FILE_NOT_FOUND},
                    {u"\\", ERROR_ACCESS_DENIED},
                    {nullptr, ERROR_INVALID_PARAMETER}};
    const QStringList before = allFiles();
    for (const auto &refusal : refusals) {
        EXPECT_FALSE(CeRemoveDirectory(refusal.path));
        EXPECT_EQ(CeGetLastError(), refusal.error)
            << (refusal.path ? QString::fromUtf16(refusal.path).toStdString() : "null");
    }
    EXPECT_EQ(allFiles(), before);
    ASSERT_TRUE(CeDeleteFile(u"\\IPSM\\New\\a.gif"));
    EXPECT_TRUE(CeRemoveDirectory(u"\\IPSM\\New"));
    EXPECT_EQ(CeGetFileAttributes(u"\\IPSM\\New"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(Rapi, ReadAtTheEndSucceedsWithNothing) {
    send(u"\\IPSM\\Startup1.gif", "abc");
    HANDLE h = openForRead(u"\\IPSM\\Startup1.gif");
    char buffer[16];
    DWORD got = 0xdeadbeef;
    // 16 bytes are asked for and 3 are there: a short read is a success.
    ASSERT_TRUE(CeReadFile(h, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 3u);
    // The marker is put back so that the 0 below must come from the second call. Reaching the end
    // is no error but success with a count of 0, and the loop in fetch stops on it.
    got = 0xdeadbeef;
    ASSERT_TRUE(CeReadFile(h, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(CeCloseHandle(h));
}

TEST_F(Rapi, ManyHandlesAtOnceEachKeepTheirOwnFile) {
    std::vector<HANDLE> handles;
    // All 64 files are opened before the first write, so the handles are in use together. A mix-up
    // would put bytes into the wrong file, because each gets its own text: f0 holds "0" and f7
    // holds "7000".
    for (int i = 0; i < 64; ++i) {
        const std::u16string path = u"\\IPSM\\f" + QString::number(i).toStdU16String();
        HANDLE h = openForWrite(path.c_str());
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << i;
        handles.push_back(h);
    }
    for (int i = 0; i < 64; ++i) {
        const QByteArray bytes = QByteArray::number(i * 1000);
        DWORD written = 0;
        ASSERT_TRUE(CeWriteFile(handles[i], bytes.constData(), DWORD(bytes.size()), &written, nullptr));
    }
    for (HANDLE h : handles)
        EXPECT_TRUE(CeCloseHandle(h));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/f" + QString::number(i))),
                  QByteArray::number(i * 1000));
}

// What the phone's folder holds, as its store counts it: its files and its hive.
qint64 phoneFolderBytes(const TestPhone &phone) {
    qint64 bytes = QFileInfo(phone.phoneHive()).size();
    QDirIterator it(phone.phoneFiles(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        bytes += QFileInfo(it.next()).size();
    return bytes;
}

// The phone's store is a handset's 16 MB, whatever the disk under its folder holds: free is what
// its folder leaves, and a write past it takes what fits and fails as a full phone's does.
TEST_F(Rapi, TheStoreIsAPhonesAndAWritePastItIsDiskFull) {
    constexpr DWORD kStore = 16 * 1024 * 1024;
    send(u"\\IPSM\\Startup1.gif", TestPhone::pattern(300 * 1024));
    STORE_INFORMATION store{};
    ASSERT_TRUE(CeGetStoreInformation(&store));
    EXPECT_EQ(store.dwStoreSize, kStore);
    EXPECT_EQ(qint64(store.dwFreeSize), kStore - phoneFolderBytes(phone));

    const QByteArray tooMuch = TestPhone::pattern(qsizetype(store.dwFreeSize) + 4096);
    HANDLE h = openForWrite(u"\\IPSM\\Big.gif");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    DWORD total = 0;
    // In the pieces a PC sends, until the phone refuses one.
    constexpr qsizetype kPiece = 256 * 1024;
    for (qsizetype at = 0; at < tooMuch.size(); at += kPiece) {
        const DWORD piece = DWORD(std::min(kPiece, tooMuch.size() - at));
        const bool wrote = CeWriteFile(h, tooMuch.constData() + at, piece, &written, nullptr);
        total += written;
        if (!wrote)
            break;
    }
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(total, store.dwFreeSize) << "what fitted was written";
    EXPECT_TRUE(CeCloseHandle(h));
    ASSERT_TRUE(CeGetStoreInformation(&store));
    EXPECT_EQ(store.dwFreeSize, 0u);
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Big.gif")), tooMuch.left(qsizetype(total)));
}

// A session holds 64 open files at most, as a handset's memory allows: the next is refused until
// one closes.
TEST_F(Rapi, HandlesBeyondTheLimitAreRefusedUntilOneCloses) {
    std::vector<HANDLE> handles;
    for (int i = 0; i < 64; ++i) {
        const std::u16string path = u"\\IPSM\\h" + QString::number(i).toStdU16String();
        handles.push_back(openForWrite(path.c_str()));
        ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE) << i;
    }
    EXPECT_EQ(openForWrite(u"\\IPSM\\one-more"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_TOO_MANY_OPEN_FILES));
    EXPECT_FALSE(QFileInfo::exists(phone.phoneFile("IPSM/one-more"))) << "nothing made for a refused open";
    EXPECT_TRUE(CeCloseHandle(handles.back()));
    handles.pop_back();
    HANDLE again = openForWrite(u"\\IPSM\\one-more");
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    handles.push_back(again);
    for (HANDLE h : handles)
        EXPECT_TRUE(CeCloseHandle(h));
}

TEST_F(Rapi, BadAndClosedHandlesFail) {
    HANDLE h = openForWrite(u"\\IPSM\\a.gif");
    ASSERT_TRUE(CeCloseHandle(h));
    // Four kinds of bad handle: one already closed, the failure value of CeCreateFile, null, and a
    // number that was never given out. The casts give the list a single element type, without
    // which the loop would not compile. For the first, CeCloseHandle below is a second close,
    // which must fail like the rest.
    for (HANDLE bad :
         {h, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x1234)}) {
        // As on Windows, the count is set to 0 before the handle is looked at.
        DWORD count = 0xdeadbeef;
        EXPECT_FALSE(CeWriteFile(bad, "x", 1, &count, nullptr));
        EXPECT_EQ(CeGetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_EQ(count, 0u);
        char byte = 0;
        count = 0xdeadbeef;
        EXPECT_FALSE(CeReadFile(bad, &byte, 1, &count, nullptr));
        EXPECT_EQ(CeGetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_EQ(count, 0u);
        EXPECT_FALSE(CeCloseHandle(bad));
        EXPECT_EQ(CeGetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
}

TEST(RapiLink, CallsBeforeInitAndAfterUninitFail) {
    // The fixture is not used here, because it would have opened the link already. TestPhone alone
    // makes no phone folder; CeRapiInit does.
    TestPhone phone;
    EXPECT_EQ(CeCreateFile(u"\\IPSM\\a.gif", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_NOT_CONNECTED));
    EXPECT_FALSE(QFileInfo::exists(phone.phoneFolder())) << "no phone is made before the link opens";

    ASSERT_EQ(CeRapiInit(), S_OK);
    // The refused second call leaves the first link working, as the open that follows shows.
    EXPECT_EQ(CeRapiInit(), CERAPI_E_ALREADYINITIALIZED);
    HANDLE h = CeCreateFile(u"\\IPSM\\a.gif", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The handle is left open on purpose, since closing the link has to end it too. The calls
    // after this give ERROR_NOT_CONNECTED even for the old handle, so the state of the link counts
    // before the handle does.
    ASSERT_EQ(CeRapiUninit(), S_OK);
    DWORD count = 0;
    EXPECT_FALSE(CeWriteFile(h, "x", 1, &count, nullptr)) << "uninit closes the link and its handles";
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_NOT_CONNECTED));
    EXPECT_FALSE(CeDeleteFile(u"\\IPSM\\a.gif"));
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_NOT_CONNECTED));
    EXPECT_FALSE(CeMoveFile(u"\\IPSM\\a.gif", u"\\IPSM\\b.gif"));
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_NOT_CONNECTED));
    // The file is still there, so the refused delete and move did not reach the phone. A link that
    // is already closed cannot be closed again, hence E_FAIL from the last call.
    EXPECT_TRUE(QFileInfo::exists(phone.phoneFile("IPSM/a.gif")));
    EXPECT_EQ(CeRapiUninit(), E_FAIL);
}

// A program may end with a phone file still open (a window closed during a send): the link, which
// the end of the program closes, closes the file without a fault.
TEST(RapiLink, AProgramThatEndsWithAPhoneFileOpenEndsCleanly) {
    if (onTheWire())
        GTEST_SKIP() << "the phone's folder is in this process only when it is not on the wire";
    TestPhone phone;
    EXPECT_EXIT(
        {
            if (CeRapiInit() != S_OK || CeCreateFile(u"\\IPSM\\a.gif", GENERIC_WRITE, 0, nullptr,
                                                     CREATE_ALWAYS, 0, nullptr) == INVALID_HANDLE_VALUE)
                std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A phone that cannot be opened: CeRapiInit gives the reason as HRESULT_FROM_WIN32 of a Win32
// code, names the folder on standard error, and the link stays closed.
struct InitFailureCase {
    const char *key;
    const char *blocker; // a file made at this path below the test's folder
    const char *phone;   // the phone folder, below the test's folder
    DWORD reason;
};

// The obstacle sits at three depths: in place of the phone folder, in place of a folder above it,
// and in place of the files folder inside it. The code is the same for all three.
const InitFailureCase kInitFailures[] = {
    {"phone_folder_is_a_file", "blocker", "blocker", ERROR_DIRECTORY},
    {"a_folder_on_its_way_is_a_file", "blocker", "blocker/phone", ERROR_DIRECTORY},
    {"its_files_folder_is_a_file", "phone/files", "phone", ERROR_DIRECTORY},
};

class RapiInitFailure : public ::testing::TestWithParam<InitFailureCase> {};

TEST_P(RapiInitFailure, SaysWhyAsAWin32Code) {
    if (onTheWire())
        GTEST_SKIP() << "a phone on the wire has its folders before a PC connects";
    const InitFailureCase &c = GetParam();
    TestPhone phone;
    TestPhone::writeAll(phone.root() + "/" + c.blocker, "a file where a folder should be");
    qputenv("LUMENVEIL_PHONE", (phone.root() + "/" + c.phone).toUtf8());
    StderrCapture capture;
    const HRESULT result = CeRapiInit();
    const std::string said = capture.finish();
    EXPECT_EQ(result, HRESULT_FROM_WIN32(c.reason));
    EXPECT_EQ(HRESULT_FACILITY(result), FACILITY_WIN32);
    EXPECT_EQ(DWORD(HRESULT_CODE(result)), c.reason);
    EXPECT_NE(said.find(c.phone), std::string::npos) << said;
    EXPECT_EQ(CeCreateFile(u"\\IPSM\\a.gif", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_NOT_CONNECTED));
    EXPECT_EQ(TestPhone::readAll(phone.root() + "/" + c.blocker),
              QByteArray("a file where a folder should be"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RapiInitFailure, ::testing::ValuesIn(kInitFailures), CaseKey());

// ---- A phone on a small file system of its own: full, or read-only.

// A new phone on a read-only file system, or where there is no room for its folders, cannot be
// made, and says so. (A tmpfs folder takes no room but an inode, so "no room" is no inode left.)
TEST(RapiSmallFileSystem, NewPhoneOnAReadOnlyDiskSaysWhy) {
    if (onTheWire())
        GTEST_SKIP() << "a phone on the wire has its folders before a PC connects";
    const QString disk = SmallFileSystem::folder();
    if (disk.isEmpty())
        return SmallFileSystem::runThisTestInOne();
    TestPhone phone;
    SmallFileSystem::makeReadOnly(disk);
    qputenv("LUMENVEIL_PHONE", (disk + "/phone").toUtf8());
    StderrCapture capture;
    EXPECT_EQ(CeRapiInit(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) << capture.finish();
}

TEST(RapiSmallFileSystem, NewPhoneWithoutRoomSaysWhy) {
    if (onTheWire())
        GTEST_SKIP() << "a phone on the wire has its folders before a PC connects";
    const QString disk = SmallFileSystem::folder();
    if (disk.isEmpty())
        return SmallFileSystem::runThisTestInOne(QStringLiteral("size=256k,nr_inodes=3"));
    TestPhone phone;
    qputenv("LUMENVEIL_PHONE", (disk + "/phone").toUtf8());
    StderrCapture capture;
    EXPECT_EQ(CeRapiInit(), HRESULT_FROM_WIN32(ERROR_DISK_FULL)) << capture.finish();
    EXPECT_EQ(QDir(disk + "/phone").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList())
        << "no half phone is left";
}

// A phone whose storage is full opens; a send that does not fit fails with ERROR_DISK_FULL and
// says how far it got, and the files that were there are whole.
TEST(RapiSmallFileSystem, FullPhoneGivesDiskFull) {
    const QString disk = SmallFileSystem::folder();
    if (disk.isEmpty())
        return SmallFileSystem::runThisTestInOne();
    TestPhone phone;
    qputenv("LUMENVEIL_PHONE", (disk + "/phone").toUtf8());
    ASSERT_EQ(CeRapiInit(), S_OK);
    const QString kept = disk + "/phone/files/IPSM/Startup1.gif";
    // Written directly to disk while there is still room, to be compared after the disk has filled
    // up.
    TestPhone::writeAll(kept, "kept");
    const QByteArray bytes = TestPhone::pattern(512 * 1024);
    HANDLE h = CeCreateFile(u"\\IPSM\\Big.gif", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << CeGetLastError();
    DWORD written = 0xdeadbeef;
    // The call fails and still reports a count: what fitted has been written. After a failure the
    // count must therefore not be taken for 0, and the file holds exactly that many bytes from the
    // start of the data.
    EXPECT_FALSE(CeWriteFile(h, bytes.constData(), DWORD(bytes.size()), &written, nullptr));
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, DWORD(bytes.size()));
    EXPECT_EQ(TestPhone::readAll(disk + "/phone/files/IPSM/Big.gif"), bytes.left(written));
    EXPECT_TRUE(CeCloseHandle(h));
    // Deleting has to work on a full disk, as it is the way to get room back.
    EXPECT_TRUE(CeDeleteFile(u"\\IPSM\\Big.gif"));
    EXPECT_EQ(TestPhone::readAll(kept), QByteArray("kept"));
    CeRapiUninit();
}

// A phone whose storage is read-only opens, and reads; every write fails with ERROR_ACCESS_DENIED
// and changes nothing.
TEST(RapiSmallFileSystem, ReadOnlyPhoneReadsAndRefusesWrites) {
    const QString disk = SmallFileSystem::folder();
    if (disk.isEmpty())
        return SmallFileSystem::runThisTestInOne();
    TestPhone phone;
    qputenv("LUMENVEIL_PHONE", (disk + "/phone").toUtf8());
    // This first opening is there to create the phone's folders while the disk can still be
    // written. The file is added next, then the disk is made read-only, and only the second
    // opening is the one under test.
    ASSERT_EQ(CeRapiInit(), S_OK);
    ASSERT_EQ(CeRapiUninit(), S_OK);
    TestPhone::writeAll(disk + "/phone/files/IPSM/Startup1.gif", "kept");
    SmallFileSystem::makeReadOnly(disk);
    ASSERT_EQ(CeRapiInit(), S_OK);
    HANDLE in = CeCreateFile(u"\\IPSM\\Startup1.gif", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE) << CeGetLastError();
    char buffer[16];
    DWORD got = 0;
    EXPECT_TRUE(CeReadFile(in, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(QByteArray(buffer, int(got)), QByteArray("kept"));
    EXPECT_TRUE(CeCloseHandle(in));
    for (DWORD disposition : {CREATE_ALWAYS, CREATE_NEW, OPEN_EXISTING, TRUNCATE_EXISTING}) {
        EXPECT_EQ(CeCreateFile(u"\\IPSM\\Startup1.gif", GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        // CREATE_NEW fails because the name is taken, which is found out before any writing is
        // tried. The other three dispositions accept an existing file and so run into the
        // read-only disk.
        EXPECT_EQ(CeGetLastError(),
                  DWORD(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED))
            << disposition;
    }
    EXPECT_FALSE(CeDeleteFile(u"\\IPSM\\Startup1.gif"));
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(CeMoveFile(u"\\IPSM\\Startup1.gif", u"\\IPSM\\Other.gif"));
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(TestPhone::readAll(disk + "/phone/files/IPSM/Startup1.gif"), QByteArray("kept"));
    CeRapiUninit();
}

TEST_F(Rapi, FaultHookBreaksTheLinkAfterNBytes) {
    const QByteArray bytes = TestPhone::pattern(10000);
    qputenv("LUMENVEIL_RAPI_FAULT", "write:4096");
    HANDLE h = openForWrite(u"\\IPSM\\Startup1.gif");
    DWORD written = 0;
    EXPECT_FALSE(CeWriteFile(h, bytes.constData(), DWORD(bytes.size()), &written, nullptr));
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_WRITE_FAULT));
    EXPECT_EQ(written, 4096u);
    CeCloseHandle(h);
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Startup1.gif")), bytes.left(4096));

    // A write that moves nothing and says no error is a full disk, not a success.
    qputenv("LUMENVEIL_RAPI_FAULT", "full:4096");
    h = openForWrite(u"\\IPSM\\Startup1.gif");
    written = 0;
    EXPECT_FALSE(CeWriteFile(h, bytes.constData(), DWORD(bytes.size()), &written, nullptr));
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(written, 4096u);
    CeCloseHandle(h);

    qputenv("LUMENVEIL_RAPI_FAULT", "read:100");
    h = openForRead(u"\\IPSM\\Startup1.gif");
    char buffer[4096];
    DWORD got = 0;
    EXPECT_FALSE(CeReadFile(h, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(CeGetLastError(), DWORD(ERROR_READ_FAULT));
    EXPECT_EQ(got, 100u);
    CeCloseHandle(h);
    qunsetenv("LUMENVEIL_RAPI_FAULT");
}

} // namespace
