// The bytes every message of the phone link is made of, little-endian words and UTF-16LE text:
// the bounded cursor every read goes through and the writers that append. The control channel,
// the RAPI calls and the framing all use these, on one container: std::string for bytes held,
// std::string_view for bytes read, as the sockets hand them over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace RapiWire {

// A read past the end fails, and so does every read after it.
class Cursor {
public:
    explicit Cursor(std::string_view bytes) : m_rest(bytes) {}
    bool u32(uint32_t *value);
    bool u16(uint16_t *value);
    bool bytes(size_t count, std::string *out);
    bool chars(size_t count, std::u16string *out);
    bool ok() const { return m_ok; }
    size_t left() const { return m_rest.size(); }

private:
    bool fail();
    std::string_view m_rest;
    bool m_ok = true;
};

void putU16(std::string *out, uint16_t value);
void putU32(std::string *out, uint32_t value);
void putU64(std::string *out, uint64_t value);
// Writes over the four bytes at `at`, which must be inside `out`.
void setU32(std::string *out, size_t at, uint32_t value);
// UTF-16LE, without a NUL of its own.
void putChars(std::string *out, std::u16string_view text);
// A DWORD as the four bytes of a buffer it fills.
std::string dwordBytes(uint32_t value);

} // namespace RapiWire
