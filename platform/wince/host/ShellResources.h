// The soft-key bar's RCDATA resource and the standard menu resource that holds its pop-ups, read
// into plain structs.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wince {

struct SoftKeyTemplate {
    WORD command = 0;
    bool enabled = false;
    WORD labelId = 0;
    std::optional<WORD> popup; // index of the pop-up in the bar's menu
};

struct SoftKeyBarTemplate {
    WORD menuId = 0;
    std::vector<SoftKeyTemplate> keys; // the left key first
};

struct MenuItemTemplate {
    WORD id = 0;
    std::u16string text;
};

struct PopupTemplate {
    std::u16string text;
    std::vector<MenuItemTemplate> items;
};

// Reads the bar: menu id, key count (1 or 2), and seven words per key. False with the reason
// when the size does not match the count or a key holds what the stand-in does not draw
// (images, states other than enabled, styles other than auto-size and drop-down).
bool parseSoftKeyBar(std::span<const BYTE> bytes, SoftKeyBarTemplate *out, std::string *why);

// Reads a standard menu whose top-level items are pop-ups of plain items. False with the
// reason when it is cut off or holds anything else (extended menus, nested pop-ups, flags).
bool parseMenu(std::span<const BYTE> bytes, std::vector<PopupTemplate> *out, std::string *why);

} // namespace wince
