// The control file of a setup package as a Windows CE 3.0 handset's installer (wceload) reads it:
// the cabinet's first member, "<name>.000", which says for which processor and CE versions the
// package is, which of the cabinet's members ("0LumenVe.001") go where under which name, and the
// Start menu shortcuts to make. Written by the build's package maker and read by the emulated
// phone's installer, so that both take the one form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CeSetup {

// Folders as the control file names them: CE's own folders by their macro.
inline constexpr char kProgramFiles[] = "%CE1%"; // \Program Files
inline constexpr char kStartMenu[] = "%CE17%";   // \Windows\Start Menu
inline constexpr uint32_t kAnyProcessor = 0;
inline constexpr uint32_t kStrongArm = 2577;

struct File {
    uint16_t member = 0; // the cabinet's member of this number: "<8 characters>.<member, 3 digits>"
    std::string folder;  // where it goes: "%CE1%\LumenVeil"
    std::string name;    // its name there: "LumenVeil.exe"
};

// A shortcut named `name` ("LumenVeil", made as "LumenVeil.lnk") in `folder` to file `member`.
struct Link {
    std::string folder; // a CE folder macro, "%CE17%"
    std::string name;
    uint16_t member = 0;
};

struct Setup {
    uint32_t processor = kAnyProcessor;          // dwProcessorType; 0 for any
    uint32_t minimumMajor = 3, minimumMinor = 0; // the CE versions it is for
    uint32_t maximumMajor = 3, maximumMinor = 0;
    std::string application; // "LumenVeil"
    std::string provider;    // "Lumen Veil"
    std::vector<File> files;
    std::vector<Link> links;
};

// The control file's bytes.
std::string write(const Setup &setup);
// Reads `bytes`; false, with `error` saying what is wrong, for no control file or a damaged one.
bool read(const std::string &bytes, Setup *setup, std::string *error);

// The cabinet member names: "LumenVei.000" for the control file, "0LumenVe.001" for file 1.
std::string controlMemberName(const std::string &application);
std::string fileMemberName(const std::string &name, uint16_t member);

} // namespace CeSetup
