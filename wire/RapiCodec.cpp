#include "RapiCodec.h"

#include "ControlCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace RapiWire {

namespace {

constexpr FieldLayout U32(const char *name) {
    return {Kind::U32, name};
}
constexpr FieldLayout U16(const char *name) {
    return {Kind::U16, name};
}
constexpr FieldLayout Zero(const char *name) {
    return {Kind::Zero, name};
}
constexpr FieldLayout Str(const char *name) {
    return {Kind::Str, name};
}
constexpr FieldLayout OStr(const char *name) {
    return {Kind::OStr, name};
}
constexpr FieldLayout OIn(const char *name) {
    return {Kind::OIn, name};
}
constexpr FieldLayout OOut(const char *name) {
    return {Kind::OOut, name};
}
constexpr FieldLayout OInOut(const char *name) {
    return {Kind::OInOut, name};
}
// A reply's bytes, bounded by the size request field `from` asked for and by `maxBytes`.
constexpr FieldLayout Counted(const char *name, int from, uint32_t maxBytes = kPacketLimit) {
    return {Kind::Counted, name, from, maxBytes};
}
constexpr FieldLayout Optional(const char *name, int from, uint32_t maxBytes = kPacketLimit) {
    return {Kind::Optional, name, from, maxBytes};
}
// A reply's u32 that travels as an optional of 4 bytes, bounded by the request field `from`.
constexpr FieldLayout OptionalWord(const char *name, int from) {
    return {Kind::Optional, name, from, 4};
}
constexpr FieldLayout IfSuccess() {
    return {Kind::IfSuccess, "if the result is 0"};
}
constexpr FieldLayout kLastError = U32("last error");
constexpr FieldLayout kBool = U32("result");
constexpr FieldLayout kLong = U32("result");

// Each call once, as docs/protocol.md's table gives it: the request after the command word, the
// reply after its leading 0.
const std::vector<CallLayout> kCalls = {
    // Files.
    {Call::CreateFile,
     "CeCreateFile",
     {U32("access"), U32("share"), U32("creation"), U32("flags and attributes"), U32("template"),
      Str("name")},
     {kLastError, U32("handle")}},
    {Call::ReadFile,
     "CeReadFile",
     {U32("handle"), OOut("buffer"), Zero("overlapped")},
     {kLastError, kBool, Counted("bytes read", 1)}},
    // OIN without its has_value word, as PCs send it.
    {Call::WriteFile,
     "CeWriteFile",
     {U32("handle"), OIn("data"), Zero("overlapped")},
     {kLastError, kBool, U32("bytes written")}},
    {Call::CloseHandle, "CeCloseHandle", {U32("handle")}, {kLastError, kBool}},
    // The high part of the new position is neither returned nor read, as PCs do.
    {Call::SetFilePointer,
     "CeSetFilePointer",
     {U32("handle"), U32("distance"), U32("distance high"), U32("method")},
     {kLastError, U32("new position")}},
    {Call::SetEndOfFile, "CeSetEndOfFile", {U32("handle")}, {kLastError, kBool}},
    {Call::GetFileSize,
     "CeGetFileSize",
     {U32("handle"), OOut("size high")},
     {kLastError, U32("size low"), Optional("size high", 1, 4)}},
    // File management.
    {Call::DeleteFile, "CeDeleteFile", {OStr("name")}, {kLastError, kBool}},
    {Call::MoveFile, "CeMoveFile", {OStr("old name"), OStr("new name")}, {kLastError, kBool}},
    {Call::CopyFile,
     "CeCopyFile",
     {OStr("old name"), OStr("new name"), U32("fail if exists")},
     {kLastError, kBool}},
    {Call::CreateDirectory, "CeCreateDirectory", {OStr("path"), Zero("security")}, {kLastError, kBool}},
    {Call::RemoveDirectory, "CeRemoveDirectory", {OStr("path")}, {kLastError, kBool}},
    {Call::GetFileAttributes, "CeGetFileAttributes", {Str("name")}, {kLastError, U32("attributes")}},
    {Call::SetFileAttributes, "CeSetFileAttributes", {U32("attributes"), Str("name")}, {kLastError, kBool}},
    {Call::FindFirstFile,
     "CeFindFirstFile",
     {Str("pattern")},
     {kLastError, U32("handle"), Counted("find data", -1, kFindDataSize)}},
    {Call::FindNextFile,
     "CeFindNextFile",
     {U32("handle")},
     {kLastError, kBool, Counted("find data", -1, kFindDataSize)}},
    {Call::FindClose, "CeFindClose", {U32("handle")}, {kLastError, kBool}},
    // The count comes first: no last error, no BOOL.
    {Call::FindAllFiles, "CeFindAllFiles", {Str("path"), U32("flags")}, {{Kind::FindEntries, "entries", 1}}},
    {Call::GetSpecialFolderPath,
     "CeGetSpecialFolderPath",
     {U32("CSIDL"), U32("buffer size")},
     {kLastError, {Kind::CountedChars, "path", 1}}},
    // System.
    {Call::GetVersionEx, "CeGetVersionEx", {}, {kLastError, kBool, Counted("version", -1, kVersionInfoSize)}},
    {Call::GetStoreInformation,
     "CeGetStoreInformation",
     {OOut("store information")},
     {kLastError, kBool, Optional("store information", 0, 8)}},
    {Call::GetSystemInfo,
     "CeGetSystemInfo",
     {OOut("system info")},
     {kLastError, Optional("system info", 0, 36)}},
    {Call::GetSystemPowerStatusEx,
     "CeGetSystemPowerStatusEx",
     {OOut("power status"), U32("refresh")},
     {kLastError, kBool, Optional("power status", 0, 24)}},
    {Call::GetSystemMemoryDivision,
     "CeGetSystemMemoryDivision",
     {OOut("storage pages"), OOut("RAM pages"), OOut("page size")},
     {kLastError, kBool, Optional("storage pages", 0, 4), Optional("RAM pages", 1, 4),
      Optional("page size", 2, 4)}},
    {Call::CheckPassword, "CeCheckPassword", {OStr("password")}, {kLastError, kBool}},
    // Registry: the outputs travel only when the LONG is 0.
    {Call::RegOpenKeyEx,
     "CeRegOpenKeyEx",
     {U32("key"), Str("subkey")},
     {kLastError, kLong, IfSuccess(), U32("new key")}},
    {Call::RegCreateKeyEx,
     "CeRegCreateKeyEx",
     {U32("key"), Str("subkey"), Str("class")},
     {kLastError, kLong, IfSuccess(), U32("new key"), U32("disposition")}},
    {Call::RegCloseKey, "CeRegCloseKey", {U32("key")}, {kLastError, kLong}},
    {Call::RegDeleteKey, "CeRegDeleteKey", {U32("key"), OStr("subkey")}, {kLastError, kLong}},
    {Call::RegDeleteValue, "CeRegDeleteValue", {U32("key"), OStr("value name")}, {kLastError, kLong}},
    // The data's size is read as a byte count, bounded by the cbData asked for: one PC's doubling
    // of it for values other than REG_DWORD is taken for a quirk of that PC, not of the phone.
    {Call::RegQueryValueEx,
     "CeRegQueryValueEx",
     {U32("key"), OStr("value name"), OOut("reserved"), OOut("type"), OOut("data"), OInOut("data size")},
     {kLastError, kLong, IfSuccess(), Optional("type", 3, 4), Optional("data", 4),
      Optional("data size", 5, 4)}},
    {Call::RegSetValueEx,
     "CeRegSetValueEx",
     {U32("key"), OStr("value name"), U32("type"), OInOut("data"), U32("data size")},
     {kLastError, kLong}},
    {Call::RegEnumKeyEx,
     "CeRegEnumKeyEx",
     {U32("key"), U32("index"), OOut("name"), OInOut("name chars"), OOut("reserved"), OOut("class"),
      OInOut("class chars"), OOut("last write time")},
     {kLastError, kLong, IfSuccess(), Optional("name", 2), Optional("name chars", 3, 4), Optional("class", 5),
      Optional("class chars", 6, 4), Optional("last write time", 7, 8)}},
    {Call::RegEnumValue,
     "CeRegEnumValue",
     {U32("key"), U32("index"), OOut("name"), OInOut("name chars"), OOut("reserved"), OOut("type"),
      OOut("data"), OInOut("data size")},
     {kLastError, kLong, IfSuccess(), Optional("name", 2), Optional("name chars", 3, 4),
      Optional("type", 5, 4), Optional("data", 6), Optional("data size", 7, 4)}},
    {Call::RegQueryInfoKey,
     "CeRegQueryInfoKey",
     {U32("key"), OOut("class"), OInOut("class chars"), OOut("reserved"), OOut("subkeys"),
      OOut("longest subkey name"), OOut("longest class"), OOut("values"), OOut("longest value name"),
      OOut("longest value data"), OOut("security descriptor size"), OOut("last write time")},
     {kLastError, kLong, IfSuccess(), Optional("class", 1), OptionalWord("class chars", 2),
      OptionalWord("subkeys", 4), OptionalWord("longest subkey name", 5), OptionalWord("longest class", 6),
      OptionalWord("values", 7), OptionalWord("longest value name", 8), OptionalWord("longest value data", 9),
      OptionalWord("security descriptor size", 10), Optional("last write time", 11, 8)}},
    // Programs, shortcuts, the clock.
    {Call::CreateProcess,
     "CeCreateProcess",
     {OStr("application"), OStr("command line"), Zero("process attributes"), Zero("thread attributes"),
      Zero("inherit handles"), Zero("creation flags"), Zero("environment"), Zero("current folder"),
      Zero("start-up info"), OOut("process information")},
     {kLastError, kBool, Optional("process information", 9, 16)}},
    {Call::SHCreateShortcut, "CeSHCreateShortcut", {OStr("shortcut"), OStr("target")}, {kLastError, kBool}},
    // The two words after the time are sent as 0 and 10000; what they mean is not known.
    {Call::SyncTimeToPc,
     "CeSyncTimeToPc",
     {U32("time low"), U32("time high"), U32("first word"), U32("second word")},
     {kLastError}},
    {Call::KillAllApps, "CeKillAllApps", {}, {kLastError, kBool}},
    // The HRESULT comes first: no last error.
    {Call::ProcessConfig,
     "CeProcessConfig",
     {OStr("configuration"), U32("flags")},
     {U32("HRESULT"), {Kind::Document, "reply", -1, kPacketLimit}}},
    // Databases. A listing's count comes first, as a u16; its entries are not laid out here, as a
    // phone without databases sends none.
    {Call::FindAllDatabases, "CeFindAllDatabases", {U32("database type"), U16("flags")}, {U16("count")}},
    {Call::FindFirstDatabase, "CeFindFirstDatabase", {U32("database type")}, {kLastError, U32("handle")}},
    {Call::FindNextDatabase, "CeFindNextDatabase", {U32("handle")}, {kLastError, U32("object id")}},
    {Call::OpenDatabase,
     "CeOpenDatabase",
     {U32("object id"), U32("property id"), U32("flags"), {Kind::StrIfZero, "name", 0}},
     {kLastError, U32("handle")}},
};

// CeFindAllFiles' flags: which fields an entry holds.
constexpr uint32_t kFafAttributes = 0x1;
constexpr uint32_t kFafCreationTime = 0x2;
constexpr uint32_t kFafLastAccessTime = 0x4;
constexpr uint32_t kFafLastWriteTime = 0x8;
constexpr uint32_t kFafSizeHigh = 0x10;
constexpr uint32_t kFafSizeLow = 0x20;
constexpr uint32_t kFafOid = 0x40;
constexpr uint32_t kFafName = 0x80;
// A name is at most MAX_PATH characters with its NUL.
constexpr uint32_t kLongestName = 260;

uint32_t charBytes(size_t chars) {
    return uint32_t(chars * 2);
}

std::u16string_view untilNul(std::u16string_view text) {
    return text.substr(0, std::min(text.size(), text.find(u'\0')));
}

// The size that bounds a reply field: the output buffer the request named, and the field's own.
uint32_t limitOf(const FieldLayout &field, const Fields &request) {
    if (field.from < 0)
        return field.maxBytes;
    if (size_t(field.from) >= request.size() || !request[size_t(field.from)].present)
        return 0;
    const Field &asked = request[size_t(field.from)];
    const uint32_t size = asked.bytes.empty() ? asked.number : uint32_t(asked.bytes.size());
    return std::min(size, field.maxBytes);
}

bool readFlag(Cursor &in, bool *present) {
    uint32_t flag = 0;
    if (!in.u32(&flag) || flag > 1)
        return false;
    *present = flag == 1;
    return true;
}

// A string that must end in its NUL; the text is what comes before the first NUL.
bool readTerminated(Cursor &in, uint32_t chars, Field *out) {
    if (chars == 0 || !in.chars(chars, &out->text) || out->text.back() != u'\0')
        return false;
    out->text.resize(untilNul(out->text).size());
    return true;
}

bool readRequestField(Cursor &in, Kind kind, Field *out) {
    if (kind == Kind::U32 || kind == Kind::Zero)
        return in.u32(&out->number);
    if (kind == Kind::U16) {
        uint16_t value = 0;
        const bool ok = in.u16(&value);
        out->number = value;
        return ok;
    }
    if (!readFlag(in, &out->present))
        return false;
    if (!out->present)
        return true;
    uint32_t size = 0;
    if (!in.u32(&size))
        return false;
    out->number = size;
    switch (kind) {
    case Kind::Str:
    case Kind::StrIfZero:
        return readTerminated(in, size, out);
    case Kind::OIn:
        return in.bytes(size, &out->bytes);
    case Kind::OStr:
    case Kind::OOut:
    case Kind::OInOut: {
        bool hasValue = false;
        if (!readFlag(in, &hasValue))
            return false;
        if (kind == Kind::OStr) {
            out->present = hasValue;
            return !hasValue || (size % 2 == 0 && readTerminated(in, size / 2, out));
        }
        // An output buffer that comes with contents after all (OINOUT's form) is taken too.
        return !hasValue || in.bytes(size, &out->bytes);
    }
    default:
        return false;
    }
}

void writeRequestField(std::string *out, Kind kind, const Field &field) {
    if (kind == Kind::U32) {
        putU32(out, field.number);
        return;
    }
    if (kind == Kind::U16) {
        putU16(out, uint16_t(field.number));
        return;
    }
    if (kind == Kind::Zero || !field.present) {
        putU32(out, 0);
        return;
    }
    putU32(out, 1);
    switch (kind) {
    case Kind::Str:
    case Kind::StrIfZero:
        putU32(out, uint32_t(field.text.size() + 1));
        putChars(out, field.text);
        putU16(out, 0);
        break;
    case Kind::OStr:
        putU32(out, charBytes(field.text.size() + 1));
        putU32(out, 1);
        putChars(out, field.text);
        putU16(out, 0);
        break;
    case Kind::OIn:
        putU32(out, uint32_t(field.bytes.size()));
        out->append(field.bytes);
        break;
    case Kind::OOut:
        putU32(out, field.number);
        putU32(out, 0);
        break;
    default: // OInOut
        putU32(out, uint32_t(field.bytes.size()));
        putU32(out, 1);
        out->append(field.bytes);
        break;
    }
}

// Whether a request field travels: a StrIfZero only when the field it names is 0 (the fields
// before it are read or written already).
bool travels(const FieldLayout &layout, const Fields &fields) {
    return layout.kind != Kind::StrIfZero ||
           (size_t(layout.from) < fields.size() && fields[size_t(layout.from)].number == 0);
}

// The fixed bytes of one CeFindAllFiles entry for `flags`, the name's characters apart.
uint32_t entryFixedSize(uint32_t flags) {
    uint32_t size = 0;
    for (const auto &[flag, bytes] : {std::pair{kFafName, 4u},
                                      {kFafAttributes, 4u},
                                      {kFafCreationTime, 8u},
                                      {kFafLastAccessTime, 8u},
                                      {kFafLastWriteTime, 8u},
                                      {kFafSizeHigh, 4u},
                                      {kFafSizeLow, 4u},
                                      {kFafOid, 4u}})
        size += (flags & flag) ? bytes : 0;
    return size;
}

bool readTime(Cursor &in, uint64_t *time) {
    uint32_t low = 0, high = 0;
    if (!in.u32(&low) || !in.u32(&high))
        return false;
    *time = uint64_t(high) << 32 | low;
    return true;
}

// One entry, its fields in the order PCs read them (docs/protocol.md). The name's count is taken with or
// without a NUL, as it is not known which a phone sends: a NUL at its end is dropped.
bool readEntry(Cursor &in, uint32_t flags, FindData *entry) {
    uint32_t nameChars = 0;
    bool ok = !(flags & kFafName) || (in.u32(&nameChars) && nameChars <= kLongestName);
    ok = ok && (!(flags & kFafAttributes) || in.u32(&entry->attributes));
    ok = ok && (!(flags & kFafCreationTime) || readTime(in, &entry->creationTime));
    ok = ok && (!(flags & kFafLastAccessTime) || readTime(in, &entry->lastAccessTime));
    ok = ok && (!(flags & kFafLastWriteTime) || readTime(in, &entry->lastWriteTime));
    ok = ok && (!(flags & kFafSizeHigh) || in.u32(&entry->sizeHigh));
    ok = ok && (!(flags & kFafSizeLow) || in.u32(&entry->sizeLow));
    ok = ok && (!(flags & kFafOid) || in.u32(&entry->oid));
    ok = ok && (!(flags & kFafName) || in.chars(nameChars, &entry->name));
    if (ok)
        entry->name.resize(untilNul(entry->name).size());
    return ok;
}

bool readEntries(Cursor &in, uint32_t flags, Field *out) {
    uint32_t count = 0;
    if (!in.u32(&count))
        return false;
    // Checked against what is left before anything is made; entries of no fields at all are
    // bounded as if each took a word.
    const uint32_t smallest = std::max(entryFixedSize(flags), 4u);
    if (count > in.left() / smallest && entryFixedSize(flags) != 0)
        return false;
    if (count > kPacketLimit / smallest)
        return false;
    out->found.resize(count);
    for (FindData &entry : out->found) {
        if (!readEntry(in, flags, &entry))
            return false;
    }
    return true;
}

// The phone sends a name's count with its NUL, so that a reader that wants a terminated name
// finds one and one that counts the NUL out drops it; a name cut to what CE_FIND_DATA holds.
void writeEntry(std::string *out, uint32_t flags, const FindData &entry) {
    const std::u16string_view name = std::u16string_view(entry.name).substr(0, kLongestName - 1);
    if (flags & kFafName)
        putU32(out, uint32_t(name.size() + 1));
    if (flags & kFafAttributes)
        putU32(out, entry.attributes);
    if (flags & kFafCreationTime)
        putU64(out, entry.creationTime);
    if (flags & kFafLastAccessTime)
        putU64(out, entry.lastAccessTime);
    if (flags & kFafLastWriteTime)
        putU64(out, entry.lastWriteTime);
    if (flags & kFafSizeHigh)
        putU32(out, entry.sizeHigh);
    if (flags & kFafSizeLow)
        putU32(out, entry.sizeLow);
    if (flags & kFafOid)
        putU32(out, entry.oid);
    if (flags & kFafName) {
        putChars(out, name);
        putU16(out, 0);
    }
}

// One reply field, bounded by what the request asked for.
bool readReplyField(Cursor &in, const FieldLayout &layout, const Fields &request, Field *out) {
    const uint32_t limit = limitOf(layout, request);
    switch (layout.kind) {
    case Kind::U32:
        return in.u32(&out->number);
    case Kind::U16: {
        uint16_t value = 0;
        const bool ok = in.u16(&value);
        out->number = value;
        return ok;
    }
    case Kind::Document: {
        uint32_t unused = 0;
        if (!readFlag(in, &out->present))
            return false;
        return !out->present || (in.u32(&out->number) && out->number <= limit && in.u32(&unused) &&
                                 in.bytes(out->number, &out->bytes));
    }
    case Kind::Counted:
        return in.u32(&out->number) && out->number <= limit && in.bytes(out->number, &out->bytes);
    case Kind::CountedChars: {
        // The path's length may or may not count a NUL: one at the end is dropped. More than
        // the buffer holds with its NUL is a lie.
        if (!in.u32(&out->number) || uint64_t(out->number) + 1 > limit || !in.chars(out->number, &out->text))
            return false;
        out->text.resize(untilNul(out->text).size());
        return true;
    }
    case Kind::Optional: {
        // An output the caller did not ask for may be left out at the end of the packet.
        if (limit == 0 && layout.from >= 0 && in.left() == 0) {
            out->present = false;
            return true;
        }
        bool hasValue = false;
        if (!readFlag(in, &out->present))
            return false;
        if (!out->present)
            return true;
        if (!in.u32(&out->number) || !readFlag(in, &hasValue))
            return false;
        out->present = hasValue;
        return !hasValue || (out->number <= limit && in.bytes(out->number, &out->bytes));
    }
    case Kind::FindEntries:
        return size_t(layout.from) < request.size() &&
               readEntries(in, request[size_t(layout.from)].number, out);
    default:
        return false;
    }
}

void writeReplyField(std::string *out, const FieldLayout &layout, const Fields &request, const Field &field) {
    switch (layout.kind) {
    case Kind::U32:
        putU32(out, field.number);
        break;
    case Kind::U16:
        putU16(out, uint16_t(field.number));
        break;
    case Kind::Document:
        putU32(out, field.present ? 1 : 0);
        if (field.present) {
            putU32(out, uint32_t(field.bytes.size()));
            putU32(out, 0);
            out->append(field.bytes);
        }
        break;
    case Kind::Counted:
        putU32(out, uint32_t(field.bytes.size()));
        out->append(field.bytes);
        break;
    case Kind::CountedChars: // without a NUL, as in docs/protocol.md's example reply
        putU32(out, uint32_t(field.text.size()));
        putChars(out, field.text);
        break;
    case Kind::Optional:
        if (!field.present) {
            putU32(out, 0);
            break;
        }
        putU32(out, 1);
        putU32(out, uint32_t(field.bytes.size()));
        putU32(out, 1);
        out->append(field.bytes);
        break;
    case Kind::FindEntries:
        putU32(out, uint32_t(field.found.size()));
        for (const FindData &entry : field.found)
            writeEntry(out, size_t(layout.from) < request.size() ? request[size_t(layout.from)].number : 0,
                       entry);
        break;
    default:
        break;
    }
}

} // namespace

