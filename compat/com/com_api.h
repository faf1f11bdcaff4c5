// COM for Linux: GUIDs, result codes, IUnknown, apartment initialisation, task memory and class
// creation over the classes the platform layer provides.
#pragma once

#include <cstring>

#include "win32/win32_api.h"

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define MAKE_HRESULT_VALUE(v) static_cast<HRESULT>(static_cast<uint32_t>(v))
#define S_OK MAKE_HRESULT_VALUE(0x00000000u)
#define S_FALSE MAKE_HRESULT_VALUE(0x00000001u)
#define E_NOTIMPL MAKE_HRESULT_VALUE(0x80004001u)
#define E_NOINTERFACE MAKE_HRESULT_VALUE(0x80004002u)
#define E_POINTER MAKE_HRESULT_VALUE(0x80004003u)
#define E_ABORT MAKE_HRESULT_VALUE(0x80004004u)
#define E_FAIL MAKE_HRESULT_VALUE(0x80004005u)
#define E_UNEXPECTED MAKE_HRESULT_VALUE(0x8000FFFFu)
#define E_ACCESSDENIED MAKE_HRESULT_VALUE(0x80070005u)
#define E_HANDLE MAKE_HRESULT_VALUE(0x80070006u)
#define E_OUTOFMEMORY MAKE_HRESULT_VALUE(0x8007000Eu)
#define E_INVALIDARG MAKE_HRESULT_VALUE(0x80070057u)
#define RPC_E_CHANGED_MODE MAKE_HRESULT_VALUE(0x80010106u)
#define REGDB_E_CLASSNOTREG MAKE_HRESULT_VALUE(0x80040154u)
#define CLASS_E_NOAGGREGATION MAKE_HRESULT_VALUE(0x80040110u)
#define CO_E_NOTINITIALIZED MAKE_HRESULT_VALUE(0x800401F0u)
#define HRESULT_FROM_WIN32(x) ((x) == 0 ? S_OK : MAKE_HRESULT_VALUE(((x)&0x0000FFFFu) | 0x80070000u))

#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};

enum COINIT {
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_MULTITHREADED = 0x0,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

extern "C" {
extern const IID IID_IUnknown;
extern const GUID GUID_NULL;

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit);
void WINAPI CoUninitialize();
LPVOID WINAPI CoTaskMemAlloc(SIZE_T size);
void WINAPI CoTaskMemFree(LPVOID memory);
HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* object);
}

namespace compat {

// Classes CoCreateInstance can make, registered by the platform pieces that provide them.
// The factory returns a new object with one reference, or null.
using ClassFactoryFunction = IUnknown* (*)();
void RegisterClass(const CLSID& clsid, ClassFactoryFunction factory);
void UnregisterClass(const CLSID& clsid);

// How many threads have COM initialised now (for tests of balanced start-up and shut-down).
int ComInitialisedThreadCount();

}  // namespace compat
