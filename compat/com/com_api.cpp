#include "com/com_api.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

extern "C" const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

struct ThreadApartment {
    int initCount = 0;
    DWORD mode = 0;
};
thread_local ThreadApartment apartment;
std::atomic<int> initialisedThreads{0};
// Threads in the multithreaded apartment: while there is one, every thread of the process that
// has not initialised COM itself belongs to it implicitly.
std::atomic<int> multithreadedThreads{0};

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

struct ClassTable {
    std::mutex mutex;
    std::map<GUID, compat::ClassFactoryFunction, GuidLess> factories;
};

ClassTable& Classes() {
    static ClassTable table;
    return table;
}

}  // namespace

extern "C" {

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD coInit) {
    DWORD mode = coInit & COINIT_APARTMENTTHREADED;
    if (apartment.initCount > 0) {
        if (apartment.mode != mode) return RPC_E_CHANGED_MODE;
        ++apartment.initCount;
        return S_FALSE;
    }
    apartment.initCount = 1;
    apartment.mode = mode;
    initialisedThreads.fetch_add(1);
    if (mode != COINIT_APARTMENTTHREADED) multithreadedThreads.fetch_add(1);
    return S_OK;
}

void WINAPI CoUninitialize() {
    if (apartment.initCount == 0) return;
    if (--apartment.initCount > 0) return;
    initialisedThreads.fetch_sub(1);
    if (apartment.mode != COINIT_APARTMENTTHREADED) multithreadedThreads.fetch_sub(1);
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

void WINAPI CoTaskMemFree(LPVOID memory) { std::free(memory); }

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, LPVOID* object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // Objects are made only for a thread in an apartment: its own, or the process's
    // multithreaded one.
    if (apartment.initCount == 0 && multithreadedThreads.load() == 0) return CO_E_NOTINITIALIZED;
    compat::ClassFactoryFunction factory = nullptr;
    {
        auto& table = Classes();
        std::lock_guard lock(table.mutex);
        auto found = table.factories.find(clsid);
        if (found != table.factories.end()) factory = found->second;
    }
    if (factory == nullptr) return REGDB_E_CLASSNOTREG;
    IUnknown* instance = factory();
    if (instance == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = instance->QueryInterface(riid, object);
    instance->Release();
    return hr;
}

}  // extern "C"

namespace compat {

void RegisterClass(const CLSID& clsid, ClassFactoryFunction factory) {
    auto& table = Classes();
    std::lock_guard lock(table.mutex);
    table.factories[clsid] = factory;
}

void UnregisterClass(const CLSID& clsid) {
    auto& table = Classes();
    std::lock_guard lock(table.mutex);
    table.factories.erase(clsid);
}

int ComInitialisedThreadCount() { return initialisedThreads.load(); }

}  // namespace compat