const std::vector<CallLayout> &allCalls() {
    return kCalls;
}

const CallLayout *findCall(uint32_t id) {
    const auto found = std::find_if(kCalls.begin(), kCalls.end(),
                                    [id](const CallLayout &call) { return uint32_t(call.call) == id; });
    return found == kCalls.end() ? nullptr : &*found;
}

const CallLayout &layoutOf(Call call) {
    return *findCall(uint32_t(call));
}

size_t fieldIndex(const std::vector<FieldLayout> &side, std::string_view name) {
    for (size_t i = 0; i < side.size(); ++i) {
        if (side[i].name == name)
            return i;
    }
    std::fprintf(stderr, "no RAPI field is named \"%.*s\"\n", int(name.size()), name.data());
    std::abort();
}

Fields named(const std::vector<FieldLayout> &side, NamedFields values) {
    Fields fields;
    fields.reserve(side.size());
    for (const FieldLayout &layout : side)
        fields.push_back(layout.kind == Kind::U32 || layout.kind == Kind::Zero ||
                                 layout.kind == Kind::Counted || layout.kind == Kind::CountedChars ||
                                 layout.kind == Kind::FindEntries
                             ? Field()
                             : null());
    for (const auto &[name, value] : values)
        fields[fieldIndex(side, name)] = value;
    return fields;
}

