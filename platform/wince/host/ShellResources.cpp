/*
 * Reads the soft-key bar and its menu into plain structs. The bar is a fixed layout whose size
 * follows from its key count, while the menu is a run of items that ends at a flag.
 * parseSoftKeyBar and parseMenu each move one ByteReader forward through parseKey or parsePopup,
 * so a helper must leave it exactly where the next part starts. The two results are tied by a
 * key's pop-up index, which is stored as read.
 */
#include "ShellResources.h"

#include "ByteReader.h"

#include <aygshell.h>
#include <commctrl.h>

namespace wince {

namespace {

constexpr WORD kWordsPerKey = 7;
// I_IMAGENONE is negative, so it is cut to a WORD to compare equal to the word in the resource.
constexpr WORD kNoImage = static_cast<WORD>(I_IMAGENONE);
// Menu item flags in a menu resource.
constexpr WORD kPopupFlag = 0x0010; // MF_POPUP
constexpr WORD kEndFlag = 0x0080;   // MF_END: the last item of its level

bool refuse(std::string *why, const std::string &reason) {
    *why = reason;
    return false;
}

bool parseKey(ByteReader *reader, int index, SoftKeyTemplate *out, std::string *why) {
    const std::string which = "soft key " + std::to_string(index + 1);
    WORD words[kWordsPerKey];
    for (WORD &word : words) {
        if (!reader->word(&word))
            return refuse(why, which + " is cut off");
    }
    // Words 1 and 4, the command and the label's string id, can hold any value and are copied
    // below without a check.
    const WORD image = words[0], state = words[2], style = words[3], reserved = words[5], popup = words[6];
    if (image != kNoImage)
        return refuse(why, which + ": images are not supported");
    if (state & ~TBSTATE_ENABLED)
        return refuse(why, which + ": states other than TBSTATE_ENABLED are not supported");
    if (style & ~(TBSTYLE_AUTOSIZE | TBSTYLE_DROPDOWN))
        return refuse(why,
                      which + ": styles other than TBSTYLE_AUTOSIZE and TBSTYLE_DROPDOWN are not supported");
    if (reserved != 0)
        return refuse(why, which + ": the reserved word is not 0");
    out->command = words[1];
    out->enabled = state & TBSTATE_ENABLED;
    out->labelId = words[4];
    // Index 0 is a real pop-up, so a key without one leaves the optional empty.
    if (popup != NOMENU)
        out->popup = popup;
    return true;
}

bool parsePopup(ByteReader *reader, PopupTemplate *out, bool *last, std::string *why) {
    WORD flags = 0;
    // A pop-up has no id word, unlike the plain items below: its text follows the flags directly.
    if (!reader->word(&flags) || !reader->text(&out->text))
        return refuse(why, "the menu is cut off at byte " + std::to_string(reader->size()));
    // The end flag tells the position, not the kind, so it is masked out: 0x0010 is a pop-up with
    // more to follow, 0x0090 the last one.
    if ((flags & ~kEndFlag) != kPopupFlag)
        return refuse(why, "the menu's top-level items must be plain pop-ups");
    *last = flags & kEndFlag;
    // This loop reuses flags, so *last has to be set before it. The body runs before the end flag
    // is tested, so a pop-up that parses has at least one item.
    for (bool end = false; !end;) {
        MenuItemTemplate item;
        if (!reader->word(&flags) || !reader->word(&item.id) || !reader->text(&item.text))
            return refuse(why, "the menu is cut off at byte " + std::to_string(reader->size()));
        if (flags & ~kEndFlag)
            return refuse(why, "menu items other than plain ones are not supported");
        end = flags & kEndFlag;
        out->items.push_back(item);
    }
    return true;
}

} // namespace

bool parseSoftKeyBar(std::span<const BYTE> bytes, SoftKeyBarTemplate *out, std::string *why) {
    ByteReader reader(bytes);
    WORD count = 0;
    if (!reader.word(&out->menuId) || !reader.word(&count))
        return refuse(why, "the soft-key bar is cut off");
    if (count < 1 || count > 2)
        return refuse(why, "a soft-key bar has 1 or 2 keys, this one says " + std::to_string(count));
    // Menu id and count take 4 bytes and each key 14, so one key makes 18 bytes and two make 32.
    const size_t expected = 4 + size_t{count} * kWordsPerKey * 2;
    if (bytes.size() != expected)
        return refuse(why, "a soft-key bar of " + std::to_string(count) + " keys holds " +
                               std::to_string(expected) + " bytes, this one " + std::to_string(bytes.size()));
    out->keys.assign(count, SoftKeyTemplate{});
    for (int i = 0; i < count; ++i) {
        if (!parseKey(&reader, i, &out->keys[static_cast<size_t>(i)], why))
            return false;
    }
    return true;
}

bool parseMenu(std::span<const BYTE> bytes, std::vector<PopupTemplate> *out, std::string *why) {
    ByteReader reader(bytes);
    WORD version = 0, offset = 0;
    // The second word gives the number of further header bytes to pass over before the first item.
    if (!reader.word(&version) || !reader.word(&offset) || !reader.skip(offset))
        return refuse(why, "the menu's header is cut off");
    if (version != 0)
        return refuse(why, "extended menus are not supported");
    out->clear();
    // Without an end flag the bytes run out and parsePopup fails, so the loop cannot go on for
    // ever.
    for (bool last = false; !last;) {
        PopupTemplate popup;
        if (!parsePopup(&reader, &popup, &last, why))
            return false;
        out->push_back(popup);
    }
    return true;
}

} // namespace wince
