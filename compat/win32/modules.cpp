#include <dlfcn.h>
#include <mutex>
#include <set>
#include <string>

#include "win32/controls.h"
#include "win32/errors.h"
#include "win32/text.h"

using compat::Controls;
using compat::Lowercase;

namespace {

// Modules the platform layer provides; everything else is looked up as a shared object.
const std::set<std::string>& KnownModules() {
    static const std::set<std::string> modules = {"mfplat.dll", "mfreadwrite.dll", "mf.dll",    "winmm.dll",
                                                  "ole32.dll",  "kernel32.dll",    "d3d12.dll", "d3d11.dll",
                                                  "dxgi.dll",   "msvfw32.dll"};
    return modules;
}

}  // namespace

extern "C" {

HMODULE WINAPI LoadLibraryW(LPCWSTR fileName) {
    if (fileName == nullptr) return nullptr;
    std::string name = Lowercase(compat::ToUtf8(fileName));
    {
        auto& c = Controls();
        std::lock_guard lock(c.mutex);
        if (c.missingModules.count(name)) {
            compat::SetLastWin32Error(ERROR_MOD_NOT_FOUND);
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

}  // extern "C"
