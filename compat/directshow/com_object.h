// Reference counting and QueryInterface for the platform layer's plain COM objects (those that
// are not filters): list the interfaces, implement their methods, nothing else.
#pragma once

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "directshow/dshow_api.h"

namespace compat {

template <typename Interface>
const IID& IidOf();

#define COMPAT_IID_OF(Interface)           \
    template <>                            \
    inline const IID& IidOf<Interface>() { \
        return IID_##Interface;            \
    }
COMPAT_IID_OF(IUnknown)
COMPAT_IID_OF(IStream)
COMPAT_IID_OF(ISequentialStream)
COMPAT_IID_OF(IBindCtx)
COMPAT_IID_OF(IMoniker)
COMPAT_IID_OF(IPersist)
COMPAT_IID_OF(IPersistStream)
COMPAT_IID_OF(IEnumMoniker)
COMPAT_IID_OF(IPropertyBag)
COMPAT_IID_OF(IRunningObjectTable)
COMPAT_IID_OF(ICreateDevEnum)
COMPAT_IID_OF(IGraphBuilder)
COMPAT_IID_OF(IFilterGraph)
COMPAT_IID_OF(IMediaControl)
COMPAT_IID_OF(IMediaFilter)
COMPAT_IID_OF(IDispatch)
COMPAT_IID_OF(ICaptureGraphBuilder2)
COMPAT_IID_OF(IEnumFilters)
#undef COMPAT_IID_OF

// The first listed interface is the object's IUnknown.
template <typename Derived, typename First, typename... Rest>
class ComObject : public First, public Rest... {
public:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) *ppv = static_cast<First*>(this);
        else Find<First, Rest...>(riid, ppv);
        if (*ppv == nullptr) return Extra(riid, ppv);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = --refs_;
        if (left == 0) delete static_cast<Derived*>(this);
        return static_cast<ULONG>(left);
    }

protected:
    // Interfaces an object hands out besides the listed ones (their bases, say).
    virtual HRESULT Extra(REFIID, void**) { return E_NOINTERFACE; }

private:
    template <typename I, typename... More>
    void Find(REFIID riid, void** ppv) {
        if (riid == IidOf<I>()) {
            *ppv = static_cast<I*>(this);
            return;
        }
        if constexpr (sizeof...(More) > 0) Find<More...>(riid, ppv);
    }
    std::atomic<long> refs_{1};
};

// A new object holding one reference for the caller; null when out of memory.
template <typename T, typename... Args>
T* MakeCom(Args&&... args) {
    return new (std::nothrow) T(std::forward<Args>(args)...);
}

inline HRESULT TaskMemString(const std::u16string& text, LPOLESTR* result) {
    if (result == nullptr) return E_POINTER;
    const size_t bytes = (text.size() + 1) * sizeof(char16_t);
    *result = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (*result == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*result, text.c_str(), bytes);
    return S_OK;
}

// A moniker whose every operation is refused except those a derived one implements.
template <typename Derived>
class MonikerBase : public ComObject<Derived, IMoniker> {
public:
    HRESULT Extra(REFIID riid, void** ppv) override {
        if (riid != IID_IPersistStream && riid != IID_IPersist) return E_NOINTERFACE;
        *ppv = static_cast<IPersistStream*>(this);
        this->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker** e) override {
        if (e) *e = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) override {
        return other == static_cast<IMoniker*>(this) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Hash(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Inverse(IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* kind) override {
        if (kind) *kind = 0;
        return S_FALSE;
    }
};

}  // namespace compat
