#include "platform/ProcessorCount.h"

#include <algorithm>
#include <bit>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sched.h>
#endif

namespace Kestrion::Tamsel {

uint32_t AvailableProcessorCount() {
    uint32_t machine = std::max(1u, std::thread::hardware_concurrency());
#ifdef _WIN32
    DWORD_PTR processMask = 0, systemMask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) || processMask == 0) return machine;
    return static_cast<uint32_t>(std::popcount(static_cast<unsigned long long>(processMask)));
#else
    // Large enough for any machine this runs on; a mask that does not fit falls back.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return machine;
    int count = CPU_COUNT(&mask);
    return count > 0 ? static_cast<uint32_t>(count) : machine;
#endif
}

}  // namespace Kestrion::Tamsel
