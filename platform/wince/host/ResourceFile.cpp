/*
 * Splits a .res image into its entries and matches resource ids against their type or name fields.
 * parseResFile calls parseEntry for one entry after another, and each call reports where the next
 * entry starts. A Resource's data is a view into the image, not a copy, so the image must outlive
 * the results.
 */
#include "ResourceFile.h"

#include <QString>

namespace wince {

namespace {

bool parseEntry(std::span<const BYTE> image, size_t at, Resource *out, size_t *next, std::string *why) {
    ByteReader head(image.subspan(at));
    DWORD dataSize = 0;
    DWORD headerSize = 0;
    if (!head.dword(&dataSize) || !head.dword(&headerSize)) {
        *why = "entry at byte " + std::to_string(at) + " is cut off";
        return false;
    }
    // Subtracting from what is left, rather than adding the claimed sizes, cannot wrap. The first
    // test must pass before the second may subtract headerSize.
    if (headerSize > image.size() - at || dataSize > image.size() - at - headerSize) {
        *why = "entry at byte " + std::to_string(at) + " claims more bytes than the file holds";
        return false;
    }
    // After the two sizes: type, name, then data version (4 bytes), memory flags (2), language,
    // version (4) and characteristics (4).
    ByteReader fields(image.subspan(at, headerSize));
    // The first 8 bytes are the two sizes again. Reading within headerSize keeps an unterminated
    // name from running into the data, and a header size under 8 fails here, so an accepted entry
    // moves the position on.
    if (!fields.skip(8) || !fields.nameOrOrdinal(&out->type) || !fields.nameOrOrdinal(&out->name) ||
        !fields.alignToDword() || !fields.skip(6) || !fields.word(&out->language) || !fields.skip(8)) {
        *why = "header at byte " + std::to_string(at) + " is cut off";
        return false;
    }
    out->data = image.subspan(at + headerSize, dataSize);
    // Entries start on multiples of four: an end at 70 gives 70 + (4 - 2) % 4 = 72, and one at 72
    // stays.
    size_t end = at + headerSize + dataSize;
    *next = end == image.size() ? end : end + (4 - end % 4) % 4;
    if (*next > image.size()) {
        *why = "padding after the entry at byte " + std::to_string(at) + " is cut off";
        return false;
    }
    return true;
}

} // namespace

bool parseResFile(std::span<const BYTE> image, std::vector<Resource> *out, std::string *why) {
    out->clear();
    if (image.empty()) {
        *why = "the file is empty";
        return false;
    }
    for (size_t at = 0; at < image.size();) {
        Resource resource;
        if (!parseEntry(image, at, &resource, &at, why))
            return false;
        const bool opening = resource.type.isOrdinal && resource.type.ordinal == 0 && resource.data.empty();
        if (!opening)
            out->push_back(resource);
    }
    return true;
}

bool namesResource(LPCWSTR id, const NameOrOrdinal &field) {
    // A numeric id is a number carried in the pointer itself, so it must not be read as a string.
    if (IS_INTRESOURCE(id))
        return field.isOrdinal && field.ordinal == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(id));
    if (field.isOrdinal)
        return false;
    return QStringView(id).compare(QStringView(field.text), Qt::CaseInsensitive) == 0;
}

} // namespace wince
