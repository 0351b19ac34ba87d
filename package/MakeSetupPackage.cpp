// lumenveil-make-setup-package: makes a setup package in the form a Windows CE 3.0 handset's
// installer reads, over gcab: the control file first, then each file under its member name.
//     lumenveil-make-setup-package CAB APPLICATION PROVIDER PROCESSOR FILE=NAME...
// installs each FILE as NAME in "\Program Files\APPLICATION" on a phone of PROCESSOR (its
// dwProcessorType, 0 for any), with a Start menu shortcut to each program (NAME ending in .exe).
#include "CeSetup.h"

#include <libgcab.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

int fail(const std::string &what) {
    std::fprintf(stderr, "lumenveil-make-setup-package: %s\n", what.c_str());
    return 1;
}

bool addFile(GCabFolder *folder, GCabFile *file) {
    const bool added = gcab_folder_add_file(folder, file, FALSE, nullptr, nullptr);
    g_object_unref(file);
    return added;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 6)
        return fail("usage: lumenveil-make-setup-package CAB APPLICATION PROVIDER PROCESSOR FILE=NAME...");
    CeSetup::Setup setup;
    setup.application = argv[2];
    setup.provider = argv[3];
    setup.processor = uint32_t(std::stoul(argv[4]));
    const std::string folder = std::string(CeSetup::kProgramFiles) + "\\" + setup.application;
    GCabCabinet *cab = gcab_cabinet_new();
    GCabFolder *cabFolder = gcab_folder_new(GCAB_COMPRESSION_MSZIP);
    std::vector<std::pair<std::string, std::string>> payload; // source, member
    for (int i = 5; i < argc; ++i) {
        const char *equals = std::strchr(argv[i], '=');
        if (!equals)
            return fail(std::string("\"") + argv[i] + "\" is no FILE=NAME");
        const uint16_t member = uint16_t(i - 4);
        const std::string name = equals + 1;
        setup.files.push_back({member, folder, name});
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
            setup.links.push_back({CeSetup::kStartMenu, name.substr(0, name.size() - 4), member});
        payload.emplace_back(std::string(argv[i], size_t(equals - argv[i])),
                             CeSetup::fileMemberName(name, member));
    }
    // The control file is the cabinet's first member: the installer reads it before the rest.
    const std::string control = CeSetup::write(setup);
    GBytes *bytes = g_bytes_new(control.data(), control.size());
    bool ok = addFile(cabFolder,
                      gcab_file_new_with_bytes(CeSetup::controlMemberName(setup.application).c_str(), bytes));
    g_bytes_unref(bytes);
    for (const auto &[source, member] : payload) {
        GFile *file = g_file_new_for_path(source.c_str());
        ok = ok && addFile(cabFolder, gcab_file_new_with_file(member.c_str(), file));
        g_object_unref(file);
    }
    GError *error = nullptr;
    ok = ok && gcab_cabinet_add_folder(cab, cabFolder, &error);
    GFile *out = g_file_new_for_path(argv[1]);
    GFileOutputStream *stream =
        ok ? g_file_replace(out, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &error) : nullptr;
    ok = stream &&
         gcab_cabinet_write_simple(cab, G_OUTPUT_STREAM(stream), nullptr, nullptr, nullptr, &error) &&
         g_output_stream_close(G_OUTPUT_STREAM(stream), nullptr, &error);
    const std::string why = error ? error->message : "a file cannot be added";
    if (error)
        g_error_free(error);
    if (stream)
        g_object_unref(stream);
    g_object_unref(out);
    g_object_unref(cabFolder);
    g_object_unref(cab);
    return ok ? 0 : fail(std::string(argv[1]) + ": " + why);
}
