#include "win32/win32_api.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "testing.h"
#include "win32/text.h"

namespace {

thread_local DWORD lastError = 0;

struct PlatformControls {
    std::mutex mutex;
    std::set<std::string> missingModules;
    std::set<std::string> hiddenEncoders;
    unsigned versionMajor = 10, versionMinor = 0, versionServicePack = 0;
    int injectedWriteFailures = 0;
};

PlatformControls& Controls() {
    static PlatformControls controls;
    return controls;
}

std::string Lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Waitable events are heap objects; file handles are descriptors. Object addresses are far
// above any descriptor number, which tells the two kinds apart in CloseHandle.
struct EventObject {
    static constexpr uint32_t kMagic = 0x45564E54;
    uint32_t magic = kMagic;
    std::mutex mutex;
    std::condition_variable signalled;
    bool manualReset = false;
    bool state = false;
};

constexpr intptr_t kMaxDescriptor = 1 << 30;

bool IsDescriptor(HANDLE h) {
    auto value = reinterpret_cast<intptr_t>(h);
    return value >= 0 && value < kMaxDescriptor;
}

EventObject* AsEvent(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE || IsDescriptor(h)) return nullptr;
    auto* event = static_cast<EventObject*>(h);
    return event->magic == EventObject::kMagic ? event : nullptr;
}

// Modules the platform layer provides; everything else is looked up as a shared object.
const std::set<std::string>& KnownModules() {
    static const std::set<std::string> modules = {"mfplat.dll", "mfreadwrite.dll", "winmm.dll",
                                                  "ole32.dll", "kernel32.dll", "d3d12.dll",
                                                  "d3d11.dll", "dxgi.dll", "msvfw32.dll"};
    return modules;
}

}  // namespace

namespace compat::testing {

void SetModuleMissing(const std::string& moduleName, bool missing) {
    auto& c = Controls();
    std::lock_guard lock(c.mutex);
    if (missing) c.missingModules.insert(Lowercase(moduleName));
    else c.missingModules.erase(Lowercase(moduleName));
}

void SetWindowsVersion(unsigned major, unsigned minor, unsigned servicePackMajor) {
    auto& c = Controls();
    std::lock_guard lock(c.mutex);
    c.versionMajor = major;
    c.versionMinor = minor;
    c.versionServicePack = servicePackMajor;
}

void SetEncoderHidden(const std::string& encoderName, bool hidden) {
    auto& c = Controls();
    std::lock_guard lock(c.mutex);
    if (hidden) c.hiddenEncoders.insert(Lowercase(encoderName));
    else c.hiddenEncoders.erase(Lowercase(encoderName));
}

bool IsEncoderHidden(const std::string& encoderName) {
    auto& c = Controls();
    std::lock_guard lock(c.mutex);
    return c.hiddenEncoders.count(Lowercase(encoderName)) != 0;
}

void InjectWriteFailures(int count) {
    auto& c = Controls();
    std::lock_guard lock(c.mutex);
    c.injectedWriteFailures = count;
}

bool ConsumeInjectedWriteFailure() {
    auto& c = Controls();
    std::lock_guard lock(c.mutex);
    if (c.injectedWriteFailures <= 0) return false;
    --c.injectedWriteFailures;
    return true;
}

void ResetAll() {
    auto& c = Controls();
    std::lock_guard lock(c.mutex);
    c.missingModules.clear();
    c.hiddenEncoders.clear();
    c.versionMajor = 10;
    c.versionMinor = 0;
    c.versionServicePack = 0;
    c.injectedWriteFailures = 0;
}

}  // namespace compat::testing

extern "C" {

DWORD WINAPI timeGetTime() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<DWORD>(ms);
}

void WINAPI Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD WINAPI GetLastError() { return lastError; }