Field u32(uint32_t value) {
    Field field;
    field.number = value;
    return field;
}

Field null() {
    Field field;
    field.present = false;
    return field;
}

Field text(std::u16string_view value) {
    Field field;
    field.text = value;
    return field;
}

Field blob(std::string_view bytes) {
    Field field;
    field.bytes = bytes;
    field.number = uint32_t(bytes.size());
    return field;
}

Field outSize(uint32_t size) {
    return u32(size);
}

Field entries(std::vector<FindData> found) {
    Field field;
    field.found = std::move(found);
    return field;
}

std::string writeRequest(const CallLayout &call, const Fields &fields) {
    std::string body;
    putU32(&body, uint32_t(call.call));
    for (size_t i = 0; i < call.request.size(); ++i) {
        if (travels(call.request[i], fields))
            writeRequestField(&body, call.request[i].kind, i < fields.size() ? fields[i] : Field());
    }
    return body;
}

Reply readReply(const CallLayout &call, const Fields &request, std::string_view body) {
    Reply reply;
    reply.call = &call;
    Cursor in(body);
    uint32_t status = 0;
    if (!in.u32(&status))
        return reply;
    // Only 1 marks a protocol error; any other first word is taken for 0, as PCs take it.
    if (status == 1) {
        uint32_t hresult = 0;
        if (!in.u32(&hresult))
            return reply;
        reply.hresult = int32_t(hresult);
        if (hresult != 0) {
            reply.status = ReplyStatus::ProtocolError;
            return reply;
        }
    }
    reply.fields.resize(call.reply.size());
    uint32_t last = 0;
    for (size_t i = 0; i < call.reply.size(); ++i) {
        const FieldLayout &field = call.reply[i];
        if (field.kind == Kind::IfSuccess) {
            if (last != 0) {
                for (size_t rest = i; rest < call.reply.size(); ++rest)
                    reply.fields[rest].present = false;
                break;
            }
            continue;
        }
        if (!readReplyField(in, field, request, &reply.fields[i]))
            return {ReplyStatus::Broken, 0, &call, {}};
        last = reply.fields[i].number;
    }
    reply.status = ReplyStatus::Ok;
    return reply;
}

