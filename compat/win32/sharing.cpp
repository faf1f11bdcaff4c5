#include "win32/sharing.h"

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "win32/errors.h"

namespace compat {

namespace {

struct Opening {
    dev_t device;
    ino_t inode;
    DWORD access;  // kRead | kWrite | kDelete
    DWORD share;   // FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
};

// The access bits in the same places as the share bits they need.
constexpr DWORD kRead = FILE_SHARE_READ, kWrite = FILE_SHARE_WRITE, kDelete = FILE_SHARE_DELETE;

DWORD AccessBits(DWORD access) {
    DWORD bits = 0;
    if (access & (GENERIC_READ | GENERIC_ALL)) bits |= kRead;
    if (access & (GENERIC_WRITE | GENERIC_ALL)) bits |= kWrite;
    if (access & (DELETE | GENERIC_ALL)) bits |= kDelete;
    return bits;
}

// Two opens fit when each shares everything the other takes.
bool Fit(const Opening& a, const Opening& b) { return (a.access & ~b.share) == 0 && (b.access & ~a.share) == 0; }

struct ShareTable {
    std::mutex mutex;
    std::unordered_map<uint64_t, Opening> openings;
    std::unordered_map<int, FileShare> descriptors;
    uint64_t next = 1;

    bool FitsAll(const Opening& opening) const {
        for (const auto& [id, other] : openings)
            if (other.device == opening.device && other.inode == opening.inode && !Fit(other, opening)) return false;
        return true;
    }
};

ShareTable& Table() {
    static auto* table = new ShareTable;  // outlives every static destructor that may close a file
    return *table;
}

}  // namespace

FileShare& FileShare::operator=(FileShare&& other) noexcept {
    if (this != &other) {
        Release();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

DWORD FileShare::Claim(int descriptor, DWORD access, DWORD shareMode) {
    Release();
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return Win32ErrorFromErrno(errno);
    const Opening opening{info.st_dev, info.st_ino, AccessBits(access),
                          shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)};
    ShareTable& table = Table();
    std::lock_guard lock(table.mutex);
    if (!table.FitsAll(opening)) return ERROR_SHARING_VIOLATION;
    id_ = table.next++;
    table.openings.emplace(id_, opening);
    return ERROR_SUCCESS;
}

void FileShare::Release() {
    if (id_ == 0) return;
    ShareTable& table = Table();
    std::lock_guard lock(table.mutex);
    table.openings.erase(id_);
    id_ = 0;
}

DWORD CheckDeletable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return ERROR_SUCCESS;
    const Opening deletion{info.st_dev, info.st_ino, kDelete, kRead | kWrite | kDelete};
    ShareTable& table = Table();
    std::lock_guard lock(table.mutex);
    return table.FitsAll(deletion) ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
}

int EmptyOpenedFile(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return -1;
    return S_ISREG(info.st_mode) ? ::ftruncate(descriptor, 0) : 0;
}

DWORD ClaimForDescriptor(int descriptor, DWORD access, DWORD shareMode) {
    FileShare share;
    DWORD error = share.Claim(descriptor, access, shareMode);
    if (error != ERROR_SUCCESS) return error;
    ShareTable& table = Table();
    std::unique_lock lock(table.mutex);
    // A number still listed belonged to a descriptor closed without CloseHandle: that open is over.
    auto stale = table.descriptors.find(descriptor);
    FileShare previous;
    if (stale != table.descriptors.end()) {
        previous = std::move(stale->second);
        table.descriptors.erase(stale);
    }
    table.descriptors.emplace(descriptor, std::move(share));
    lock.unlock();
    return ERROR_SUCCESS;
}

int CloseSharedDescriptor(int descriptor) {
    ShareTable& table = Table();
    FileShare released;
    {
        std::lock_guard lock(table.mutex);
        auto found = table.descriptors.find(descriptor);
        if (found != table.descriptors.end()) {
            released = std::move(found->second);
            table.descriptors.erase(found);
        }
    }
    released.Release();
    // The kernel lets go of the descriptor even when close() is interrupted.
    if (::close(descriptor) != 0 && errno != EINTR) return -1;
    return 0;
}

}  // namespace compat
