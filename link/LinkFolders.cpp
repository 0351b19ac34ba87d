#include "LinkFolders.h"

#include <algorithm>
#include <cstdlib>

#include <dirent.h>

namespace LinkFolders {

namespace {

constexpr const char *kSystemFolders = "/run/lumenveil";

std::vector<std::string> split(const std::string &list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        if (end > start)
            out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> systemFolders() {
    std::vector<std::string> out;
    DIR *dir = opendir(kSystemFolders);
    if (!dir)
        return out;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            out.push_back(std::string(kSystemFolders) + "/" + name);
    }
    closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

std::string userFolder() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return {};
    return std::string(runtime) + "/lumenveil";
}

std::vector<std::string> searchList() {
    if (const char *given = std::getenv("LUMENVEIL_LINK_DIRS"))
        return split(given);
    std::vector<std::string> out;
    if (const std::string user = userFolder(); !user.empty())
        out.push_back(user);
    for (std::string &folder : systemFolders())
        out.push_back(std::move(folder));
    return out;
}

} // namespace LinkFolders
