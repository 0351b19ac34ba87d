#include "LinkFolders.h"

#include <algorithm>
#include <cstdlib>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Where the user's temporary files go: $TMPDIR, or /tmp.
std::string temporaryFolder() {
    const char *given = std::getenv("TMPDIR");
    return given && *given ? given : "/tmp";
}

} // namespace

std::string userFolder() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return temporaryFolder() + "/lumenveil-" + std::to_string(::geteuid());
    return std::string(runtime) + "/lumenveil";
}

std::string privateFolderProblem(const std::string &folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return "The runtime folder " + folder + " cannot be read: " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "The runtime folder " + folder + " is not a folder: something else (a link, a file) is there.";
    if (st.st_uid != ::geteuid())
        return "The runtime folder " + folder + " belongs to another user (uid " + std::to_string(st.st_uid) +
               "): a manager keeps its socket only in a folder of its own user's.";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "The runtime folder " + folder +
               " is open to others, who could put a socket of their own in the " +
               "manager's place: make it the user's alone (chmod 700) or give another with --runtime-dir.";
    return {};
}

std::vector<std::string> searchList() {
    if (const char *given = std::getenv("LUMENVEIL_LINK_DIRS"))
        return split(given);
    std::vector<std::string> out;
    // Another's socket in a folder that is not the user's alone would hear the user's passwords.
    if (const std::string user = userFolder(); privateFolderProblem(user).empty())
        out.push_back(user);
    for (std::string &folder : systemFolders())
        out.push_back(std::move(folder));
    return out;
}

} // namespace LinkFolders
