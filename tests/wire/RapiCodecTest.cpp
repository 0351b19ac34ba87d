// The RAPI codec against docs/protocol.md: every request's bytes written out here by hand from its
// layout (not by the codec), read back as the phone reads them, and the PC's reply reader on good
// replies and on replies that lie.
#include "RapiCodec.h"

#include "CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <memory>
#include <sstream>

namespace {

using namespace RapiWire;

// Bytes as docs/protocol.md prints them: "14 00 00 00 ...".
std::string hex(const char *text) {
    std::string bytes;
    std::istringstream in(text);
    unsigned value = 0;
    while (in >> std::hex >> value)
        bytes.push_back(char(value));
    return bytes;
}

// Little-endian words and UTF-16LE texts, written out one byte at a time.
struct Hand {
    std::string bytes;
    Hand &w(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(char((value >> shift) & 0xff));
        return *this;
    }
    Hand &h(uint16_t value) {
        bytes += {char(value & 0xff), char(value >> 8)};
        return *this;
    }
    // The characters and their NUL.
    Hand &z(std::u16string_view text) {
        for (char16_t c : text)
            bytes += {char(c & 0xff), char(c >> 8)};
        bytes += {'\0', '\0'};
        return *this;
    }
    Hand &raw(std::string_view more) {
        bytes += more;
        return *this;
    }
    operator std::string() const { return bytes; }
};

std::string printable(const std::string &bytes) {
    std::ostringstream out;
    for (unsigned char b : bytes)
        out << std::hex << std::setw(2) << std::setfill('0') << unsigned(b) << ' ';
    return out.str();
}

// A packet as it travels: the length word, then the body.
std::string packet(const std::string &body) {
    return Hand().w(uint32_t(body.size())).raw(body);
}

// A copy of `bytes` in an allocation of exactly their size, so that a read one byte past their end
// shows under the address sanitizer (a string's spare capacity would hide it).
struct ExactBytes {
    explicit ExactBytes(std::string_view bytes) : m_bytes(new char[bytes.size()]), m_size(bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), m_bytes.get());
    }
    std::string_view view() const { return {m_bytes.get(), m_size}; }

private:
    std::unique_ptr<char[]> m_bytes;
    size_t m_size;
};

Field outOf(uint32_t size) {
    return outSize(size);
}

struct RequestCase {
    const char *key;
    Call call;
    Fields fields;
    std::string packet; // as a PC sends it, length word first
};

const uint32_t kKey = 0x2468;
const uint32_t kHandle = 0x104;

