#include <chrono>
#include <mutex>

#include "win32/errors.h"
#include "win32/handles.h"

using namespace compat;

namespace {

std::shared_ptr<EventObject> LiveEvent(HANDLE h) {
    std::shared_ptr<EventObject> event = FindEvent(h);
    if (!event) SetLastWin32Error(ERROR_INVALID_HANDLE);
    return event;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
    auto event = std::make_shared<EventObject>();
    event->manualReset = manualReset;
    event->state = initialState;
    return AddEvent(std::move(event));
}

BOOL WINAPI SetEvent(HANDLE h) {
    std::shared_ptr<EventObject> event = LiveEvent(h);
    if (!event) return FALSE;
    {
        std::lock_guard lock(event->mutex);
        event->state = true;
    }
    event->signalled.notify_all();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE h) {
    std::shared_ptr<EventObject> event = LiveEvent(h);
    if (!event) return FALSE;
    std::lock_guard lock(event->mutex);
    event->state = false;
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    std::shared_ptr<EventObject> event = LiveEvent(h);
    if (!event) return WAIT_FAILED;
    std::unique_lock lock(event->mutex);
    auto isSet = [&] { return event->state; };
    if (milliseconds == INFINITE) event->signalled.wait(lock, isSet);
    else if (!event->signalled.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet)) return WAIT_TIMEOUT;
    if (!event->manualReset) event->state = false;
    return WAIT_OBJECT_0;
}

}  // extern "C"
