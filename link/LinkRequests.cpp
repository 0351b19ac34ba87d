#include "LinkRequests.h"

#include <vector>

namespace LinkRequests {

namespace {

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        out.push_back(
            line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return out;
        start = tab + 1;
    }
}

} // namespace

std::string cleanField(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return out;
}

std::string phoneLine(const LinkedPhone &phone) {
    std::string line(kPhone);
    for (const std::string *field :
         {&phone.session, &phone.address, &phone.name, &phone.platform, &phone.model, &phone.osVersion})
        line += "\t" + cleanField(*field);
    return line + (phone.locked ? "\tlocked" : "\topen");
}

std::optional<LinkedPhone> readPhoneLine(std::string_view line) {
    const std::vector<std::string_view> f = fields(line);
    if (f.size() != 8 || f[0] != kPhone || f[1].empty() || (f[7] != "locked" && f[7] != "open"))
        return std::nullopt;
    LinkedPhone phone;
    phone.session = f[1];
    phone.address = f[2];
    phone.name = f[3];
    phone.platform = f[4];
    phone.model = f[5];
    phone.osVersion = f[6];
    phone.locked = f[7] == "locked";
    return phone;
}

std::string errorLine(std::string_view text) {
    return std::string(kError) + "\t" + cleanField(text);
}

Request readRequest(std::string_view line) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return {std::string(line), {}};
    return {std::string(line.substr(0, space)), std::string(line.substr(space + 1))};
}

} // namespace LinkRequests
