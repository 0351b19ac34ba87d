// The plain dialog template (DLGTEMPLATE and its DLGITEMTEMPLATEs), read into plain structs
// before any window is made.
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <vector>

namespace wince {

enum class ControlClass { Edit, Static };

struct ControlTemplate {
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    WORD id = 0;
    ControlClass kind = ControlClass::Static;
    std::u16string text;
};

struct DialogTemplate {
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::u16string title;
    WORD pointSize = 8;
    std::u16string font = u"System";
    std::vector<ControlTemplate> controls;
};

// Reads `bytes` as a plain template with the default dialog class and no menu, whose controls
// are Edit and Static controls without extended styles or creation data, and whose styles are
// those this stand-in draws. False with the reason when it is cut off, when its counts do not
// fit its bytes, or when it holds anything else.
bool parseDialogTemplate(std::span<const BYTE> bytes, DialogTemplate *out, std::string *why);

} // namespace wince
