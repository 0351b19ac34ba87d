// The .res file that the resource compiler writes: a run of entries, each a header (data size,
// header size, type, name, language) and its data, both padded to four bytes.
#pragma once

#include "ByteReader.h"

#include <span>
#include <string>
#include <vector>

namespace wince {

struct Resource {
    NameOrOrdinal type;
    NameOrOrdinal name;
    WORD language = 0;
    std::span<const BYTE> data;
};

// Reads every resource of `image`, skipping the empty entry that opens the file. The padding
// after the last one may be missing. False with the reason when the image is not a .res file.
bool parseResFile(std::span<const BYTE> image, std::vector<Resource> *out, std::string *why);

// Whether resource id `id` (a number from MAKEINTRESOURCE, or a name, matched without regard to
// case) names `field`.
bool namesResource(LPCWSTR id, const NameOrOrdinal &field);

} // namespace wince
