// Stands in for a phone program in the Start menu tests: writes where it runs from, the phone it
// was given and its arguments into ran.txt beside the phone folder, then ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char **argv) {
    const char *phone = std::getenv("LUMENVEIL_PHONE");
    if (!phone)
        return 1;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) < 0)
        return 1;
    const std::string report = std::string(phone) + "/../ran.txt";
    std::FILE *out = std::fopen(report.c_str(), "w");
    if (!out)
        return 1;
    std::fprintf(out, "%s\n%s\n", self, phone);
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "%s%s", i > 1 ? " " : "", argv[i]);
    std::fprintf(out, "\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
