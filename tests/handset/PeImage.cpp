#include "PeImage.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kDebugDirectory = 6;
constexpr uint32_t kOrdinalFlag = 0x80000000u;

// Bounded reads of the file: a read past its end sets `ok` false and gives 0.
struct Reader {
    const QByteArray &bytes;
    bool ok = true;

    template <typename T> T at(uint64_t offset) {
        if (offset + sizeof(T) > uint64_t(bytes.size())) {
            ok = false;
            return 0;
        }
        T value = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            value = T(value | T(uint8_t(bytes.at(qsizetype(offset + i)))) << (8 * i));
        return value;
    }
    std::string text(uint64_t offset, size_t most) {
        std::string out;
        for (; out.size() < most; ++offset) {
            if (offset >= uint64_t(bytes.size())) {
                ok = false;
                return out;
            }
            const char c = bytes[qsizetype(offset)];
            if (c == '\0')
                break;
            out += c;
        }
        return out;
    }
};

// The file offset of the address `rva`, in the section that holds it; 0 when none does.
uint64_t fileOffset(const PeImage &image, uint32_t rva) {
    for (const PeSection &s : image.sections)
        if (rva >= s.virtualAddress && rva < s.virtualAddress + std::max(s.virtualSize, s.rawSize))
            return uint64_t(s.rawOffset) + (rva - s.virtualAddress);
    return 0;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

bool readImports(Reader &r, PeImage *image, uint32_t directory, QString *error) {
    for (uint64_t entry = fileOffset(*image, directory); entry; entry += 20) {
        const uint32_t lookup = r.at<uint32_t>(entry);
        const uint32_t nameRva = r.at<uint32_t>(entry + 12);
        const uint32_t thunks = r.at<uint32_t>(entry + 16);
        if (!r.ok || nameRva == 0)
            break;
        std::set<std::string> &names = image->imports[upper(r.text(fileOffset(*image, nameRva), 256))];
        uint64_t thunk = fileOffset(*image, lookup ? lookup : thunks);
        for (uint32_t value = r.at<uint32_t>(thunk); r.ok && value; value = r.at<uint32_t>(thunk += 4))
            names.insert(value & kOrdinalFlag ? "#" + std::to_string(value & 0xffff)
                                              : r.text(fileOffset(*image, value) + 2, 256));
    }
    if (!r.ok)
        *error = QStringLiteral("the import table runs past the end of the file");
    return r.ok;
}

} // namespace

bool ReadPeImage(const QByteArray &bytes, PeImage *image, QString *error) {
    Reader r{bytes};
    if (r.at<uint16_t>(0) != 0x5a4d) {
        *error = QStringLiteral("no MZ header");
        return false;
    }
    const uint32_t pe = r.at<uint32_t>(0x3c);
    if (r.at<uint32_t>(pe) != 0x00004550) {
        *error = QStringLiteral("no PE signature");
        return false;
    }
    const uint64_t file = pe + 4;
    image->machine = r.at<uint16_t>(file);
    const uint16_t sectionCount = r.at<uint16_t>(file + 2);
    image->symbolTable = r.at<uint32_t>(file + 8);
    image->symbolCount = r.at<uint32_t>(file + 12);
    const uint16_t optionalSize = r.at<uint16_t>(file + 16);
    image->characteristics = r.at<uint16_t>(file + 18);
    const uint64_t optional = file + 20;
    image->magic = r.at<uint16_t>(optional);
    if (image->magic != 0x10b) {
        *error = QStringLiteral("no PE32 optional header");
        return false;
    }
    image->entryPoint = r.at<uint32_t>(optional + 16);
    image->imageBase = r.at<uint32_t>(optional + 28);
    image->subsystemMajor = r.at<uint16_t>(optional + 48);
    image->subsystemMinor = r.at<uint16_t>(optional + 50);
    image->subsystem = r.at<uint16_t>(optional + 68);
    image->dllCharacteristics = r.at<uint16_t>(optional + 70);
    const uint32_t directories = r.at<uint32_t>(optional + 92);
    auto directory = [&](uint32_t index, uint64_t field) {
        return index < directories ? r.at<uint32_t>(optional + 96 + index * 8 + field) : 0;
    };
    const uint32_t imports = directory(kImportDirectory, 0);
    image->debugDirectorySize = directory(kDebugDirectory, 4);
    for (uint64_t s = optional + optionalSize, n = 0; n < sectionCount; ++n, s += 40)
        image->sections.push_back({r.text(s, 8), r.at<uint32_t>(s + 12), r.at<uint32_t>(s + 8),
                                   r.at<uint32_t>(s + 20), r.at<uint32_t>(s + 16)});
    if (!r.ok) {
        *error = QStringLiteral("the headers run past the end of the file");
        return false;
    }
    return imports == 0 || readImports(r, image, imports, error);
}
