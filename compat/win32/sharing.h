// Sharing between the openers of one file, as the platform enforces it: each open names the
// access it takes (read, write, delete) and the access it lets other openers take, and an open
// that does not fit with one already there fails with ERROR_SHARING_VIOLATION. Files opened by
// the platform layer itself (CreateFileW, _wfopen, the sink writer's output) take part; a file is
// known by its device and inode, so every name of it is the same file.
#pragma once

#include <cstdint>
#include <string>

#include "win32/win32_api.h"

namespace compat {

// One open of a file, from Claim until it is released or destroyed.
class FileShare {
public:
    FileShare() = default;
    ~FileShare() { Release(); }
    FileShare(FileShare&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    FileShare& operator=(FileShare&& other) noexcept;
    FileShare(const FileShare&) = delete;
    FileShare& operator=(const FileShare&) = delete;

    // Records the open descriptor with its access (GENERIC_READ, GENERIC_WRITE, DELETE) and share
    // mode (FILE_SHARE_*): ERROR_SUCCESS, ERROR_SHARING_VIOLATION when it does not fit with an open
    // already there, or the error of the descriptor's status.
    DWORD Claim(int descriptor, DWORD access, DWORD shareMode);
    void Release();

private:
    uint64_t id_ = 0;
};

// Whether the file may be deleted now: ERROR_SUCCESS, or ERROR_SHARING_VIOLATION while an open of
// it does not share deletion. A missing file is left for the deletion itself to report.
DWORD CheckDeletable(const std::string& path);

// Empties what an open descriptor writes to, once its sharing is claimed: a regular file is cut to
// nothing; pipes, FIFOs and devices have nothing to empty. 0, or -1 with errno.
int EmptyOpenedFile(int descriptor);

// Descriptors from CreateFileW carry their sharing until CloseHandle closes them.
DWORD ClaimForDescriptor(int descriptor, DWORD access, DWORD shareMode);
// Closes the descriptor, and lets go of its sharing first; close()'s result.
int CloseSharedDescriptor(int descriptor);

}  // namespace compat