const RequestCase kRequests[] = {
    // docs/protocol.md's examples, byte for byte.
    {"find_all_files_of_the_root",
     Call::FindAllFiles,
     {text(u"\\"), u32(0x20E9)},
     hex("14 00 00 00 09 00 00 00 01 00 00 00 02 00 00 00 5c 00 00 00 e9 20 00 00")},
    {"folder_path_personal",
     Call::GetSpecialFolderPath,
     {u32(5), u32(0x208)},
     hex("0c 00 00 00 44 00 00 00 05 00 00 00 08 02 00 00")},
    {"delete_file_by_optional_string",
     Call::DeleteFile,
     {text(u"\\nothing.txt")},
     hex("2a 00 00 00 1c 00 00 00 01 00 00 00 1a 00 00 00 01 00 00 00 5c 00 6e 00 6f 00 74 00 68 00 69 00 "
         "6e 00 67 00 2e 00 74 00 78 00 74 00 00 00")},
    // The tables' layouts.
    {"create_file",
     Call::CreateFile,
     {u32(0x40000000), u32(0), u32(2), u32(0x80), u32(0), text(u"\\IPSM\\a.gif")},
     packet(Hand().w(0x05).w(0x40000000).w(0).w(2).w(0x80).w(0).w(1).w(12).z(u"\\IPSM\\a.gif"))},
    {"read_file",
     Call::ReadFile,
     {u32(kHandle), outOf(65536), u32(0)},
     packet(Hand().w(0x06).w(kHandle).w(1).w(65536).w(0).w(0))},
    {"write_file_without_has_value",
     Call::WriteFile,
     {u32(kHandle), blob("xyz"), u32(0)},
     packet(Hand().w(0x07).w(kHandle).w(1).w(3).raw("xyz").w(0))},
    {"close_handle", Call::CloseHandle, {u32(kHandle)}, packet(Hand().w(0x08).w(kHandle))},
    {"set_file_pointer",
     Call::SetFilePointer,
     {u32(kHandle), u32(0xFFFFFFF6u), u32(0), u32(2)},
     packet(Hand().w(0x15).w(kHandle).w(0xFFFFFFF6u).w(0).w(2))},
    {"set_end_of_file", Call::SetEndOfFile, {u32(kHandle)}, packet(Hand().w(0x16).w(kHandle))},
    {"get_file_size",
     Call::GetFileSize,
     {u32(kHandle), outOf(4)},
     packet(Hand().w(0x1d).w(kHandle).w(1).w(4).w(0))},
    {"move_file",
     Call::MoveFile,
     {text(u"\\a"), text(u"\\b")},
     packet(Hand().w(0x1a).w(1).w(6).w(1).z(u"\\a").w(1).w(6).w(1).z(u"\\b"))},
    {"copy_file",
     Call::CopyFile,
     {text(u"\\a"), text(u"\\b"), u32(1)},
     packet(Hand().w(0x1b).w(1).w(6).w(1).z(u"\\a").w(1).w(6).w(1).z(u"\\b").w(1))},
    {"create_directory_without_security",
     Call::CreateDirectory,
     {text(u"\\IPSM\\New")},
     packet(Hand().w(0x17).w(1).w(20).w(1).z(u"\\IPSM\\New").w(0))},
    {"remove_directory",
     Call::RemoveDirectory,
     {text(u"\\d")},
     packet(Hand().w(0x18).w(1).w(6).w(1).z(u"\\d"))},
    {"get_file_attributes",
     Call::GetFileAttributes,
     {text(u"\\IPSM")},
     packet(Hand().w(0x03).w(1).w(6).z(u"\\IPSM"))},
    {"set_file_attributes",
     Call::SetFileAttributes,
     {u32(1), text(u"\\a")},
     packet(Hand().w(0x04).w(1).w(1).w(3).z(u"\\a"))},
    {"find_first_file", Call::FindFirstFile, {text(u"\\*.*")}, packet(Hand().w(0x00).w(1).w(5).z(u"\\*.*"))},
    {"find_next_file", Call::FindNextFile, {u32(kHandle)}, packet(Hand().w(0x01).w(kHandle))},
    {"find_close", Call::FindClose, {u32(kHandle)}, packet(Hand().w(0x02).w(kHandle))},
    {"get_version", Call::GetVersionEx, {}, hex("04 00 00 00 3b 00 00 00")},
    {"get_store_information", Call::GetStoreInformation, {outOf(8)}, packet(Hand().w(0x29).w(1).w(8).w(0))},
    {"get_system_info", Call::GetSystemInfo, {outOf(36)}, packet(Hand().w(0x2f).w(1).w(36).w(0))},
    {"get_power_status",
     Call::GetSystemPowerStatusEx,
     {outOf(24), u32(1)},
     packet(Hand().w(0x41).w(1).w(24).w(0).w(1))},
    {"get_memory_division",
     Call::GetSystemMemoryDivision,
     {outOf(4), outOf(4), outOf(4)},
     packet(Hand().w(0x28).w(1).w(4).w(0).w(1).w(4).w(0).w(1).w(4).w(0))},
    {"check_password",
     Call::CheckPassword,
     {text(u"1234")},
     packet(Hand().w(0x34).w(1).w(10).w(1).z(u"1234"))},
    {"reg_open_key",
     Call::RegOpenKeyEx,
     {u32(0x80000002u), text(u"Software")},
     packet(Hand().w(0x1e).w(0x80000002u).w(1).w(9).z(u"Software"))},
    {"reg_create_key_without_class",
     Call::RegCreateKeyEx,
     {u32(0x80000002u), text(u"A"), null()},
     packet(Hand().w(0x20).w(0x80000002u).w(1).w(2).z(u"A").w(0))},
    {"reg_close_key", Call::RegCloseKey, {u32(kKey)}, packet(Hand().w(0x21).w(kKey))},
    {"reg_delete_key",
     Call::RegDeleteKey,
     {u32(kKey), text(u"A")},
     packet(Hand().w(0x22).w(kKey).w(1).w(4).w(1).z(u"A"))},
    {"reg_delete_value",
     Call::RegDeleteValue,
     {u32(kKey), text(u"V")},
     packet(Hand().w(0x24).w(kKey).w(1).w(4).w(1).z(u"V"))},
    // reserved NULL, type and data as output buffers, the data size sent in and out.
    {"reg_query_value",
     Call::RegQueryValueEx,
     {u32(kKey), text(u"MSBitmap"), null(), outOf(4), outOf(520), blob(Hand().w(520).bytes)},
     packet(Hand()
                .w(0x26)
                .w(kKey)
                .w(1)
                .w(18)
                .w(1)
                .z(u"MSBitmap")
                .w(0)
                .w(1)
                .w(4)
                .w(0)
                .w(1)
                .w(520)
                .w(0)
                .w(1)
                .w(4)
                .w(1)
                .w(520))},
    {"reg_set_dword_value",
     Call::RegSetValueEx,
     {u32(kKey), text(u"N"), u32(4), blob(Hand().w(7).bytes), u32(4)},
     packet(Hand().w(0x27).w(kKey).w(1).w(4).w(1).z(u"N").w(4).w(1).w(4).w(1).w(7).w(4))},
    {"reg_enum_key",
     Call::RegEnumKeyEx,
     {u32(kKey), u32(0), outOf(520), blob(Hand().w(260).bytes), null(), null(), null(), null()},
     packet(Hand().w(0x1f).w(kKey).w(0).w(1).w(520).w(0).w(1).w(4).w(1).w(260).w(0).w(0).w(0).w(0))},
    {"reg_enum_value",
     Call::RegEnumValue,
     {u32(kKey), u32(1), outOf(520), blob(Hand().w(260).bytes), null(), outOf(4), outOf(64),
      blob(Hand().w(64).bytes)},
     packet(Hand()
                .w(0x23)
                .w(kKey)
                .w(1)
                .w(1)
                .w(520)
                .w(0)
                .w(1)
                .w(4)
                .w(1)
                .w(260)
                .w(0)
                .w(1)
                .w(4)
                .w(0)
                .w(1)
                .w(64)
                .w(0)
                .w(1)
                .w(4)
                .w(1)
                .w(64))},
    // The calls PC tools send besides, as docs/protocol.md lays them out.
    {"reg_query_info_key",
     Call::RegQueryInfoKey,
     {u32(kKey), outOf(32), blob(Hand().w(16).bytes), outOf(4), outOf(4), outOf(4), outOf(4), outOf(4),
      outOf(4), outOf(4), outOf(4), outOf(8)},
     packet(Hand()
                .w(0x25)
                .w(kKey)
                .w(1)
                .w(32)
                .w(0)
                .w(1)
                .w(4)
                .w(1)
                .w(16)
                .w(1)
                .w(4)
                .w(0)
                .w(1)
                .w(4)
                .w(0)
                .w(1)
                .w(4)
                .w(0)
                .w(1)
                .w(4)
                .w(0)
                .w(1)
                .w(4)
                .w(0)
                .w(1)
                .w(4)
                .w(0)
                .w(1)
                .w(4)
                .w(0)
                .w(1)
                .w(4)
                .w(0)
                .w(1)
                .w(8)
                .w(0))},
    {"create_process_of_wceload",
     Call::CreateProcess,
     {text(u"wceload.exe"), text(u"\"\\x.cab\""), u32(0), u32(0), u32(0), u32(0), u32(0), u32(0), u32(0),
      outOf(16)},
     packet(Hand()
                .w(0x19)
                .w(1)
                .w(24)
                .w(1)
                .z(u"wceload.exe")
                .w(1)
                .w(18)
                .w(1)
                .z(u"\"\\x.cab\"")
                .w(0)
                .w(0)
                .w(0)
                .w(0)
                .w(0)
                .w(0)
                .w(0)
                .w(1)
                .w(16)
                .w(0))},
    {"shortcut",
     Call::SHCreateShortcut,
     {text(u"\\a.lnk"), text(u"\\b.exe")},
     packet(Hand().w(0x30).w(1).w(14).w(1).z(u"\\a.lnk").w(1).w(14).w(1).z(u"\\b.exe"))},
    {"sync_time_to_pc",
     Call::SyncTimeToPc,
     {u32(0x89abcdef), u32(0x01d5), u32(0), u32(10000)},
     packet(Hand().w(0x37).w(0x89abcdef).w(0x01d5).w(0).w(10000))},
    {"kill_all_apps", Call::KillAllApps, {}, packet(Hand().w(0x49))},
    {"process_config",
     Call::ProcessConfig,
     {text(u"<a/>"), u32(1)},
     packet(Hand().w(0x56).w(1).w(10).w(1).z(u"<a/>").w(1))},
    {"find_all_databases_with_u16_flags",
     Call::FindAllDatabases,
     {u32(0), u32(1)},
     packet(Hand().w(0x2c).w(0).h(1))},
    {"find_first_database", Call::FindFirstDatabase, {u32(0)}, packet(Hand().w(0x0a).w(0))},
    {"find_next_database", Call::FindNextDatabase, {u32(kHandle)}, packet(Hand().w(0x0b).w(kHandle))},
    {"open_database_by_object_id_has_no_name",
     Call::OpenDatabase,
     {u32(0x1234), u32(0), u32(0), null()},
     packet(Hand().w(0x0e).w(0x1234).w(0).w(0))},
    {"open_database_by_name",
     Call::OpenDatabase,
     {u32(0), u32(0), u32(0), text(u"db")},
     packet(Hand().w(0x0e).w(0).w(0).w(0).w(1).w(3).z(u"db"))},
};

