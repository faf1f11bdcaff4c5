#include <unistd.h>

#include "win32/handles.h"

using namespace compat;

extern "C" BOOL WINAPI CloseHandle(HANDLE object) {
    if (object == nullptr || object == INVALID_HANDLE_VALUE) return FALSE;
    if (IsDescriptor(object)) return close(DescriptorOf(object)) == 0;
    if (EventObject* event = AsEvent(object)) {
        event->magic = 0;
        delete event;
        return TRUE;
    }
    return FALSE;
}
