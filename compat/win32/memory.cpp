#include <chrono>
#include <memory>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "win32/win32_api.h"

namespace {

// MemAvailable (free plus reclaimable cache) is what the platform calls available memory. The
// recorders ask once per engine frame, so a reading is reused for a few milliseconds.
uint64_t AvailablePhysicalBytes(uint64_t pageSize, uint64_t freePages) {
    static std::mutex mutex;
    static std::chrono::steady_clock::time_point readAt;
    static uint64_t bytes = 0;
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    if (bytes != 0 && now - readAt < std::chrono::milliseconds(20)) return bytes;
    bytes = freePages * pageSize;
    const auto close = [](FILE* file) { std::fclose(file); };
    if (std::unique_ptr<FILE, decltype(close)> meminfo{std::fopen("/proc/meminfo", "re"), close}) {
        char line[256];
        while (std::fgets(line, sizeof line, meminfo.get())) {
            unsigned long long kib = 0;
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                bytes = static_cast<uint64_t>(kib) * 1024;
                break;
            }
        }
    }
    readAt = now;
    return bytes;
}

}  // namespace

extern "C" BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer) {
    if (buffer == nullptr || buffer->dwLength != sizeof(MEMORYSTATUSEX)) return FALSE;
    auto pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    auto pages = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES));
    auto freePages = static_cast<uint64_t>(sysconf(_SC_AVPHYS_PAGES));
    DWORDLONG total = pages * pageSize;
    DWORDLONG avail = AvailablePhysicalBytes(pageSize, freePages);
    buffer->ullTotalPhys = total;
    buffer->ullAvailPhys = avail;
    buffer->dwMemoryLoad = total ? static_cast<DWORD>(100 - avail * 100 / total) : 0;
    buffer->ullTotalPageFile = total;
    buffer->ullAvailPageFile = avail;
    buffer->ullTotalVirtual = 0x7FFFFFFFFFFFull;
    buffer->ullAvailVirtual = 0x7FFFFFFFFFFFull;
    buffer->ullAvailExtendedVirtual = 0;
    return TRUE;
}
