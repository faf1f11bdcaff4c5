#include "win32/errors.h"

#include <cerrno>

namespace compat {

namespace {

thread_local DWORD lastError = 0;

}  // namespace

DWORD Win32ErrorFromErrno(int error) {
    switch (error) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        // The platform refuses to open a directory as a file the same way.
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EBUSY:
        case ETXTBSY: return ERROR_SHARING_VIOLATION;
        case EEXIST: return ERROR_FILE_EXISTS;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        // A write into a pipe whose reader has gone.
        case EPIPE: return ERROR_NO_DATA;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        default: return ERROR_GEN_FAILURE;
    }
}

void SetLastWin32Error(DWORD error) { lastError = error; }

void SetLastErrorFromErrno(int error) { lastError = Win32ErrorFromErrno(error); }

}  // namespace compat

extern "C" DWORD WINAPI GetLastError() { return compat::lastError; }

extern "C" void WINAPI SetLastError(DWORD error) { compat::lastError = error; }
