#include "recording/TimeSource.h"

#include <atomic>

#include "platform/win32.h"

namespace Kestrion::Tamsel {
namespace {

uint32_t PlatformClock() { return static_cast<uint32_t>(timeGetTime()); }

std::atomic<MillisecondClock> currentClock{&PlatformClock};

}  // namespace

uint32_t ReadMillisecondClock() { return currentClock.load(std::memory_order_relaxed)(); }

void SetMillisecondClock(MillisecondClock clock) {
    currentClock.store(clock ? clock : &PlatformClock, std::memory_order_relaxed);
}

}  // namespace Kestrion::Tamsel
