// Reads and writes .res files for tests, independently of the Windows CE stand-in: every entry
// a header (data size, header size, type, name, padding, data version, memory flags, language,
// version, characteristics) and its data, both padded to four bytes, after an empty entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace res {

inline uint16_t word(const std::vector<uint8_t> &bytes, size_t at) {
    return static_cast<uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}
inline uint32_t dword(const std::vector<uint8_t> &bytes, size_t at) {
    return word(bytes, at) | static_cast<uint32_t>(word(bytes, at + 2)) << 16;
}

// A type or name: a number, or a text when `text` is not empty.
struct Id {
    uint16_t number = 0;
    std::u16string text;
    bool operator==(const Id &) const = default;
};

struct Entry {
    Id type;
    Id name;
    uint16_t language = 0x0409;
    uint16_t memoryFlags = 0x1030;
    std::vector<uint8_t> data;
};

// Appends little-endian words and texts.
class Writer {
public:
    void byte(uint8_t value) { m_bytes.push_back(value); }
    void word(uint16_t value) {
        byte(static_cast<uint8_t>(value));
        byte(static_cast<uint8_t>(value >> 8));
    }
    void dword(uint32_t value) {
        word(static_cast<uint16_t>(value));
        word(static_cast<uint16_t>(value >> 16));
    }
    void text(std::u16string_view text) {
        for (char16_t c : text)
            word(c);
        word(0);
    }
    void id(const Id &id) {
        if (id.text.empty()) {
            word(0xFFFF);
            word(id.number);
        } else {
            text(id.text);
        }
    }
    void align4(uint8_t fill = 0) {
        while (m_bytes.size() % 4)
            byte(fill);
    }
    void append(const std::vector<uint8_t> &bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    const std::vector<uint8_t> &bytes() const { return m_bytes; }
    std::vector<uint8_t> &bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

inline std::vector<uint8_t> headerOf(const Entry &entry) {
    Writer header;
    header.dword(static_cast<uint32_t>(entry.data.size()));
    header.dword(0); // header size, filled in below
    header.id(entry.type);
    header.id(entry.name);
    header.align4();
    header.dword(0);
    header.word(entry.memoryFlags);
    header.word(entry.language);
    header.dword(0);
    header.dword(0);
    std::vector<uint8_t> bytes = header.bytes();
    const auto size = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i)
        bytes[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
    return bytes;
}

// The file, with the padding after the last entry left out when `padLast` is false, so that
// the last resource's data ends where the file does.
inline std::vector<uint8_t> write(const std::vector<Entry> &entries, bool padLast = true) {
    Writer out;
    out.append(headerOf(Entry{{0, {}}, {0, {}}, 0, 0, {}}));
    for (size_t i = 0; i < entries.size(); ++i) {
        out.append(headerOf(entries[i]));
        out.append(entries[i].data);
        if (padLast || i + 1 < entries.size())
            out.align4(0xBD);
    }
    return out.bytes();
}

inline Id readId(const std::vector<uint8_t> &bytes, size_t *at) {
    Id id;
    if (word(bytes, *at) == 0xFFFF) {
        id.number = word(bytes, *at + 2);
        *at += 4;
        return id;
    }
    for (; word(bytes, *at) != 0; *at += 2)
        id.text.push_back(static_cast<char16_t>(word(bytes, *at)));
    *at += 2;
    return id;
}

// Every entry after the opening empty one. Fails the test on a malformed file.
inline std::vector<Entry> read(const std::vector<uint8_t> &bytes) {
    std::vector<Entry> entries;
    size_t at = 0;
    bool first = true;
    while (at < bytes.size()) {
        const uint32_t dataSize = dword(bytes, at);
        const uint32_t headerSize = dword(bytes, at + 4);
        size_t field = at + 8;
        Entry entry;
        entry.type = readId(bytes, &field);
        entry.name = readId(bytes, &field);
        field = (field + 3) / 4 * 4;
        entry.memoryFlags = word(bytes, field + 4);
        entry.language = word(bytes, field + 6);
        EXPECT_EQ(field + 16, at + headerSize) << "header size of the entry at byte " << at;
        EXPECT_LE(at + headerSize + dataSize, bytes.size()) << "data of the entry at byte " << at;
        if (at + headerSize + dataSize > bytes.size())
            break;
        entry.data.assign(bytes.begin() + static_cast<ptrdiff_t>(at + headerSize),
                          bytes.begin() + static_cast<ptrdiff_t>(at + headerSize + dataSize));
        if (first)
            EXPECT_TRUE(entry.type == Id{} && entry.name == Id{} && entry.data.empty())
                << "the opening entry";
        else
            entries.push_back(entry);
        first = false;
        at = (at + headerSize + dataSize + 3) / 4 * 4;
    }
    return entries;
}

// Keeps an image at an address of its own, exactly as long as it is, for the rest of the process
// (modules must outlive every call on them), so that a read past its end shows under ASan.
inline const uint8_t *keep(const std::vector<uint8_t> &bytes) {
    static std::vector<std::unique_ptr<uint8_t[]>> kept;
    kept.push_back(std::make_unique<uint8_t[]>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), kept.back().get());
    return kept.back().get();
}

} // namespace res
