#include "CeSetup.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

namespace CeSetup {

namespace {

constexpr size_t kHeaderSize = 100;
constexpr char kSignature[] = "MSCE";

void put16(std::string *out, uint32_t value) {
    out->push_back(char(value & 0xff));
    out->push_back(char((value >> 8) & 0xff));
}
void put32(std::string *out, uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}
void set16(std::string *out, size_t at, uint32_t value) {
    (*out)[at] = char(value & 0xff);
    (*out)[at + 1] = char((value >> 8) & 0xff);
}
void set32(std::string *out, size_t at, uint32_t value) {
    set16(out, at, value & 0xffff);
    set16(out, at + 2, value >> 16);
}

// A text with its zero, as each of the file's texts is kept.
void putText(std::string *out, const std::string &text) {
    *out += text;
    out->push_back('\0');
}

std::vector<std::string> split(const std::string &path) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = path.find('\\', from)) != std::string::npos; from = at + 1)
        parts.push_back(path.substr(from, at - from));
    parts.push_back(path.substr(from));
    return parts;
}

// The STRINGS section's texts, each once, numbered from 1 in the order first used.
class Strings {
public:
    uint16_t id(const std::string &text) {
        const auto found = std::find(m_texts.begin(), m_texts.end(), text);
        if (found != m_texts.end())
            return uint16_t(found - m_texts.begin() + 1);
        m_texts.push_back(text);
        return uint16_t(m_texts.size());
    }
    // A path's parts as a list of string ids ending in 0.
    std::string idList(const std::string &path) {
        std::string out;
        for (const std::string &part : split(path))
            put16(&out, id(part));
        put16(&out, 0);
        return out;
    }
    const std::vector<std::string> &texts() const { return m_texts; }

private:
    std::vector<std::string> m_texts;
};

// Bounded reads of the file: a read past its end sets `ok` false and gives 0.
struct Reader {
    const std::string &bytes;
    bool ok = true;

    uint32_t u16(size_t at) {
        if (at + 2 > bytes.size()) {
            ok = false;
            return 0;
        }
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8;
    }
    uint32_t u32(size_t at) { return u16(at) | u16(at + 2) << 16; }
    std::string text(size_t at, size_t length) {
        if (length == 0 || at + length > bytes.size()) {
            ok = false;
            return {};
        }
        std::string out = bytes.substr(at, length);
        out.resize(std::min(out.size(), out.find('\0')));
        return out;
    }
};

} // namespace

std::string controlMemberName(const std::string &application) {
    return application.substr(0, 8) + ".000";
}

std::string fileMemberName(const std::string &name, uint16_t member) {
    // "0" and the first 7 letters and digits of the name before its extension.
    std::string stem;
    for (size_t i = 0; i < name.size() && name[i] != '.' && stem.size() < 7; ++i) {
        if (std::isalnum(static_cast<unsigned char>(name[i])))
            stem += name[i];
    }
    char extension[8];
    std::snprintf(extension, sizeof extension, ".%03u", unsigned(member % 1000));
    return "0" + stem + extension;
}

