// How a HANDLE of the platform layer tells what it stands for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "win32/win32_api.h"

namespace compat {

// File and pipe handles are descriptors: the kernel's descriptor table says which are live.
// Every other kind of object lives in the platform layer's own table of handles, by a value above
// any descriptor number; a value that table does not hold is never dereferenced, so a stale or
// made-up handle fails with ERROR_INVALID_HANDLE as on the platform.
constexpr intptr_t kMaxDescriptor = 1 << 30;

// A null handle is no handle, never descriptor 0.
inline bool IsDescriptor(HANDLE h) {
    auto value = reinterpret_cast<intptr_t>(h);
    return value > 0 && value < kMaxDescriptor;
}

inline int DescriptorOf(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

struct EventObject {
    std::mutex mutex;
    std::condition_variable signalled;
    bool manualReset = false;
    bool state = false;
};

// A new handle for the event. Handle values are never given out twice in a process, so a handle
// used after its CloseHandle is always refused, never taken for a newer object.
HANDLE AddEvent(std::shared_ptr<EventObject> event);
// The live event a handle names, or null. A waiter keeps the event while it waits, even when
// another thread closes the handle meanwhile.
std::shared_ptr<EventObject> FindEvent(HANDLE h);
// Takes the handle out of the table; false when it named no live object of the table.
bool RemoveObject(HANDLE h);

}  // namespace compat
