// The table of the four phone screens that every part of the program works through.
#pragma once

#include <array>

// The four phone screens, in the order every command takes them.
struct ScreenSlot {
    const char16_t *phonePath; // the phone file the screen shows
    const char *backupName;    // its name in a backup folder
    const char *menuItem;      // its item of the "Set As" menu
    const char *menuName;      // the submenu that holds the item
    const char *itemName;      // the item's caption in that submenu
    const char *name;          // the screen in words
    const char *missingText;   // what a backup folder without its file lacks
    const char16_t *setting;   // the phone's registry value naming the picture the screen shows
};
inline constexpr std::array<ScreenSlot, 4> kScreenSlots = {{
    {u"\\IPSM\\Startup1.gif", "Startup1.gif", "SU1", "Startup Screen", "Screen 1", "Startup Screen 1",
     "This directory appears not to have the 1st startup screen. Please select a good backup.", u"MSBitmap"},
    {u"\\IPSM\\Startup2.gif", "Startup2.gif", "SU2", "Startup Screen", "Screen 2", "Startup Screen 2",
     "This directory appears not to have the 2nd startup screen. Please select a good backup.",
     u"CarrierBitmap"},
    {u"\\IPSM\\ShutDown1.gif", "ShutDown1.gif", "SD1", "Shut Down Screen", "Screen 1", "Shut Down Screen 1",
     "This directory appears not to have the 1st shut down screen. Please select a good backup.",
     u"MSShutdownBitmap"},
    {u"\\IPSM\\ShutDown2.gif", "ShutDown2.gif", "SD2", "Shut Down Screen", "Screen 2", "Shut Down Screen 2",
     "This directory appears not to have the 2nd shut down screen. Please select a good backup.",
     u"CarrierShutdownBitmap"},
}};
enum ScreenSlotIndex { Startup1, Startup2, ShutDown1, ShutDown2 };
