// Loads the built plug-in by path, as the engine does, and finds its entry points by name.
#pragma once

#include <stdexcept>
#include <string>

namespace talve_test {

class Plugin {
public:
    // Loads TALVE_PLUGIN_PATH (or `path`); throws when it cannot be loaded.
    explicit Plugin(const std::string& path = TALVE_PLUGIN_PATH);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // The entry point of that name, typed; throws when the library does not export it.
    template <typename Function>
    Function* Get(const char* name) const {
        void* symbol = Find(name);
        if (!symbol) throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<Function*>(symbol);
    }
    void* Find(const char* name) const;

private:
    void* module_ = nullptr;
};

// One process-wide loaded plug-in, as the engine has one.
Plugin& LoadedPlugin();

}  // namespace talve_test

// Calls an export of the loaded plug-in with its declared signature, e.g.
// TALVE_CALL(TALVE_Start)(handle). The signatures come from the product's export header.
#define TALVE_CALL(name) (::talve_test::LoadedPlugin().Get<decltype(name)>(#name))
