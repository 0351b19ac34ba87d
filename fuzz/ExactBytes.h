// The fuzzer's input copied into a buffer of exactly its size, so that a read past the end shows.
#pragma once

#include <windows.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string_view>

class ExactBytes {
public:
    ExactBytes(const uint8_t *data, size_t size) : m_bytes(std::make_unique<BYTE[]>(size)), m_size(size) {
        std::copy(data, data + size, m_bytes.get());
    }
    std::span<const BYTE> span() const { return {m_bytes.get(), m_size}; }
    std::string_view chars() const { return {reinterpret_cast<const char *>(m_bytes.get()), m_size}; }

private:
    std::unique_ptr<BYTE[]> m_bytes;
    size_t m_size;
};
