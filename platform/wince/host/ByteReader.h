// Reads the little-endian words and UTF-16 texts of Windows resource formats from a byte range,
// never past its end. Each read says whether there was enough left to read.
#pragma once

#include <windows.h>

#include <cstring>
#include <span>
#include <string>

namespace wince {

// A field that holds either a number (0xFFFF and a WORD) or a zero-terminated text.
struct NameOrOrdinal {
    bool isOrdinal = false;
    WORD ordinal = 0;
    std::u16string text;
};

class ByteReader {
public:
    explicit ByteReader(std::span<const BYTE> bytes) : m_bytes(bytes) {}

    size_t position() const { return m_position; }
    size_t size() const { return m_bytes.size(); }
    bool atEnd() const { return m_position == m_bytes.size(); }

    [[nodiscard]] bool skip(size_t count) {
        if (count > m_bytes.size() - m_position)
            return false;
        m_position += count;
        return true;
    }
    // Moves to the next multiple of four bytes from the start.
    [[nodiscard]] bool alignToDword() { return skip((4 - m_position % 4) % 4); }

    [[nodiscard]] bool word(WORD *out) { return read(out); }
    [[nodiscard]] bool dword(DWORD *out) { return read(out); }
    [[nodiscard]] bool shortValue(short *out) { return read(out); }

    // A zero-terminated UTF-16 text; the zero is read and not kept.
    [[nodiscard]] bool text(std::u16string *out) {
        out->clear();
        for (WORD c; word(&c);) {
            if (c == 0)
                return true;
            out->push_back(static_cast<char16_t>(c));
        }
        return false;
    }

    [[nodiscard]] bool nameOrOrdinal(NameOrOrdinal *out) {
        if (remaining() >= 2 && wordAt(m_position) == 0xFFFF) {
            m_position += 2;
            out->isOrdinal = true;
            out->text.clear();
            return word(&out->ordinal);
        }
        out->isOrdinal = false;
        out->ordinal = 0;
        return text(&out->text);
    }

private:
    size_t remaining() const { return m_bytes.size() - m_position; }
    WORD wordAt(size_t at) const { return static_cast<WORD>(m_bytes[at] | m_bytes[at + 1] << 8); }

    template <typename T> bool read(T *out) {
        if (remaining() < sizeof(T))
            return false;
        unsigned long long value = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            value |= static_cast<unsigned long long>(m_bytes[m_position + i]) << (8 * i);
        m_position += sizeof(T);
        *out = static_cast<T>(value);
        return true;
    }

    std::span<const BYTE> m_bytes;
    size_t m_position = 0;
};

} // namespace wince
