// The RAPI calls on TCP 990 ("RAPI 1" framing, every integer little-endian): one table that
// describes each call's request and reply fields, read and written by both ends with the bounded
// cursor of Cursor.h. The PC writes requests and reads replies; the phone reads requests and
// writes replies.
#pragma once

#include "Cursor.h"
#include "FindData.h"
#include "PacketSocket.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace RapiWire {

// The size of CE_FIND_DATA and CEOSVERSIONINFO as they travel.
constexpr uint32_t kFindDataSize = 560;
constexpr uint32_t kVersionInfoSize = 276;
// CeReadFile and CeWriteFile move at most this per call, so that a request or reply stays
// below the packet limit with room for its header words.
constexpr uint32_t kLargestChunk = kPacketLimit - 64;

constexpr int32_t kENotImpl = int32_t(0x80004001u);

enum class Call : uint32_t {
    FindFirstFile = 0x00,
    FindNextFile = 0x01,
    FindClose = 0x02,
    GetFileAttributes = 0x03,
    SetFileAttributes = 0x04,
    CreateFile = 0x05,
    ReadFile = 0x06,
    WriteFile = 0x07,
    CloseHandle = 0x08,
    FindAllFiles = 0x09,
    FindFirstDatabase = 0x0a,
    FindNextDatabase = 0x0b,
    OpenDatabase = 0x0e,
    SetFilePointer = 0x15,
    SetEndOfFile = 0x16,
    CreateDirectory = 0x17,
    RemoveDirectory = 0x18,
    CreateProcess = 0x19,
    MoveFile = 0x1a,
    CopyFile = 0x1b,
    DeleteFile = 0x1c,
    GetFileSize = 0x1d,
    RegOpenKeyEx = 0x1e,
    RegEnumKeyEx = 0x1f,
    RegCreateKeyEx = 0x20,
    RegCloseKey = 0x21,
    RegDeleteKey = 0x22,
    RegEnumValue = 0x23,
    RegDeleteValue = 0x24,
    RegQueryInfoKey = 0x25,
    RegQueryValueEx = 0x26,
    RegSetValueEx = 0x27,
    GetSystemMemoryDivision = 0x28,
    GetStoreInformation = 0x29,
    FindAllDatabases = 0x2c,
    GetSystemInfo = 0x2f,
    SHCreateShortcut = 0x30,
    CheckPassword = 0x34,
    SyncTimeToPc = 0x37,
    GetVersionEx = 0x3b,
    GetSystemPowerStatusEx = 0x41,
    GetSpecialFolderPath = 0x44,
    KillAllApps = 0x49,
    ProcessConfig = 0x56,
};

// How one field travels.
enum class Kind : uint8_t {
    U32,          // u32
    U16,          // u16
    Zero,         // u32 0 sent (no OVERLAPPED, no security attributes); any word read
    Str,          // u32 1, u32 chars with the NUL, UTF-16LE text and NUL; NULL is u32 0
    OStr,         // u32 1, u32 bytes, u32 1, UTF-16LE text and NUL; NULL is u32 0
    OIn,          // u32 1, u32 n, n bytes; NULL is u32 0
    OOut,         // u32 1, u32 n, u32 0: the size of an output buffer; NULL is u32 0
    OInOut,       // u32 1, u32 n, u32 1, n bytes; NULL is u32 0
    StrIfZero,    // request: a Str that travels only when the U32 field `from` is 0
    Counted,      // reply: u32 n, then n bytes
    CountedChars, // reply: u32 n, then n UTF-16 characters
    Optional,     // reply: u32 present; if 1: u32 size, u32 has_value; if 1: size bytes
    Document,     // reply: u32 present; if 1: u32 size, a word not read, size bytes
    IfSuccess,    // reply: the fields after it travel only when the U32 before it is 0
    FindEntries,  // reply: u32 count, then that many entries laid out by the request's flags
};

struct FieldLayout {
    Kind kind;
    const char *name;
    // Reply fields of bytes: the request field whose size bounds them (-1: `maxBytes` alone);
    // StrIfZero: the field that must be 0.
    int from = -1;
    uint32_t maxBytes = kPacketLimit;
};

struct CallLayout {
    Call call;
    const char *name;
    std::vector<FieldLayout> request;
    std::vector<FieldLayout> reply;
};

// A call's entry in the table, or nullptr for an id the table does not hold.
const CallLayout *findCall(uint32_t id);
const CallLayout &layoutOf(Call call);
const std::vector<CallLayout> &allCalls();

// One field's value. `present` false is a NULL pointer or an absent optional; `number` is a
// U32's value or the size an output buffer (OOut) asks for.
struct Field {
    uint32_t number = 0;
    bool present = true;
    std::u16string text;
    std::string bytes;
    std::vector<FindData> found;
};
using Fields = std::vector<Field>;

// A field's place in one side of a call's layout (its request or its reply), by the name the
// table gives it. A name the side does not hold is a fault in the code that asks, and stops the
// program there.
size_t fieldIndex(const std::vector<FieldLayout> &side, std::string_view name);
// One side's fields made by name, in the order they travel; a field not named travels empty (a
// number as 0, a pointer or an optional as NULL).
using NamedFields = std::initializer_list<std::pair<std::string_view, Field>>;
Fields named(const std::vector<FieldLayout> &side, NamedFields values);

// Field makers, for the callers of the writers.
Field u32(uint32_t value);
Field null();
Field text(std::u16string_view value);
Field blob(std::string_view bytes);
Field outSize(uint32_t size);
Field entries(std::vector<FindData> found);

// The PC's side.
std::string writeRequest(const CallLayout &call, const Fields &fields);
enum class ReplyStatus { Ok, ProtocolError, Broken };
struct Reply {
    ReplyStatus status = ReplyStatus::Broken;
    int32_t hresult = 0; // the phone's HRESULT of a protocol-error reply
    const CallLayout *call = nullptr;
    Fields fields;
    // A field by its name in the call's reply layout.
    const Field &operator[](std::string_view name) const { return fields[fieldIndex(call->reply, name)]; }
    Field &operator[](std::string_view name) { return fields[fieldIndex(call->reply, name)]; }
};
// Reads a reply body to `request` (the fields it was sent with bound what may come back).
Reply readReply(const CallLayout &call, const Fields &request, std::string_view body);

// The phone's side.
struct Request {
    enum class Status { Ok, Unknown, Broken } status = Status::Broken;
    uint32_t id = 0;
    const CallLayout *call = nullptr;
    Fields fields;
    // A field by its name in the call's request layout.
    const Field &operator[](std::string_view name) const { return fields[fieldIndex(call->request, name)]; }
};
Request readRequest(std::string_view body);
// `request` is the request being answered (a listing's entries follow its flags).
std::string writeReply(const CallLayout &call, const Fields &fields, const Fields &request);
std::string writeProtocolError(int32_t hresult);

// CE_FIND_DATA and CEOSVERSIONINFO as raw little-endian bytes.
std::string findDataBytes(const FindData &data);
bool readFindData(std::string_view bytes, FindData *out);

// The password blob that opens a locked phone's RAPI connection: u16 byte count, then the
// password as UTF-16LE with its NUL, every byte XORed with the key.
std::string passwordBlob(std::u16string_view password, uint8_t key);
// The password a blob holds (without its NUL); false for a blob that is not one.
bool readPasswordBlob(std::string_view blob, uint8_t key, std::u16string *password);

} // namespace RapiWire
