// A PE executable read as a loader reads it: its file and optional headers, its sections and its
// imports. Only what the handset tests check; a file that is cut off or no PE is refused.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct PeSection {
    std::string name;
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;
    uint32_t rawSize = 0;
};

struct PeImage {
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint32_t symbolTable = 0; // offset of the COFF symbols: 0 once stripped
    uint32_t symbolCount = 0;
    uint16_t magic = 0;
    uint32_t entryPoint = 0;
    uint32_t imageBase = 0;
    uint16_t subsystemMajor = 0;
    uint16_t subsystemMinor = 0;
    uint16_t subsystem = 0;
    uint16_t dllCharacteristics = 0;
    uint32_t debugDirectorySize = 0;
    std::vector<PeSection> sections;
    // Each DLL's imports, upper-cased DLL name first: a name, or "#N" for an import by ordinal N.
    std::map<std::string, std::set<std::string>> imports;
};

// Reads `bytes` into `image`. False, with `error` saying what is wrong, for no PE or one cut off.
bool ReadPeImage(const QByteArray &bytes, PeImage *image, QString *error);
