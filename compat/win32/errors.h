// The thread's last error as the platform reports it, and the one translation from the C
// library's errno values into the platform's error codes.
#pragma once

#include "win32/win32_api.h"

namespace compat {

// The platform's code for what errno `error` reports.
DWORD Win32ErrorFromErrno(int error);

void SetLastWin32Error(DWORD error);
// Records the platform's code for errno `error`.
void SetLastErrorFromErrno(int error);

}  // namespace compat