namespace {

// MemAvailable (free plus reclaimable cache) is what the platform calls available memory. The
// recorders ask once per engine frame, so a reading is reused for a few milliseconds.
uint64_t AvailablePhysicalBytes(uint64_t pageSize, uint64_t freePages) {
    static std::mutex mutex;
    static std::chrono::steady_clock::time_point readAt;
    static uint64_t bytes = 0;
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    if (bytes != 0 && now - readAt < std::chrono::milliseconds(20)) return bytes;
    bytes = freePages * pageSize;
    if (FILE* meminfo = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, meminfo)) {
            unsigned long long kib = 0;
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                bytes = static_cast<uint64_t>(kib) * 1024;
                break;
            }
        }
        std::fclose(meminfo);
    }
    readAt = now;
    return bytes;
}

}  // namespace

extern "C" BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer) {
    if (buffer == nullptr || buffer->dwLength != sizeof(MEMORYSTATUSEX)) return FALSE;
    auto pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    auto pages = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES));
    auto freePages = static_cast<uint64_t>(sysconf(_SC_AVPHYS_PAGES));
    DWORDLONG total = pages * pageSize;
    DWORDLONG avail = AvailablePhysicalBytes(pageSize, freePages);
    buffer->ullTotalPhys = total;
    buffer->ullAvailPhys = avail;
    buffer->dwMemoryLoad = total ? static_cast<DWORD>(100 - avail * 100 / total) : 0;
    buffer->ullTotalPageFile = total;
    buffer->ullAvailPageFile = avail;
    buffer->ullTotalVirtual = 0x7FFFFFFFFFFFull;
    buffer->ullAvailVirtual = 0x7FFFFFFFFFFFull;
    buffer->ullAvailExtendedVirtual = 0;
    return TRUE;
}

HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/,
                          LPSECURITY_ATTRIBUTES /*security*/, DWORD creationDisposition,
                          DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
    if (fileName == nullptr) {
        lastError = EINVAL;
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
        lastError = static_cast<DWORD>(errno);
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED /*overlapped*/) {
    if (bytesWritten) *bytesWritten = 0;
    if (!IsDescriptor(file) || (buffer == nullptr && bytesToWrite > 0)) {
        lastError = EBADF;
        return FALSE;
    }
    if (compat::testing::ConsumeInjectedWriteFailure()) {
        lastError = EIO;
        return FALSE;
    }
    // Like a synchronous write to a pipe on the platform, the call returns when everything has
    // been taken or the other end has gone; a closed reader is an error, never a signal. write()
    // to a pipe without a reader raises SIGPIPE (MSG_NOSIGNAL exists for sockets only), so the
    // signal is blocked for this thread around the write and, when it was ours, taken back
    // before the mask is restored; the process-wide disposition is left alone.
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(file));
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
        lastError = static_cast<DWORD>(failure);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE object) {
    if (object == nullptr || object == INVALID_HANDLE_VALUE) return FALSE;
    if (IsDescriptor(object)) return close(static_cast<int>(reinterpret_cast<intptr_t>(object))) == 0;
    if (EventObject* event = AsEvent(object)) {
        event->magic = 0;
        delete event;
        return TRUE;
    }
    return FALSE;
}

BOOL WINAPI DeleteFileW(LPCWSTR fileName) {
    return fileName && unlink(compat::ToUtf8(fileName).c_str()) == 0;
}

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
    else if (!event->signalled.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet))
        return WAIT_TIMEOUT;
    if (!event->manualReset) event->state = false;
    return WAIT_OBJECT_0;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR fileName) {
    if (fileName == nullptr) return nullptr;
    std::string name = Lowercase(compat::ToUtf8(fileName));
    {
        auto& c = Controls();
        std::lock_guard lock(c.mutex);
        if (c.missingModules.count(name)) {
            lastError = ENOENT;
            return nullptr;
        }
    }
    // The modules the platform layer provides all live in this library: their functions are
    // found in it, as they would be in the separate platform modules.
    if (KnownModules().count(name)) {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) && info.dli_fname)
            return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
        return nullptr;
    }
    return dlopen(compat::ToUtf8(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
    if (module == nullptr || procName == nullptr) return nullptr;
    return reinterpret_cast<FARPROC>(dlsym(module, procName));
}

BOOL WINAPI FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }

