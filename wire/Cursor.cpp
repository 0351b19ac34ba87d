#include "Cursor.h"

namespace RapiWire {

namespace {

uint16_t u16Of(const char *at) {
    const auto *b = reinterpret_cast<const unsigned char *>(at);
    return uint16_t(b[0] | b[1] << 8);
}

} // namespace

bool Cursor::fail() {
    m_ok = false;
    m_rest = {};
    return false;
}

bool Cursor::u32(uint32_t *value) {
    if (!m_ok || m_rest.size() < 4)
        return fail();
    *value = uint32_t(u16Of(m_rest.data())) | uint32_t(u16Of(m_rest.data() + 2)) << 16;
    m_rest.remove_prefix(4);
    return true;
}

bool Cursor::u16(uint16_t *value) {
    if (!m_ok || m_rest.size() < 2)
        return fail();
    *value = u16Of(m_rest.data());
    m_rest.remove_prefix(2);
    return true;
}

bool Cursor::bytes(size_t count, std::string *out) {
    if (!m_ok || m_rest.size() < count)
        return fail();
    out->assign(m_rest.substr(0, count));
    m_rest.remove_prefix(count);
    return true;
}

bool Cursor::chars(size_t count, std::u16string *out) {
    if (!m_ok || m_rest.size() / 2 < count)
        return fail();
    out->resize(count);
    for (size_t i = 0; i < count; ++i)
        (*out)[i] = char16_t(u16Of(m_rest.data() + 2 * i));
    m_rest.remove_prefix(2 * count);
    return true;
}

void putU16(std::string *out, uint16_t value) {
    out->push_back(char(value & 0xff));
    out->push_back(char(value >> 8));
}

void putU32(std::string *out, uint32_t value) {
    const char bytes[4] = {char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff),
                           char(value >> 24)};
    out->append(bytes, 4);
}

void putU64(std::string *out, uint64_t value) {
    putU32(out, uint32_t(value));
    putU32(out, uint32_t(value >> 32));
}

void setU32(std::string *out, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        (*out)[at + i] = char((value >> (8 * i)) & 0xff);
}

void putChars(std::string *out, std::u16string_view text) {
    for (char16_t c : text)
        putU16(out, uint16_t(c));
}

std::string dwordBytes(uint32_t value) {
    std::string bytes;
    putU32(&bytes, value);
    return bytes;
}

} // namespace RapiWire
