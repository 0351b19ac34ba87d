// The modules whose resources the calls read, for the stand-in's own use.
#pragma once

#include "ResourceFile.h"

#include <optional>
#include <string_view>

namespace wince {

// Resource `name` of type `type` in module `instance`; NULL with the last error set.
const Resource *findResource(HINSTANCE instance, LPCWSTR name, LPCWSTR type);

// The bytes of the resource whose data LoadResource gave as `data`; nullopt for any other pointer.
std::optional<std::span<const BYTE>> resourceAt(const void *data);

// String `index` (0 to 15) of a string-table block, as it is stored; empty when the block holds
// none there, nullopt when the block is cut off before it.
std::optional<std::u16string_view> stringOfBlock(std::span<const BYTE> block, UINT index);
// String `id` as it is stored (with its terminating zero when the compiler kept it); nullopt
// with ERROR_RESOURCE_NAME_NOT_FOUND or the module's error.
std::optional<std::u16string_view> findString(HINSTANCE instance, UINT id);

// A stored string up to its first zero: the text a label shows.
std::u16string_view textOf(std::u16string_view stored);

} // namespace wince