int WINAPI MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    std::fprintf(stderr, "[%s] %s\n", caption ? compat::ToUtf8(caption).c_str() : "",
                 text ? compat::ToUtf8(text).c_str() : "");
    return 1;  // IDOK
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wideText, int wideCount,
                               LPSTR multiByte, int multiByteSize, LPCSTR, BOOL* usedDefaultChar) {
    if (usedDefaultChar) *usedDefaultChar = FALSE;
    if (codePage != CP_UTF8 || wideText == nullptr || multiByteSize < 0) {
        lastError = EINVAL;
        return 0;
    }
    size_t count = wideCount < 0 ? std::char_traits<char16_t>::length(wideText) + 1
                                 : static_cast<size_t>(wideCount);
    std::string utf8 = compat::ToUtf8(std::u16string_view(wideText, count));
    if (multiByteSize == 0) return static_cast<int>(utf8.size());
    if (utf8.size() > static_cast<size_t>(multiByteSize)) {
        lastError = 122;  // ERROR_INSUFFICIENT_BUFFER
        return 0;
    }
    std::copy(utf8.begin(), utf8.end(), multiByte);
    return static_cast<int>(utf8.size());
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD, LPCSTR multiByte, int multiByteCount,
                               LPWSTR wideText, int wideSize) {
    if (codePage != CP_UTF8 || multiByte == nullptr || wideSize < 0) {
        lastError = EINVAL;
        return 0;
    }
    size_t count = multiByteCount < 0 ? std::char_traits<char>::length(multiByte) + 1
                                      : static_cast<size_t>(multiByteCount);
    std::u16string wide = compat::FromUtf8(std::string_view(multiByte, count));
    if (wideSize == 0) return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(wideSize)) {
        lastError = 122;
        return 0;
    }
    std::copy(wide.begin(), wide.end(), wideText);
    return static_cast<int>(wide.size());
}

ULONGLONG WINAPI VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
    // Three bits of condition per version field, in the order of the type-mask bits.
    for (int bit = 0; bit < 8; ++bit)
        if (typeMask & (1u << bit)) conditionMask |= static_cast<ULONGLONG>(condition & 7) << (bit * 3);
    return conditionMask;
}

BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) return FALSE;
    unsigned major, minor, servicePack;
    {
        auto& c = Controls();
        std::lock_guard lock(c.mutex);
        major = c.versionMajor;
        minor = c.versionMinor;
        servicePack = c.versionServicePack;
    }
    auto conditionOf = [&](DWORD field) {
        for (int bit = 0; bit < 8; ++bit)
            if (field == (1u << bit)) return static_cast<int>((conditionMask >> (bit * 3)) & 7);
        return 0;
    };
    // Major, minor and service pack compare as one version number, most significant first.
    unsigned long long have = (static_cast<unsigned long long>(major) << 32) | (minor << 16) | servicePack;
    unsigned long long want = 0;
    if (typeMask & VER_MAJORVERSION) want |= static_cast<unsigned long long>(info->dwMajorVersion) << 32;
    else have &= 0xFFFFFFFFull;
    if (typeMask & VER_MINORVERSION) want |= static_cast<unsigned long long>(info->dwMinorVersion) << 16;
    else have &= ~0xFFFF0000ull;
    if (typeMask & VER_SERVICEPACKMAJOR) want |= info->wServicePackMajor;
    else have &= ~0xFFFFull;
    int condition = conditionOf(VER_MAJORVERSION);
    if (condition == 0) condition = VER_EQUAL;
    switch (condition) {
        case VER_EQUAL: return have == want;
        case VER_GREATER: return have > want;
        case VER_GREATER_EQUAL: return have >= want;
        default: return FALSE;
    }
}

FILE* _wfopen(const WCHAR* fileName, const WCHAR* mode) {
    if (fileName == nullptr || mode == nullptr) return nullptr;
    return std::fopen(compat::ToUtf8(fileName).c_str(), compat::ToUtf8(mode).c_str());
}

}  // extern "C"