class RapiRequestBytes : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RapiRequestBytes, PcWritesTheDocumentedBytesAndThePhoneReadsThem) {
    const RequestCase &c = GetParam();
    const std::string body = writeRequest(layoutOf(c.call), c.fields);
    EXPECT_EQ(printable(packet(body)), printable(c.packet));

    const Request read = readRequest(std::string_view(c.packet).substr(4));
    ASSERT_EQ(read.status, Request::Status::Ok);
    EXPECT_EQ(read.id, uint32_t(c.call));
    EXPECT_EQ(printable(packet(writeRequest(*read.call, read.fields))), printable(c.packet))
        << "what the phone read is what was sent";
}

INSTANTIATE_TEST_SUITE_P(Calls, RapiRequestBytes, ::testing::ValuesIn(kRequests), CaseKey());

// A request cut anywhere is broken: every field is read whole or not at all, a word with three
// bytes left as much as a string or a buffer short of its count.
TEST(RapiRequestPrefixes, EveryPrefixOfAGoodRequestIsRefused) {
    for (const RequestCase &c : kRequests) {
        const std::string body = c.packet.substr(4);
        for (size_t size = 0; size < body.size(); ++size)
            EXPECT_EQ(readRequest(ExactBytes(std::string_view(body).substr(0, size)).view()).status,
                      Request::Status::Broken)
                << c.key << " cut to " << size << " of " << body.size() << " bytes";
    }
}

