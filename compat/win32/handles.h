// How a HANDLE of the platform layer tells what it stands for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "win32/win32_api.h"

namespace compat {

// Waitable events are heap objects; file handles are descriptors. Object addresses are far
// above any descriptor number, which tells the two kinds apart in CloseHandle.
struct EventObject {
    static constexpr uint32_t kMagic = 0x45564E54;
    uint32_t magic = kMagic;
    std::mutex mutex;
    std::condition_variable signalled;
    bool manualReset = false;
    bool state = false;
};

constexpr intptr_t kMaxDescriptor = 1 << 30;

inline bool IsDescriptor(HANDLE h) {
    auto value = reinterpret_cast<intptr_t>(h);
    return value >= 0 && value < kMaxDescriptor;
}

inline EventObject* AsEvent(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE || IsDescriptor(h)) return nullptr;
    auto* event = static_cast<EventObject*>(h);
    return event->magic == EventObject::kMagic ? event : nullptr;
}

inline int DescriptorOf(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

}  // namespace compat
