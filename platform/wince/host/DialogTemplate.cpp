/*
 * Turns the bytes of a dialog template into a DialogTemplate in one forward pass.
 * parseDialogTemplate has a single TemplateReader read the head, which also yields the number of
 * controls, and then that many controls. The order matters, because these calls share one position
 * in the bytes. Each part is read before its values are checked, and the first failure writes its
 * reason and ends the parse. The output is filled along the way, so after a failure it may hold
 * part of a dialog.
 */
#include "DialogTemplate.h"

#include "ByteReader.h"

#include <QString>

#include <cstdio>

namespace wince {

namespace {

// The dialog styles that head accepts; another bit makes it refuse the template. DS_SETFONT also
// changes the layout, since it decides whether font fields follow the title.
constexpr DWORD kDialogStyles = WS_POPUP | WS_VISIBLE | WS_VSCROLL | DS_SETFONT;
constexpr DWORD kControlStyles = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_GROUP | WS_TABSTOP;
constexpr DWORD kEditStyles = kControlStyles | ES_AUTOHSCROLL;
// SS_LEFT is 0, so it adds no bit to the mask. A static with style 0x50000001 (SS_CENTER) leaves
// bit 0x1 outside the mask and is refused.
constexpr DWORD kStaticStyles = kControlStyles | SS_LEFT;
// The predefined classes by number.
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;

std::string hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The class field holds either a number or a name, and isOrdinal picks which one is compared. On
// false *out keeps its old value.
bool classOf(const NameOrOrdinal &name, ControlClass *out) {
    const QString text = QStringView(name.text).toString();
    if (name.isOrdinal ? name.ordinal == kEditAtom : text.compare("Edit", Qt::CaseInsensitive) == 0) {
        *out = ControlClass::Edit;
        return true;
    }
    if (name.isOrdinal ? name.ordinal == kStaticAtom : text.compare("Static", Qt::CaseInsensitive) == 0) {
        *out = ControlClass::Static;
        return true;
    }
    return false;
}

// Reads one part after another, keeping the first failure's reason.
class TemplateReader {
public:
    TemplateReader(std::span<const BYTE> bytes, std::string *why) : m_reader(bytes), m_why(why) {}

    bool head(DialogTemplate *out, WORD *count) {
        DWORD extendedStyle = 0;
        NameOrOrdinal menu, windowClass;
        // The && chain stops at the first failed read, so no later field is taken from a wrong
        // position.
        if (!fields("the template's head", m_reader.dword(&out->style) && m_reader.dword(&extendedStyle) &&
                                               m_reader.word(count) &&
                                               rect(&out->x, &out->y, &out->cx, &out->cy)))
            return false;
        // An extended template begins with the words 1 and 0xFFFF, which read as a style give
        // 0xFFFF0001. This test has to come before the style mask, which would refuse the same
        // value with a misleading reason.
        if (LOWORD(out->style) == 1 && HIWORD(out->style) == 0xFFFF)
            return refuse("extended templates (DLGTEMPLATEEX) are not supported");
        if (out->style & ~kDialogStyles)
            return refuse("dialog style " + hex(out->style) + " holds styles that are not supported");
        if (extendedStyle != 0)
            return refuse("extended dialog styles are not supported");
        if (out->cx < 0 || out->cy < 0)
            return refuse("the dialog has a negative size");
        if (!fields("the dialog's menu, class and title", m_reader.nameOrOrdinal(&menu) &&
                                                              m_reader.nameOrOrdinal(&windowClass) &&
                                                              m_reader.text(&out->title)))
            return false;
        if (menu.isOrdinal || !menu.text.empty())
            return refuse("a menu in the template is not supported");
        if (windowClass.isOrdinal || !windowClass.text.empty())
            return refuse("a dialog class of its own is not supported");
        // Point size and font name are present only with DS_SETFONT. Without it nothing more may
        // be read here, as the first control comes next, and the struct keeps the font it had (8
        // point "System" in a fresh one).
        if (out->style & DS_SETFONT)
            return fields("the dialog's font", m_reader.word(&out->pointSize) && m_reader.text(&out->font));
        return true;
    }

    bool control(int index, int count, ControlTemplate *out) {
        const std::string which = "control " + std::to_string(index + 1) + " of " + std::to_string(count);
        DWORD extendedStyle = 0;
        NameOrOrdinal windowClass, title;
        WORD extraSize = 0;
        // Each control starts on a DWORD boundary. Aligning before a control rather than after it
        // means the last one needs no padding behind it.
        if (!fields(which, m_reader.alignToDword() && m_reader.dword(&out->style) &&
                               m_reader.dword(&extendedStyle) && rect(&out->x, &out->y, &out->cx, &out->cy) &&
                               m_reader.word(&out->id) && m_reader.nameOrOrdinal(&windowClass) &&
                               m_reader.nameOrOrdinal(&title) && m_reader.word(&extraSize)))
            return false;
        if (!classOf(windowClass, &out->kind))
            return refuse(which + " has a class that is not supported (Edit and Static are)");
        const DWORD allowed = out->kind == ControlClass::Edit ? kEditStyles : kStaticStyles;
        // Two tests in one: WS_CHILD must be present, and no bit outside the class's mask may be.
        // The class must be known first, since ES_AUTOHSCROLL is accepted for an Edit but not for
        // a Static.
        if (!(out->style & WS_CHILD) || (out->style & ~allowed))
            return refuse(which + ": style " + hex(out->style) + " is not supported");
        if (extendedStyle != 0)
            return refuse(which + ": extended styles are not supported");
        if (out->cx < 0 || out->cy < 0)
            return refuse(which + " has a negative size");
        if (title.isOrdinal)
            return refuse(which + ": a title by number is not supported");
        if (extraSize != 0)
            return refuse(which + ": creation data is not supported");
        out->text = title.text;
        return true;
    }

private:
    bool rect(short *x, short *y, short *cx, short *cy) {
        return m_reader.shortValue(x) && m_reader.shortValue(y) && m_reader.shortValue(cx) &&
               m_reader.shortValue(cy);
    }
    // The reads run while the argument is evaluated, before this body does; here their result is
    // just turned into a reason.
    bool fields(const std::string &what, bool read) {
        if (read)
            return true;
        return refuse(what + " is cut off at byte " + std::to_string(m_reader.size()));
    }
    bool refuse(const std::string &why) {
        *m_why = why;
        return false;
    }

    ByteReader m_reader;
    std::string *m_why;
};

} // namespace

bool parseDialogTemplate(std::span<const BYTE> bytes, DialogTemplate *out, std::string *why) {
    TemplateReader reader(bytes, why);
    WORD count = 0;
    if (!reader.head(out, &count))
        return false;
    // Controls are appended below, so those of an earlier parse into the same struct must go
    // first. A count of 0 leaves the list empty and is a success.
    out->controls.clear();
    for (int i = 0; i < count; ++i) {
        ControlTemplate control;
        if (!reader.control(i, count, &control))
            return false;
        out->controls.push_back(control);
    }
    return true;
}

} // namespace wince
