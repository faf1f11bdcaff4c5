#include "support/PluginLoader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace talve_test {

Plugin::Plugin(const std::string& path) {
#ifdef _WIN32
    module_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (!module_) throw std::runtime_error("cannot load " + path);
#else
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) throw std::runtime_error("cannot load " + path + ": " + dlerror());
#endif
}

Plugin::~Plugin() {
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(module_));
#else
    dlclose(module_);
#endif
}

void* Plugin::Find(const char* name) const {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module_), name));
#else
    return dlsym(module_, name);
#endif
}

Plugin& LoadedPlugin() {
    static Plugin* plugin = new Plugin();
    return *plugin;
}

}  // namespace talve_test
