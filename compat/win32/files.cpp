// Files and pipes: both are descriptors, written the same way.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "testing.h"
#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/text.h"

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/,
                          LPSECURITY_ATTRIBUTES /*security*/, DWORD creationDisposition, DWORD /*flagsAndAttributes*/,
                          HANDLE /*templateFile*/) {
    if (fileName == nullptr) {
        compat::SetLastWin32Error(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC;
    bool reads = desiredAccess & GENERIC_READ, writes = desiredAccess & GENERIC_WRITE;
    flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    switch (creationDisposition) {
        case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
        case OPEN_ALWAYS: flags |= O_CREAT; break;
        case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
        default: break;
    }
    int fd = open(compat::ToUtf8(fileName).c_str(), flags, 0644);
    if (fd < 0) {
        compat::SetLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED /*overlapped*/) {
    if (bytesWritten) *bytesWritten = 0;
    if (!compat::IsDescriptor(file) || (buffer == nullptr && bytesToWrite > 0)) {
        compat::SetLastWin32Error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (compat::testing::ConsumeInjectedWriteFailure()) {
        compat::SetLastWin32Error(ERROR_WRITE_FAULT);
        return FALSE;
    }
    // Like a synchronous write to a pipe on the platform, the call returns when everything has
    // been taken or the other end has gone; a closed reader is an error, never a signal. write()
    // to a pipe without a reader raises SIGPIPE (MSG_NOSIGNAL exists for sockets only), so the
    // signal is blocked for this thread around the write and, when it was ours, taken back
    // before the mask is restored; the process-wide disposition is left alone.
    int fd = compat::DescriptorOf(file);
    const auto* bytes = static_cast<const char*>(buffer);
    sigset_t pipeSignal, previousMask, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
    sigpending(&pending);
    bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    DWORD done = 0;
    int failure = 0;
    while (done < bytesToWrite) {
        ssize_t n = write(fd, bytes + done, bytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        if (n == 0) {
            failure = EIO;
            break;
        }
        done += static_cast<DWORD>(n);
    }
    if (failure == EPIPE && !alreadyPending) {
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    if (bytesWritten) *bytesWritten = done;
    if (failure != 0) {
        compat::SetLastErrorFromErrno(failure);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR fileName) { return fileName && unlink(compat::ToUtf8(fileName).c_str()) == 0; }

FILE* _wfopen(const WCHAR* fileName, const WCHAR* mode) {
    if (fileName == nullptr || mode == nullptr) return nullptr;
    return std::fopen(compat::ToUtf8(fileName).c_str(), compat::ToUtf8(mode).c_str());
}

}  // extern "C"
