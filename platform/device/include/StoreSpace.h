// The emulated phone's store: the flash that holds its files and its registry, of a handset's
// size (16 MB unless the phone is told otherwise), whatever the disk under its folder holds. Used
// and free are counted from the phone folder; a write that would take the store past its size is
// refused, as a full phone refuses it (ERROR_DISK_FULL).
#pragma once

#include <cstdint>

namespace StoreSpace {

constexpr uint64_t kDefaultSize = 16 * 1024 * 1024;
// STORE_INFORMATION says a store's size in 32 bits.
constexpr uint64_t kLargestSize = 0xFFFFFFFFu;

// The store's size for every phone of this process.
uint64_t size();
void setSize(uint64_t bytes);

// What more the store holds: its size less what the phone folder's files and hive take. They are
// counted afresh at most once a second (a send grows a file in many writes), with what changed()
// was told added between counts, and afresh whenever that leaves less than `wanted`.
uint64_t room(uint64_t wanted);
// The phone's files grew by `bytes` (or shrank, by a negative count).
void changed(int64_t bytes);

} // namespace StoreSpace
