// Builds resources for the stand-in's tests: dialog templates, soft-key bars, menus and string
// blocks, made into modules; and a dialog procedure that records what it hears.
#pragma once

#include "ResImage.h"

#include <windows.h>

#include <WinceHost.h>
#include <aygshell.h>
#include <commctrl.h>

#include <functional>
#include <map>
#include <optional>

namespace testmodule {

constexpr uint16_t kMenuType = 4, kDialogType = 5, kStringType = 6, kRcDataType = 10;
// These are the predefined window class ordinals a dialog template can use in place of a class
// name.
constexpr uint16_t kEdit = 0x81, kStatic = 0x82;

struct ControlLayout {
    uint32_t style;
    int16_t x, y, cx, cy;
    uint16_t id;
    uint16_t atom = kEdit;
    std::u16string text = {};
    std::u16string className = {}; // instead of the atom when not empty
};

struct DialogLayout {
    uint32_t style = WS_POPUP | WS_VISIBLE | DS_SETFONT;
    int16_t x = 0, y = 0, cx = 40, cy = 40;
    std::u16string title = {};
    std::vector<ControlLayout> controls = {};
};

constexpr uint32_t kEditStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr uint32_t kLabelStyle = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;

// Writes the classic dialog template, not the extended one: a fixed header, then the optional
// font, then the controls in order. The control count goes out before the controls, so it must
// match the number the loop writes.
inline std::vector<uint8_t> dialogBytes(const DialogLayout &layout) {
    res::Writer w;
    w.dword(layout.style);
    w.dword(0);
    w.word(static_cast<uint16_t>(layout.controls.size()));
    for (int16_t v : {layout.x, layout.y, layout.cx, layout.cy})
        w.word(static_cast<uint16_t>(v));
    w.word(0); // no menu
    w.word(0); // the dialog class
    w.text(layout.title);
    // A reader looks for the font size and face only when this style bit is set. Writing them
    // without it, or omitting them with it, would shift everything that follows.
    if (layout.style & DS_SETFONT) {
        w.word(8);
        w.text(u"System");
    }
    for (const ControlLayout &c : layout.controls) {
        // The format starts each control on a four-byte boundary, and the texts before it can end
        // off one.
        w.align4();
        w.dword(c.style);
        w.dword(0);
        for (int16_t v : {c.x, c.y, c.cx, c.cy})
            w.word(static_cast<uint16_t>(v));
        w.word(c.id);
        if (c.className.empty()) {
            // 0xFFFF says that the next word is a class ordinal and not the first character of a
            // class name.
            w.word(0xFFFF);
            w.word(c.atom);
        } else {
            w.text(c.className);
        }
        w.text(c.text);
        w.word(0); // no creation data
    }
    return w.bytes();
}

struct KeyLayout {
    uint16_t command;
    uint16_t label;
    uint16_t popup = NOMENU;
    uint16_t state = TBSTATE_ENABLED;
    uint16_t style = TBSTYLE_AUTOSIZE;
    // I_IMAGENONE is negative, so the cast keeps its low 16 bits to fit the resource word.
    uint16_t image = static_cast<uint16_t>(I_IMAGENONE);
};

// Writes two header words, then seven words for each key; two keys make 4 + 2 * 14 = 32 bytes.
inline std::vector<uint8_t> softKeyBarBytes(uint16_t menuId, const std::vector<KeyLayout> &keys) {
    res::Writer w;
    w.word(menuId);
    w.word(static_cast<uint16_t>(keys.size()));
    for (const KeyLayout &k : keys) {
        // The stored order differs from the order of the KeyLayout fields, and a zero word sits
        // between label and popup.
        for (uint16_t v : {k.image, k.command, k.state, k.style, k.label, uint16_t{0}, k.popup})
            w.word(v);
    }
    return w.bytes();
}

struct MenuItemLayout {
    uint16_t id;
    std::u16string text;
};

// Each inner vector becomes one untitled popup. Give every popup at least one item, because the
// end mark of a popup is carried by its last item.
inline std::vector<uint8_t> menuBytes(const std::vector<std::vector<MenuItemLayout>> &popups) {
    res::Writer w;
    w.word(0);
    w.word(0);
    for (size_t p = 0; p < popups.size(); ++p) {
        // 0x10 marks a popup and 0x80 the last entry at its level, so two popups get 0x10 and then
        // 0x90. A popup has no id word, unlike the items below.
        w.word(static_cast<uint16_t>(0x10 | (p + 1 == popups.size() ? 0x80 : 0)));
        w.text(u"");
        for (size_t i = 0; i < popups[p].size(); ++i) {
            w.word(i + 1 == popups[p].size() ? 0x80 : 0);
            w.word(popups[p][i].id);
            w.text(popups[p][i].text);
        }
    }
    return w.bytes();
}

// A block of sixteen strings; `withZero` stores each with its terminating zero, as rc /n does.
inline std::vector<uint8_t> stringBlock(const std::map<int, std::u16string> &strings, bool withZero = true) {
    res::Writer w;
    for (int index = 0; index < 16; ++index) {
        auto found = strings.find(index);
        if (found == strings.end()) {
            // An absent string still takes a zero length, since readers find a string by counting
            // past those before it.
            w.word(0);
            continue;
        }
        // The length counts the stored zero too: "OK" gets 3 with it and 2 without.
        w.word(static_cast<uint16_t>(found->second.size() + (withZero ? 1 : 0)));
        for (char16_t c : found->second)
            w.word(c);
        if (withZero)
            w.word(0);
    }
    return w.bytes();
}

inline res::Entry entry(uint16_t type, uint16_t name, std::vector<uint8_t> data) {
    return res::Entry{{type, {}}, {name, {}}, 0x0409, 0x1030, std::move(data)};
}

inline HINSTANCE load(const std::vector<res::Entry> &entries, bool padLast = true) {
    // This vector ends with the function, so the module is loaded from what res::keep returns, not
    // from the vector itself.
    const std::vector<uint8_t> image = res::write(entries, padLast);
    return wince::loadModule(res::keep(image), image.size());
}

// Runs dialog `id` of `module` with the recording procedure.
INT_PTR runDialog(HINSTANCE module, uint16_t id, LPARAM param = 0);

struct Message {
    HWND window;
    UINT message;
    WPARAM wParam;
    // Kept as the raw value: if it was a pointer, its target may be gone by the time a test looks.
    LPARAM lParam;
};

// What the recording procedure heard, and what it does with each message (FALSE when unset).
struct Recorder {
    Recorder();
    ~Recorder();
    std::vector<Message> messages;
    std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> handle;

    // Returns copies in recorded order, or an empty vector when there is no match.
    std::vector<Message> of(UINT message) const {
        std::vector<Message> found;
        for (const Message &m : messages) {
            if (m.message == message)
                found.push_back(m);
        }
        return found;
    }
};

INT_PTR CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace testmodule
