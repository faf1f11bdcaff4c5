#include "win32/handles.h"

#include <cerrno>
#include <unistd.h>
#include <unordered_map>

#include "win32/errors.h"
#include "win32/sharing.h"

namespace compat {

namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<intptr_t, std::shared_ptr<EventObject>> events;
    // Handle values go up in fours, as the platform's do.
    intptr_t next = kMaxDescriptor;
};

HandleTable& Table() {
    static auto* table = new HandleTable;  // outlives every static destructor that may close a handle
    return *table;
}

}  // namespace

HANDLE AddEvent(std::shared_ptr<EventObject> event) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    const intptr_t value = table.next;
    table.next += 4;
    table.events.emplace(value, std::move(event));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<EventObject> FindEvent(HANDLE h) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto found = table.events.find(reinterpret_cast<intptr_t>(h));
    return found != table.events.end() ? found->second : nullptr;
}

bool RemoveObject(HANDLE h) {
    HandleTable& table = Table();
    std::shared_ptr<EventObject> released;  // freed once the table's lock is let go
    std::lock_guard lock(table.mutex);
    auto found = table.events.find(reinterpret_cast<intptr_t>(h));
    if (found == table.events.end()) return false;
    released = std::move(found->second);
    table.events.erase(found);
    return true;
}

}  // namespace compat

using namespace compat;

extern "C" BOOL WINAPI CloseHandle(HANDLE object) {
    if (object == nullptr || object == INVALID_HANDLE_VALUE) {
        SetLastWin32Error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (IsDescriptor(object)) {
        // The descriptor's sharing goes with it, before its number can be given out again.
        if (CloseSharedDescriptor(DescriptorOf(object)) != 0) {
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        return TRUE;
    }
    if (RemoveObject(object)) return TRUE;
    SetLastWin32Error(ERROR_INVALID_HANDLE);
    return FALSE;
}
