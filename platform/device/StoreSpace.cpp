#include "StoreSpace.h"

#include "PhoneDevice.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

namespace StoreSpace {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCountedFor = std::chrono::seconds(1);
constexpr uint64_t kMegabyte = 1024 * 1024;

struct Count {
    std::mutex lock;
    uint64_t size = 0; // 0: as the environment says, else kDefaultSize
    QString folder;    // the phone folder `used` was counted in
    uint64_t used = 0;
    Clock::time_point countedAt;
};

Count &count() {
    static Count instance;
    return instance;
}

// Every ordinary file under the phone's "\" (links are not followed), and the hive.
uint64_t countFolder() {
    namespace fs = std::filesystem;
    std::error_code error;
    uint64_t bytes = 0;
    const auto options = fs::directory_options::skip_permission_denied;
    for (auto it = fs::recursive_directory_iterator(PhoneDevice::filesRoot().toStdString(), options, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code entryError; // an entry gone since it was listed counts nothing
        if (it->symlink_status(entryError).type() == fs::file_type::regular) {
            const uint64_t size = it->file_size(entryError);
            bytes += entryError ? 0 : size;
        }
    }
    std::error_code hiveError;
    const uint64_t hive = fs::file_size(PhoneDevice::registryPath().toStdString(), hiveError);
    return bytes + (hiveError ? 0 : hive);
}

uint64_t usedNow(Count &c, bool afresh) {
    const QString folder = PhoneDevice::folder();
    if (afresh || folder != c.folder || Clock::now() - c.countedAt >= kCountedFor) {
        c.used = countFolder();
        c.folder = folder;
        c.countedAt = Clock::now();
    }
    return c.used;
}

// LUMENVEIL_STORE_SIZE (in MB) gives the phones of a test or benchmark another store.
uint64_t sizeOf(const Count &c) {
    if (c.size)
        return c.size;
    bool ok = false;
    const int megabytes = qEnvironmentVariableIntValue("LUMENVEIL_STORE_SIZE", &ok);
    const uint64_t bytes = uint64_t(std::max(megabytes, 0)) * kMegabyte;
    return ok && bytes > 0 && bytes <= kLargestSize ? bytes : kDefaultSize;
}

} // namespace

uint64_t size() {
    std::lock_guard guard(count().lock);
    return sizeOf(count());
}

void setSize(uint64_t bytes) {
    std::lock_guard guard(count().lock);
    count().size = bytes;
}

uint64_t room(uint64_t wanted) {
    std::lock_guard guard(count().lock);
    Count &c = count();
    const uint64_t size = sizeOf(c);
    uint64_t used = usedNow(c, false);
    // What was counted may be stale with files deleted or replaced since: counted again before
    // the phone says it is full.
    if (size - std::min(size, used) < wanted)
        used = usedNow(c, true);
    return size - std::min(size, used);
}

void changed(int64_t bytes) {
    std::lock_guard guard(count().lock);
    Count &c = count();
    c.used = bytes < 0 ? c.used - std::min(c.used, uint64_t(-bytes)) : c.used + uint64_t(bytes);
}

} // namespace StoreSpace