Request readRequest(std::string_view body) {
    Request request;
    Cursor in(body);
    if (!in.u32(&request.id))
        return request;
    request.call = findCall(request.id);
    if (!request.call) {
        request.status = Request::Status::Unknown;
        return request;
    }
    request.fields.resize(request.call->request.size());
    for (size_t i = 0; i < request.fields.size(); ++i) {
        const FieldLayout &layout = request.call->request[i];
        if (!travels(layout, request.fields)) {
            request.fields[i] = null();
            continue;
        }
        if (!readRequestField(in, layout.kind, &request.fields[i]))
            return {Request::Status::Broken, request.id, request.call, {}};
    }
    request.status = Request::Status::Ok;
    return request;
}

std::string writeReply(const CallLayout &call, const Fields &fields, const Fields &request) {
    std::string body;
    putU32(&body, 0);
    uint32_t last = 0;
    for (size_t i = 0; i < call.reply.size(); ++i) {
        const FieldLayout &field = call.reply[i];
        if (field.kind == Kind::IfSuccess) {
            if (last != 0)
                break;
            continue;
        }
        const Field value = i < fields.size() ? fields[i] : Field();
        writeReplyField(&body, field, request, value);
        last = value.number;
    }
    return body;
}

std::string writeProtocolError(int32_t hresult) {
    std::string body;
    putU32(&body, 1);
    putU32(&body, uint32_t(hresult));
    return body;
}

