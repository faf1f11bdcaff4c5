#include <chrono>
#include <mutex>

#include "win32/handles.h"

using namespace compat;

extern "C" {

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
    auto* event = new EventObject;
    event->manualReset = manualReset;
    event->state = initialState;
    return event;
}

BOOL WINAPI SetEvent(HANDLE h) {
    EventObject* event = AsEvent(h);
    if (!event) return FALSE;
    {
        std::lock_guard lock(event->mutex);
        event->state = true;
    }
    event->signalled.notify_all();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE h) {
    EventObject* event = AsEvent(h);
    if (!event) return FALSE;
    std::lock_guard lock(event->mutex);
    event->state = false;
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    EventObject* event = AsEvent(h);
    if (!event) return WAIT_FAILED;
    std::unique_lock lock(event->mutex);
    auto isSet = [&] { return event->state; };
    if (milliseconds == INFINITE) event->signalled.wait(lock, isSet);
    else if (!event->signalled.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet)) return WAIT_TIMEOUT;
    if (!event->manualReset) event->state = false;
    return WAIT_OBJECT_0;
}

}  // extern "C"
