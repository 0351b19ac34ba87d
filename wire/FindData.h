// One entry of a file listing, as the phone's calls and the wire's codec both take it, so that
// neither includes the other.
#pragma once

#include <cstdint>
#include <string>

namespace RapiWire {

// CE_FIND_DATA's fields.
struct FindData {
    uint32_t attributes = 0;
    uint64_t creationTime = 0;
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint32_t sizeHigh = 0;
    uint32_t sizeLow = 0;
    uint32_t oid = 0;
    std::u16string name;
    bool operator==(const FindData &) const = default;
};

} // namespace RapiWire