std::string findDataBytes(const FindData &data) {
    std::string bytes;
    putU32(&bytes, data.attributes);
    putU64(&bytes, data.creationTime);
    putU64(&bytes, data.lastAccessTime);
    putU64(&bytes, data.lastWriteTime);
    putU32(&bytes, data.sizeHigh);
    putU32(&bytes, data.sizeLow);
    putU32(&bytes, data.oid);
    const std::u16string_view name = std::u16string_view(data.name).substr(0, kLongestName - 1);
    putChars(&bytes, name);
    bytes.resize(kFindDataSize, '\0');
    return bytes;
}

bool readFindData(std::string_view bytes, FindData *out) {
    Cursor in(bytes);
    std::u16string name;
    const bool ok = bytes.size() == kFindDataSize && in.u32(&out->attributes) &&
                    readTime(in, &out->creationTime) && readTime(in, &out->lastAccessTime) &&
                    readTime(in, &out->lastWriteTime) && in.u32(&out->sizeHigh) && in.u32(&out->sizeLow) &&
                    in.u32(&out->oid) && in.chars(kLongestName, &name);
    // A name that fills its 260 characters with no NUL is not one.
    if (!ok || name.find(u'\0') == std::u16string::npos)
        return false;
    out->name = untilNul(name);
    return true;
}

std::string passwordBlob(std::u16string_view password, uint8_t key) {
    return ControlCodec::writePasswordBlob(password, key);
}

bool readPasswordBlob(std::string_view blob, uint8_t key, std::u16string *password) {
    const ControlCodec::PcMessage read = ControlCodec::readPasswordBlob(blob, key);
    if (read.kind != ControlCodec::PcMessage::Kind::Password || read.used != blob.size() ||
        !read.problem.empty())
        return false;
    *password = read.password;
    return true;
}

} // namespace RapiWire