std::string write(const Setup &setup) {
    Strings strings;
    std::vector<std::string> folders; // DIRS, numbered from 1
    std::string dirs;
    std::string files;
    std::string links;
    const auto folderId = [&](const std::string &folder) {
        const auto found = std::find(folders.begin(), folders.end(), folder);
        if (found != folders.end())
            return uint16_t(found - folders.begin() + 1);
        folders.push_back(folder);
        const std::string ids = strings.idList(folder);
        put16(&dirs, uint32_t(folders.size()));
        put16(&dirs, uint32_t(ids.size()));
        dirs += ids;
        return uint16_t(folders.size());
    };
    for (const File &file : setup.files) {
        put16(&files, file.member);
        put16(&files, folderId(file.folder));
        put16(&files, 0);
        put32(&files, 0); // flags: none
        put16(&files, uint32_t(file.name.size() + 1));
        putText(&files, file.name);
    }
    for (const Link &link : setup.links) {
        const std::string ids = strings.idList(link.name);
        put16(&links, 0);
        put16(&links, 0);
        // The base folder is the number of its %CEn% macro; the target a file (type 1).
        put16(&links, uint32_t(std::stoul(link.folder.substr(3))));
        put16(&links, link.member);
        put16(&links, 1);
        put16(&links, uint32_t(ids.size()));
        links += ids;
    }
    std::string stringsSection;
    for (size_t i = 0; i < strings.texts().size(); ++i) {
        put16(&stringsSection, uint32_t(i + 1));
        put16(&stringsSection, uint32_t(strings.texts()[i].size() + 1));
        putText(&stringsSection, strings.texts()[i]);
    }

    std::string out(kHeaderSize, '\0');
    out.replace(0, 4, kSignature);
    set32(&out, 0x0c, 1);
    set32(&out, 0x10, 1);
    set32(&out, 0x14, setup.processor);
    set32(&out, 0x18, setup.minimumMajor);
    set32(&out, 0x1c, setup.minimumMinor);
    set32(&out, 0x20, setup.maximumMajor);
    set32(&out, 0x24, setup.maximumMinor);
    set32(&out, 0x28, 0);          // the lowest build
    set32(&out, 0x2c, 0xffffffff); // the highest
    set16(&out, 0x30, uint32_t(strings.texts().size()));
    set16(&out, 0x32, uint32_t(folders.size()));
    set16(&out, 0x34, uint32_t(setup.files.size()));
    set16(&out, 0x3a, uint32_t(setup.links.size()));
    set16(&out, 0x54, uint32_t(out.size()));
    set16(&out, 0x56, uint32_t(setup.application.size() + 1));
    putText(&out, setup.application);
    set16(&out, 0x58, uint32_t(out.size()));
    set16(&out, 0x5a, uint32_t(setup.provider.size() + 1));
    putText(&out, setup.provider);
    // STRINGS, DIRS, FILES, REGHIVES and REGKEYS (none), LINKS, each at its offset.
    for (const auto &[offsetAt, section] : {std::pair<size_t, const std::string *>{0x3c, &stringsSection},
                                            {0x40, &dirs},
                                            {0x44, &files},
                                            {0x48, nullptr},
                                            {0x4c, nullptr},
                                            {0x50, &links}}) {
        set32(&out, offsetAt, uint32_t(out.size()));
        if (section)
            out += *section;
    }
    set32(&out, 0x08, uint32_t(out.size()));
    return out;
}

bool read(const std::string &bytes, Setup *setup, std::string *error) {
    Reader r{bytes};
    if (bytes.size() < kHeaderSize || bytes.compare(0, 4, kSignature) != 0) {
        *error = "it has no Windows CE setup control file";
        return false;
    }
    setup->processor = r.u32(0x14);
    setup->minimumMajor = r.u32(0x18);
    setup->minimumMinor = r.u32(0x1c);
    setup->maximumMajor = r.u32(0x20);
    setup->maximumMinor = r.u32(0x24);
    setup->application = r.text(r.u16(0x54), r.u16(0x56));
    setup->provider = r.text(r.u16(0x58), r.u16(0x5a));

    std::map<uint32_t, std::string> strings;
    for (size_t n = r.u16(0x30), at = r.u32(0x3c); n > 0 && r.ok; --n) {
        const uint32_t length = r.u16(at + 2);
        strings[r.u16(at)] = r.text(at + 4, length);
        at += 4 + length;
    }
    // A list of string ids ending in 0, as a path.
    const auto path = [&](size_t at, size_t length) {
        std::string out;
        for (size_t i = 0; i + 2 <= length && r.ok; i += 2) {
            const uint32_t id = r.u16(at + i);
            if (id == 0)
                break;
            if (!strings.count(id))
                r.ok = false;
            out += (i == 0 ? "" : "\\") + strings[id];
        }
        return out;
    };
    std::map<uint32_t, std::string> folders;
    for (size_t n = r.u16(0x32), at = r.u32(0x40); n > 0 && r.ok; --n) {
        const uint32_t length = r.u16(at + 2);
        folders[r.u16(at)] = path(at + 4, length);
        at += 4 + length;
    }
    setup->files.clear();
    for (size_t n = r.u16(0x34), at = r.u32(0x44); n > 0 && r.ok; --n) {
        const uint32_t folder = r.u16(at + 2);
        const uint32_t length = r.u16(at + 10);
        if (!folders.count(folder))
            r.ok = false;
        setup->files.push_back({uint16_t(r.u16(at)), folders[folder], r.text(at + 12, length)});
        at += 12 + length;
    }
    setup->links.clear();
    for (size_t n = r.u16(0x3a), at = r.u32(0x50); n > 0 && r.ok; --n) {
        const uint32_t length = r.u16(at + 10);
        if (r.u16(at + 8) != 1) // a shortcut to a folder: none this system makes
            r.ok = false;
        setup->links.push_back(
            {"%CE" + std::to_string(r.u16(at + 4)) + "%", path(at + 12, length), uint16_t(r.u16(at + 6))});
        at += 12 + length;
    }
    if (r.u16(0x36) != 0 || r.u16(0x38) != 0) {
        *error = "its control file sets registry values, which this phone's installer does not";
        return false;
    }
    if (!r.ok)
        *error = "its control file is damaged";
    return r.ok;
}

} // namespace CeSetup
