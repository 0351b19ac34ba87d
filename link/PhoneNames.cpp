#include "PhoneNames.h"

namespace PhoneNames {

namespace {

constexpr char32_t kReplacement = 0xfffd;
constexpr std::string_view kEllipsis = "\u2026";

// One character decoded from the front of `text`, or U+FFFD for a byte that starts none (a
// stray continuation byte, a sequence cut short, an overlong form, a surrogate, past U+10FFFF).
char32_t takeCharacter(std::string_view *text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>((*text)[i]); };
    const unsigned char lead = byte(0);
    size_t length = 1;
    char32_t value = lead;
    char32_t least = 0;
    if (lead >= 0xf0 && lead < 0xf5)
        length = 4, value = lead & 0x07, least = 0x10000;
    else if (lead >= 0xe0 && lead < 0xf0)
        length = 3, value = lead & 0x0f, least = 0x800;
    else if (lead >= 0xc2 && lead < 0xe0)
        length = 2, value = lead & 0x1f, least = 0x80;
    else if (lead >= 0x80)
        value = kReplacement;
    for (size_t i = 1; i < length; ++i) {
        if (i >= text->size() || (byte(i) & 0xc0) != 0x80) {
            text->remove_prefix(i);
            return kReplacement;
        }
        value = (value << 6) | (byte(i) & 0x3f);
    }
    text->remove_prefix(length);
    if (value < least || (value >= 0xd800 && value < 0xe000) || value > 0x10ffff)
        return kReplacement;
    return value;
}

// Characters that move, hide or break the text around them rather than show: C0 and C1 controls,
// the bidirectional marks, embeddings, overrides and isolates, zero-width and other invisible
// format characters, the line and paragraph separators, the byte-order mark, the interlinear
// annotation marks and the tag characters.
bool isUnshowable(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xad || c == 0x61c || c == 0x180e ||
           (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) ||
           c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) || (c >= 0xe0000 && c <= 0xe007f);
}

void append(std::string *out, char32_t c) {
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xc0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out->push_back(char(0xe0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3f)));
        out->push_back(char(0x80 | (c & 0x3f)));
    } else {
        out->push_back(char(0xf0 | (c >> 18)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3f)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3f)));
        out->push_back(char(0x80 | (c & 0x3f)));
    }
}

bool isSpace(char32_t c) {
    return c == ' ' || c == 0xa0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200a);
}

} // namespace

std::string shown(std::string_view name) {
    std::string out = shownText(name);
    return out.empty() ? std::string(kNoName) : out;
}

std::string shownText(std::string_view text) {
    std::u32string characters;
    while (!text.empty()) {
        const char32_t c = takeCharacter(&text);
        characters.push_back(isUnshowable(c) ? kReplacement : c);
    }
    size_t first = 0;
    size_t end = characters.size();
    while (first < end && isSpace(characters[first]))
        ++first;
    while (end > first && isSpace(characters[end - 1]))
        --end;
    const bool cut = end - first > kShownLimit;
    std::string out;
    for (size_t i = first; i < (cut ? first + kShownLimit - 1 : end); ++i)
        append(&out, characters[i]);
    if (cut)
        out += kEllipsis;
    return out;
}

} // namespace PhoneNames