TEST(RapiRequestTable, EveryCallOfTheCodecHasItsBytesAbove) {
    for (const CallLayout &call : allCalls()) {
        const bool tested = std::any_of(std::begin(kRequests), std::end(kRequests),
                                        [&](const RequestCase &c) { return c.call == call.call; });
        EXPECT_TRUE(tested) << call.name;
    }
}

// Both ends read and write a field by its name in the call's row, so no side of a row names two
// fields alike.
TEST(RapiFieldNames, EachSideOfEveryCallNamesItsFieldsOnce) {
    for (const CallLayout &call : allCalls()) {
        for (const std::vector<FieldLayout> *side : {&call.request, &call.reply}) {
            for (size_t i = 0; i < side->size(); ++i) {
                if ((*side)[i].kind != Kind::IfSuccess) {
                    EXPECT_EQ(fieldIndex(*side, (*side)[i].name), i) << call.name << ": " << (*side)[i].name;
                }
            }
        }
    }
}

// A request made by name: the fields left out travel as nothing (a pointer as NULL, a word as 0),
// in their places.
TEST(RapiFieldNames, ARequestMadeByNameHasTheDocumentedBytes) {
    const CallLayout &query = layoutOf(Call::RegQueryValueEx);
    const Fields byName = named(query.request, {{"data size", blob(Hand().w(8).bytes)},
                                                {"key", u32(kKey)},
                                                {"value name", text(u"V")},
                                                {"data", outOf(8)}});
    EXPECT_EQ(
        printable(writeRequest(query, byName)),
        printable(
            Hand().w(0x26).w(kKey).w(1).w(4).w(1).z(u"V").w(0).w(0).w(1).w(8).w(0).w(1).w(4).w(1).w(8)));
    const CallLayout &write = layoutOf(Call::WriteFile);
    EXPECT_EQ(printable(writeRequest(write,
                                     named(write.request, {{"handle", u32(kHandle)}, {"data", blob("ab")}}))),
              printable(Hand().w(0x07).w(kHandle).w(1).w(2).raw("ab").w(0)));
}

TEST(RapiFieldNames, AReplyIsReadByItsFieldsNames) {
    const CallLayout &open = layoutOf(Call::RegOpenKeyEx);
    const Fields request = named(open.request, {{"key", u32(0x80000002u)}, {"subkey", text(u"Software")}});
    const Reply reply = readReply(open, request, Hand().w(0).w(0).w(0).w(kKey).bytes);
    ASSERT_EQ(reply.status, ReplyStatus::Ok);
    EXPECT_EQ(reply["result"].number, 0u);
    EXPECT_EQ(reply["new key"].number, kKey);
}

// Requests that a phone must refuse (Broken: the connection closes) or does not know.
struct BadRequestCase {
    const char *key;
    std::string body;
    Request::Status status;
};

const BadRequestCase kBadRequests[] = {
    {"empty", "", Request::Status::Broken},
    {"unknown_call", Hand().w(0x3c), Request::Status::Unknown},
    {"string_without_its_zero", Hand().w(0x03).w(1).w(2).raw(std::string("\\\0a\0", 4)),
     Request::Status::Broken},
    {"string_longer_than_the_packet", Hand().w(0x03).w(1).w(0x7fffffff).z(u"\\"), Request::Status::Broken},
    {"empty_string_count", Hand().w(0x03).w(1).w(0), Request::Status::Broken},
    {"optional_string_of_odd_bytes", Hand().w(0x1c).w(1).w(3).w(1).z(u"a"), Request::Status::Broken},
    {"data_beyond_the_packet", Hand().w(0x07).w(kHandle).w(1).w(1000).raw("xyz"), Request::Status::Broken},
    {"present_flag_of_two", Hand().w(0x1c).w(2), Request::Status::Broken},
    {"cut_after_the_handle", Hand().w(0x06).w(kHandle), Request::Status::Broken},
};

class RapiBadRequest : public ::testing::TestWithParam<BadRequestCase> {};

