/*
 * Parses .res images into lists of resources and answers the Win32 resource calls from those
 * lists. loadModule registers an image, and the address of its record becomes the instance handle,
 * which the lookups compare with the registered ones before using it. A resource handle is
 * likewise the address of a list entry, and LoadResource hands out the address of the bytes
 * themselves, which is why LockResource has nothing to do. Strings take one step more: findString
 * picks the block and stringOfBlock walks to the entry.
 */
#include "Resources.h"

#include "Errors.h"
#include "WinceHost.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace wince {

namespace {

// One loaded .res image. Its address is the module's instance handle.
struct Module {
    const BYTE *image = nullptr;
    // HRSRC handles are addresses of these entries, so the vector must not grow or be reordered
    // once the module is registered.
    std::vector<Resource> resources;
};

// Held through unique_ptr so that a module's address, its handle, stays the same when the vector
// reallocates.
std::vector<std::unique_ptr<Module>> &modules() {
    static std::vector<std::unique_ptr<Module>> loaded;
    return loaded;
}

// Compares addresses instead of casting the handle back, so a null or unknown handle gives nullptr
// and is not dereferenced.
Module *moduleOf(HINSTANCE instance) {
    for (const auto &module : modules()) {
        if (reinterpret_cast<HINSTANCE>(module.get()) == instance)
            return module.get();
    }
    return nullptr;
}

const Resource *resourceOf(HMODULE hModule, HRSRC hResInfo) {
    Module *module = moduleOf(hModule);
    if (!module)
        return nullptr;
    for (const Resource &resource : module->resources) {
        if (reinterpret_cast<HRSRC>(const_cast<Resource *>(&resource)) == hResInfo)
            return &resource;
    }
    return nullptr;
}

// Strings are stored sixteen to a block: block id / 16 + 1, each a length and that many characters.
constexpr UINT kStringsPerBlock = 16;

} // namespace

HINSTANCE loadModule(const void *image, size_t size, std::string *why) {
    // A repeated load is recognised by the image's address alone; the size is not compared.
    for (const auto &module : modules()) {
        if (module->image == image)
            return reinterpret_cast<HINSTANCE>(module.get());
    }
    auto module = std::make_unique<Module>();
    module->image = static_cast<const BYTE *>(image);
    std::string reason;
    // The module is registered only after it parses, so a failed load leaves no handle behind.
    if (!parseResFile({module->image, size}, &module->resources, &reason)) {
        if (why)
            *why = "not a resource file: " + reason;
        return nullptr;
    }
    modules().push_back(std::move(module));
    return reinterpret_cast<HINSTANCE>(modules().back().get());
}

const Resource *findResource(HINSTANCE instance, LPCWSTR name, LPCWSTR type) {
    Module *module = moduleOf(instance);
    if (!module)
        return fail(ERROR_INVALID_HANDLE, nullptr);
    if (!name || !type)
        return fail(ERROR_INVALID_PARAMETER, nullptr);
    // Tells the two failures apart: a known type without that name, or no resource of the type at
    // all.
    bool typeFound = false;
    for (const Resource &resource : module->resources) {
        if (!namesResource(type, resource.type))
            continue;
        typeFound = true;
        if (namesResource(name, resource.name))
            return &resource;
    }
    return fail(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr);
}

// Only the exact start of a resource matches; a pointer into the middle of one gives nullopt.
std::optional<std::span<const BYTE>> resourceAt(const void *data) {
    for (const auto &module : modules()) {
        for (const Resource &resource : module->resources) {
            if (resource.data.data() == data)
                return resource.data;
        }
    }
    return std::nullopt;
}

// Entries have no index, so each one before the wanted one is skipped by its length. With lengths
// 3, 0 and 5, the entries start at bytes 0, 8 and 10, and the text of index 2 starts at byte 12.
std::optional<std::u16string_view> stringOfBlock(std::span<const BYTE> block, UINT index) {
    ByteReader reader(block);
    for (UINT at = 0; at <= index; ++at) {
        WORD length = 0;
        // Taken before the length is read, because the reads below move the position; the 2 steps
        // over the length word.
        const size_t start = reader.position() + 2;
        if (!reader.word(&length) || !reader.skip(size_t{length} * 2))
            return std::nullopt;
        if (at == index) {
            // Resource data is word-aligned: it starts on a four-byte boundary of the image.
            return std::u16string_view(reinterpret_cast<const char16_t *>(block.data() + start), length);
        }
    }
    return std::u16string_view();
}

// Id 35 is in block 35 / 16 + 1 = 3, at index 35 % 16 = 3.
std::optional<std::u16string_view> findString(HINSTANCE instance, UINT id) {
    const Resource *block = findResource(instance, MAKEINTRESOURCEW(id / kStringsPerBlock + 1), RT_STRING);
    if (!block)
        return fail(ERROR_RESOURCE_NAME_NOT_FOUND, std::nullopt);
    const std::optional<std::u16string_view> text = stringOfBlock(block->data, id % kStringsPerBlock);
    if (!text)
        return fail(ERROR_RESOURCE_DATA_NOT_FOUND, std::nullopt);
    // An unused slot in a block is stored with length zero, so it is reported like a string that
    // does not exist.
    if (text->empty())
        return fail(ERROR_RESOURCE_NAME_NOT_FOUND, std::nullopt);
    return text;
}

std::u16string_view textOf(std::u16string_view stored) {
    // Without a zero, find gives npos and substr keeps the whole text.
    return stored.substr(0, stored.find(u'\0'));
}

} // namespace wince

using namespace wince;

extern "C" HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    return reinterpret_cast<HRSRC>(const_cast<Resource *>(findResource(hModule, lpName, lpType)));
}

extern "C" HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
    const Resource *resource = resourceOf(hModule, hResInfo);
    if (!resource)
        return fail(ERROR_INVALID_HANDLE, nullptr);
    return const_cast<BYTE *>(resource->data.data());
}

extern "C" LPVOID WINAPI LockResource(HGLOBAL hResData) {
    return hResData;
}

extern "C" DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
    const Resource *resource = resourceOf(hModule, hResInfo);
    if (!resource)
        return fail(ERROR_INVALID_HANDLE, DWORD{0});
    return static_cast<DWORD>(resource->data.size());
}

extern "C" int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    // Only the form with a zero buffer size is supported: lpBuffer then receives a pointer into
    // the resource image, not a copy. The text need not end in a zero, so the caller has to go by
    // the returned length.
    if (cchBufferMax != 0)
        return fail(ERROR_NOT_SUPPORTED, 0);
    if (!lpBuffer)
        return fail(ERROR_INVALID_PARAMETER, 0);
    std::optional<std::u16string_view> stored = findString(hInstance, uID);
    if (!stored)
        return 0;
    *reinterpret_cast<LPCWSTR *>(lpBuffer) = stored->data();
    return static_cast<int>(stored->size());
}