TEST_P(RapiBadRequest, IsRefusedWithoutReadingPastTheBody) {
    const BadRequestCase &c = GetParam();
    EXPECT_EQ(readRequest(ExactBytes(c.body).view()).status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, RapiBadRequest, ::testing::ValuesIn(kBadRequests), CaseKey());

// The PC's reader on replies, good and lying: `body` is the reply after its length word.
struct ReplyCase {
    const char *key;
    Call call;
    Fields request;
    std::string body;
    ReplyStatus status;
};

std::string folderPathReply() {
    // docs/protocol.md's reply to CeGetSpecialFolderPath, after its length word.
    return hex(
        "00 00 00 00 00 00 00 00 0d 00 00 00 5c 00 4d 00 79 00 20 00 44 00 6f 00 63 00 75 00 6d 00 65 00 "
        "6e 00 74 00 73 00");
}

// One CeFindAllFiles entry for flags 0xE9: name length, attributes, last write time, size low,
// OID, then the name; `count` counts the name's characters with or without its NUL.
std::string foundEntry(uint32_t count) {
    Hand entry;
    entry.w(count).w(0x20).w(0x11111111).w(0x01d00000).w(1234).w(77);
    entry.bytes += count == 6 ? Hand().z(u"a.gif").bytes : Hand().z(u"a.gif").bytes.substr(0, 10);
    return entry;
}

const Fields kRead16 = {u32(kHandle), outOf(16), u32(0)};
const Fields kFindAll = {text(u"\\*.*"), u32(0xE9)};
const Fields kFolderPath = {u32(5), u32(0x208)};
const Fields kQuery8 = {u32(kKey), text(u"V"), null(), outOf(4), outOf(8), blob(Hand().w(8).bytes)};

// A REG_DWORD of 7: the status, the last error, the LONG, then the type, the data and its size.
const std::string kRegistryValue =
    Hand().w(0).w(0).w(0).w(1).w(4).w(1).w(4).w(1).w(4).w(1).w(7).w(1).w(4).w(1).w(4);

const Fields kInfo = {u32(kKey), outOf(32), blob(Hand().w(16).bytes),
                      null(),    outOf(4),  outOf(4),
                      outOf(4),  outOf(4),  outOf(4),
                      outOf(4),  outOf(4),  outOf(8)};
// Class "", its 0 chars, 2 subkeys of 13 characters at most, no class, 3 values, names of 12,
// data of 30 bytes, no security descriptor, time 0.
const std::string kInfoReply = Hand()
                                   .w(0)
                                   .w(0)
                                   .w(0)
                                   .w(1)
                                   .w(2)
                                   .w(1)
                                   .raw(std::string(2, '\0'))
                                   .w(1)
                                   .w(4)
                                   .w(1)
                                   .w(0)
                                   .w(1)
                                   .w(4)
                                   .w(1)
                                   .w(2)
                                   .w(1)
                                   .w(4)
                                   .w(1)
                                   .w(13)
                                   .w(1)
                                   .w(4)
                                   .w(1)
                                   .w(0)
                                   .w(1)
                                   .w(4)
                                   .w(1)
                                   .w(3)
                                   .w(1)
                                   .w(4)
                                   .w(1)
                                   .w(12)
                                   .w(1)
                                   .w(4)
                                   .w(1)
                                   .w(30)
                                   .w(1)
                                   .w(4)
                                   .w(1)
                                   .w(0)
                                   .w(1)
                                   .w(8)
                                   .w(1)
                                   .w(0)
                                   .w(0);
const Fields kWceload = {text(u"wceload.exe"),
                         text(u"\\x.cab"),
                         u32(0),
                         u32(0),
                         u32(0),
                         u32(0),
                         u32(0),
                         u32(0),
                         u32(0),
                         outOf(16)};
const std::string kStarted = Hand().w(0).w(0).w(1).w(1).w(16).w(1).w(0x11).w(0x22).w(0x33).w(0x44);
const Fields kConfig = {text(u"<a/>"), u32(1)};

const ReplyCase kReplies[] = {
    {"folder_path", Call::GetSpecialFolderPath, kFolderPath, folderPathReply(), ReplyStatus::Ok},
    {"protocol_error_not_implemented",
     Call::CloseHandle,
     {u32(kHandle)},
     hex("01 00 00 00 01 40 00 80"),
     ReplyStatus::ProtocolError},
    {"protocol_error_of_zero_then_fields",
     Call::CloseHandle,
     {u32(kHandle)},
     Hand().w(1).w(0).w(0).w(1),
     ReplyStatus::Ok},
    {"first_word_other_than_one_read_as_zero",
     Call::CloseHandle,
     {u32(kHandle)},
     Hand().w(7).w(0).w(1),
     ReplyStatus::Ok},
    {"read_of_three_bytes", Call::ReadFile, kRead16, Hand().w(0).w(0).w(1).w(3).raw("abc"), ReplyStatus::Ok},
    {"found_name_counted_with_its_nul", Call::FindAllFiles, kFindAll, Hand().w(0).w(1).raw(foundEntry(6)),
     ReplyStatus::Ok},
    {"found_name_counted_without_its_nul", Call::FindAllFiles, kFindAll, Hand().w(0).w(1).raw(foundEntry(5)),
     ReplyStatus::Ok},
    {"registry_failure_has_no_outputs", Call::RegQueryValueEx, kQuery8, Hand().w(0).w(2).w(2),
     ReplyStatus::Ok},
    {"registry_value", Call::RegQueryValueEx, kQuery8, kRegistryValue, ReplyStatus::Ok},
    // Lies.
    {"empty", Call::CloseHandle, {u32(kHandle)}, "", ReplyStatus::Broken},
    {"cut_before_its_result", Call::CloseHandle, {u32(kHandle)}, Hand().w(0).w(0), ReplyStatus::Broken},
    {"protocol_error_without_its_hresult",
     Call::CloseHandle,
     {u32(kHandle)},
     Hand().w(1),
     ReplyStatus::Broken},
    {"read_more_than_asked", Call::ReadFile, kRead16, Hand().w(0).w(0).w(1).w(17).raw(std::string(17, 'x')),
     ReplyStatus::Broken},
    {"read_length_beyond_the_packet", Call::ReadFile, kRead16, Hand().w(0).w(0).w(1).w(10).raw("abc"),
     ReplyStatus::Broken},
    {"more_entries_than_the_packet_holds", Call::FindAllFiles, kFindAll,
     Hand().w(0).w(1000).raw(foundEntry(6)), ReplyStatus::Broken},
    {"name_longer_than_a_path", Call::FindAllFiles, kFindAll,
     Hand().w(0).w(1).w(5000).w(0x20).w(0).w(0).w(0).w(0).raw(std::string(10000, 'a')), ReplyStatus::Broken},
    {"huge_name_count", Call::FindAllFiles, kFindAll,
     Hand().w(0).w(1).w(0xFFFFFFFFu).w(0x20).w(0).w(0).w(0).w(0), ReplyStatus::Broken},
    {"folder_path_longer_than_the_buffer", Call::GetSpecialFolderPath, kFolderPath, Hand().w(0).w(0).w(0x208),
     ReplyStatus::Broken},
    {"folder_path_beyond_the_packet", Call::GetSpecialFolderPath, kFolderPath,
     Hand().w(0).w(0).w(100).z(u"\\"), ReplyStatus::Broken},
    {"value_larger_than_asked", Call::RegQueryValueEx, kQuery8,
     Hand().w(0).w(0).w(0).w(1).w(4).w(1).w(4).w(1).w(9).w(1).raw("123456789").w(1).w(4).w(1).w(9),
     ReplyStatus::Broken},
    {"optional_present_flag_of_two",
     Call::GetStoreInformation,
     {outOf(8)},
     Hand().w(0).w(0).w(1).w(2),
     ReplyStatus::Broken},
    {"version_larger_than_its_structure",
     Call::GetVersionEx,
     {},
     Hand().w(0).w(0).w(1).w(277).raw(std::string(277, 'v')),
     ReplyStatus::Broken},
    {"query_info_key", Call::RegQueryInfoKey, kInfo, kInfoReply, ReplyStatus::Ok},
    {"query_info_key_failure_has_no_outputs", Call::RegQueryInfoKey, kInfo, Hand().w(0).w(2).w(2),
     ReplyStatus::Ok},
    {"query_info_key_count_wider_than_a_word", Call::RegQueryInfoKey, kInfo,
     Hand().w(0).w(0).w(0).w(1).w(2).w(1).raw(std::string(2, '\0')).w(1).w(8).w(1).w(0).w(0),
     ReplyStatus::Broken},
    {"process_started", Call::CreateProcess, kWceload, kStarted, ReplyStatus::Ok},
    {"process_information_larger_than_asked", Call::CreateProcess, kWceload,
     Hand().w(0).w(0).w(1).w(1).w(20).w(1).raw(std::string(20, 'p')), ReplyStatus::Broken},
    {"config_answered_without_a_document", Call::ProcessConfig, kConfig, Hand().w(0).w(0x80004001u).w(0),
     ReplyStatus::Ok},
    {"config_answered_with_a_document", Call::ProcessConfig, kConfig,
     Hand().w(0).w(0).w(1).w(10).w(0).z(u"<a/>"), ReplyStatus::Ok},
    {"config_document_beyond_the_packet", Call::ProcessConfig, kConfig,
     Hand().w(0).w(0).w(1).w(100).w(0).z(u"<"), ReplyStatus::Broken},
    {"no_databases", Call::FindAllDatabases, {u32(0), u32(0)}, Hand().w(0).h(0), ReplyStatus::Ok},
    {"database_count_cut",
     Call::FindAllDatabases,
     {u32(0), u32(0)},
     Hand().w(0).raw("\x01"),
     ReplyStatus::Broken},
    {"time_set", Call::SyncTimeToPc, {u32(1), u32(2), u32(0), u32(10000)}, Hand().w(0).w(0), ReplyStatus::Ok},
};

class RapiReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(RapiReply, IsReadOrRefusedWithoutReadingPastTheBody) {
    const ReplyCase &c = GetParam();
    const Reply reply = readReply(layoutOf(c.call), c.request, ExactBytes(c.body).view());
    EXPECT_EQ(int(reply.status), int(c.status)) << printable(c.body);
}

INSTANTIATE_TEST_SUITE_P(Cases, RapiReply, ::testing::ValuesIn(kReplies), CaseKey());

// The same cut of every good reply above: a PC never takes part of a reply for the whole.
TEST(RapiReplyPrefixes, EveryPrefixOfAGoodReplyIsRefused) {
    for (const ReplyCase &c : kReplies) {
        if (c.status != ReplyStatus::Ok)
            continue;
        for (size_t size = 0; size < c.body.size(); ++size)
            EXPECT_EQ(int(readReply(layoutOf(c.call), c.request,
                                    ExactBytes(std::string_view(c.body).substr(0, size)).view())
                              .status),
                      int(ReplyStatus::Broken))
                << c.key << " cut to " << size << " of " << c.body.size() << " bytes";
    }
}

// A path fills a caller's buffer of 0x208 characters at most with its terminating zero: 0x207
// characters are taken, 0x208 leave no room for the zero.
TEST(RapiReplyFields, AFolderPathMustLeaveRoomForItsZero) {
    for (const uint32_t chars : {0x207u, 0x208u}) {
        Hand reply;
        reply.w(0).w(0).w(chars);
        reply.raw(std::string(2 * chars, 'a'));
        EXPECT_EQ(
            int(readReply(layoutOf(Call::GetSpecialFolderPath), kFolderPath, ExactBytes(reply.bytes).view())
                    .status),
            int(chars < 0x208 ? ReplyStatus::Ok : ReplyStatus::Broken))
            << chars << " characters";
    }
}

TEST(RapiReplyFields, TheMoreCallsRepliesGiveTheirValuesByName) {
    const Reply info = readReply(layoutOf(Call::RegQueryInfoKey), kInfo, kInfoReply);
    ASSERT_EQ(info.status, ReplyStatus::Ok);
    for (const auto &[name, value] : {std::pair{"subkeys", 2u},
                                      {"longest subkey name", 13u},
                                      {"values", 3u},
                                      {"longest value name", 12u},
                                      {"longest value data", 30u}})
        EXPECT_EQ(printable(info[name].bytes), printable(Hand().w(value))) << name;
    EXPECT_EQ(info["last write time"].bytes, std::string(8, '\0'));

    const Reply started = readReply(layoutOf(Call::CreateProcess), kWceload, kStarted);
    ASSERT_EQ(started.status, ReplyStatus::Ok);
    EXPECT_EQ(started["result"].number, 1u);
    EXPECT_EQ(printable(started["process information"].bytes),
              printable(Hand().w(0x11).w(0x22).w(0x33).w(0x44)));

    const Reply config =
        readReply(layoutOf(Call::ProcessConfig), kConfig, Hand().w(0).w(0).w(1).w(10).w(0).z(u"<a/>").bytes);
    ASSERT_EQ(config.status, ReplyStatus::Ok);
    EXPECT_EQ(config["reply"].bytes, Hand().z(u"<a/>").bytes);
    const Reply none =
        readReply(layoutOf(Call::ProcessConfig), kConfig, Hand().w(0).w(0x80004001u).w(0).bytes);
    EXPECT_EQ(none["HRESULT"].number, 0x80004001u);
    EXPECT_FALSE(none["reply"].present);
}

TEST(RapiReplyFields, GoodRepliesGiveTheirValues) {
    const Reply path = readReply(layoutOf(Call::GetSpecialFolderPath), kFolderPath, folderPathReply());
    ASSERT_EQ(path.status, ReplyStatus::Ok);
    EXPECT_EQ(path.fields[1].text, u"\\My Documents");

    const Reply error =
        readReply(layoutOf(Call::CloseHandle), {u32(kHandle)}, hex("01 00 00 00 01 40 00 80"));
    EXPECT_EQ(uint32_t(error.hresult), 0x80004001u);

    for (uint32_t count : {6u, 5u}) {
        const Reply found = readReply(layoutOf(Call::FindAllFiles), kFindAll,
                                      std::string(Hand().w(0).w(1).raw(foundEntry(count))));
        ASSERT_EQ(found.status, ReplyStatus::Ok) << count;
        ASSERT_EQ(found.fields[0].found.size(), 1u);
        const FindData &entry = found.fields[0].found[0];
        EXPECT_EQ(entry.name, u"a.gif") << "a name counted with or without its NUL: " << count;
        EXPECT_EQ(entry.attributes, 0x20u);
        EXPECT_EQ(entry.lastWriteTime, 0x01d0000011111111ull);
        EXPECT_EQ(entry.sizeLow, 1234u);
        EXPECT_EQ(entry.oid, 77u);
    }

    const Reply value = readReply(layoutOf(Call::RegQueryValueEx), kQuery8, kRegistryValue);
    ASSERT_EQ(value.status, ReplyStatus::Ok);
    EXPECT_EQ(printable(value.fields[3].bytes), printable(Hand().w(4)));
    EXPECT_EQ(printable(value.fields[4].bytes), printable(Hand().w(7)));
    EXPECT_EQ(printable(value.fields[5].bytes), printable(Hand().w(4)));

    const Reply read =
        readReply(layoutOf(Call::ReadFile), kRead16, std::string(Hand().w(0).w(0).w(1).w(3).raw("abc")));
    EXPECT_EQ(read.fields[2].bytes, "abc");
}

TEST(RapiPhoneReplies, ThePhonesBytesAreTheDocumentedOnes) {
    EXPECT_EQ(printable(packet(writeProtocolError(kENotImpl))),
              printable(hex("08 00 00 00 01 00 00 00 01 40 00 80")));
    // A listing's entry as the phone writes it, its name counted with its NUL.
    FindData entry{0x20, 0, 0, 0x01d0000011111111ull, 0, 1234, 77, u"a.gif"};
    EXPECT_EQ(printable(writeReply(layoutOf(Call::FindAllFiles), {entries({entry})}, kFindAll)),
              printable(Hand().w(0).w(1).raw(foundEntry(6))));
    // Registry outputs only when the result is 0.
    EXPECT_EQ(printable(writeReply(layoutOf(Call::RegOpenKeyEx), {u32(2), u32(2), Field(), u32(kKey)}, {})),
              printable(Hand().w(0).w(2).w(2)));
    EXPECT_EQ(printable(writeReply(layoutOf(Call::RegOpenKeyEx), {u32(0), u32(0), Field(), u32(kKey)}, {})),
              printable(Hand().w(0).w(0).w(0).w(kKey)));
}

TEST(RapiCeFindData, TravelsAs560BytesAndANameMustEnd) {
    const FindData entry{0x10, 1, 2, 3, 0, 0, 9, u"IPSM"};
    const std::string bytes = findDataBytes(entry);
    ASSERT_EQ(bytes.size(), 560u);
    EXPECT_EQ(printable(bytes.substr(0, 50)),
              printable(Hand().w(0x10).w(1).w(0).w(2).w(0).w(3).w(0).w(0).w(0).w(9).z(u"IPSM")));
    FindData back;
    ASSERT_TRUE(readFindData(bytes, &back));
    EXPECT_EQ(back, entry);
    std::string unterminated = bytes;
    for (size_t at = 40; at < 560; ++at)
        unterminated[at] = 'x';
    EXPECT_FALSE(readFindData(unterminated, &back));
    EXPECT_FALSE(readFindData(bytes.substr(0, 559), &back));
}

// A name of all 260 characters has no room for its zero: the phone sends its first 259 and the
// zero, as a CE_FIND_DATA and in a listing, and the next entry follows whole.
TEST(RapiListingNames, ANameOfTheWholeFieldGoesOutAs259CharactersAndItsZero) {
    const FindData whole{0x20, 1, 2, 3, 0, 5, 9, std::u16string(260, u'n')};
    const FindData next{0x10, 4, 5, 6, 0, 7, 8, u"next"};
    FindData back;
    ASSERT_TRUE(readFindData(findDataBytes(whole), &back));
    EXPECT_EQ(back.name, std::u16string(259, u'n'));

    const Fields request = {text(u"\\*.*"), u32(0xFF)};
    const std::string reply = writeReply(layoutOf(Call::FindAllFiles), {entries({whole, next})}, request);
    const Reply read = readReply(layoutOf(Call::FindAllFiles), request, ExactBytes(reply).view());
    ASSERT_EQ(read.status, ReplyStatus::Ok);
    ASSERT_EQ(read.fields[0].found.size(), 2u);
    EXPECT_EQ(read.fields[0].found[0].name, std::u16string(259, u'n'));
    EXPECT_EQ(read.fields[0].found[1], next);
}

TEST(RapiPasswordBlob, IsTheDocumentedOneAndReadsBack) {
    EXPECT_EQ(printable(passwordBlob(u"1234", 0x5a)), printable(hex("0a 00 6b 5a 68 5a 69 5a 6e 5a 5a 5a")));
    std::u16string password;
    ASSERT_TRUE(readPasswordBlob(hex("0a 00 6b 5a 68 5a 69 5a 6e 5a 5a 5a"), 0x5a, &password));
    EXPECT_EQ(password, u"1234");
    ASSERT_TRUE(readPasswordBlob(hex("08 00 6b 5a 68 5a 69 5a 6e 5a"), 0x5a, &password))
        << "without its zero";
    EXPECT_EQ(password, u"1234");
    for (const char *lie : {"0a 00 6b 5a", "03 00 6b 5a 5a", "06 00 6b 5a 5a 5a 68 5a", "00 00", ""})
        EXPECT_FALSE(readPasswordBlob(hex(lie), 0x5a, &password)) << lie;
}

} // namespace
