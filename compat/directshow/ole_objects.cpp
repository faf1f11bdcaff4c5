// The OLE pieces DirectShow callers use beside the graph: bind contexts, item monikers, the
// running object table, memory streams, and the property-page frame (which has no window to
// show here and returns as if the user had closed it).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "directshow/com_object.h"
#include "directshow/dshow_api.h"
#include "directshow/moniker_list.h"

namespace {

using compat::ComObject;

class BindContext final : public ComObject<BindContext, IBindCtx> {
public:
    HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetBindOptions(void*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBindOptions(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** table) override {
        return ::GetRunningObjectTable(0, table);
    }
    HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR, IUnknown** object) override {
        if (object) *object = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR) override { return E_NOTIMPL; }
};

// A moniker that names an item by its text; here only the running object table keys on it.
class ItemMoniker final : public compat::MonikerBase<ItemMoniker> {
public:
    explicit ItemMoniker(std::u16string displayName) : displayName_(std::move(displayName)) {}
    HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) override {
        LPOLESTR name = nullptr;
        if (other == nullptr || FAILED(other->GetDisplayName(nullptr, nullptr, &name))) return S_FALSE;
        const bool same = displayName_ == name;
        CoTaskMemFree(name);
        return same ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* result) override {
        return compat::TaskMemString(displayName_, result);
    }
    const std::u16string& DisplayName() const { return displayName_; }

private:
    std::u16string displayName_;
};

// The names in the table at the moment it was asked, in the order they were registered.
class RunningObjectTable final : public ComObject<RunningObjectTable, IRunningObjectTable> {
public:
    HRESULT STDMETHODCALLTYPE Register(DWORD, IUnknown* object, IMoniker* name, DWORD* cookie) override {
        if (object == nullptr || name == nullptr || cookie == nullptr) return E_INVALIDARG;
        LPOLESTR text = nullptr;
        HRESULT hr = name->GetDisplayName(nullptr, nullptr, &text);
        if (FAILED(hr)) return hr;
        std::u16string key(text);
        CoTaskMemFree(text);
        std::lock_guard lock(mutex_);
        for (const auto& [existing, entry] : entries_)
            if (entry.name == key) return MK_S_MONIKERALREADYREGISTERED_VALUE;
        object->AddRef();
        *cookie = ++lastCookie_;
        entries_[*cookie] = Entry{key, object};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Revoke(DWORD cookie) override {
        IUnknown* object = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto found = entries_.find(cookie);
            if (found == entries_.end()) return E_INVALIDARG;
            object = found->second.object;
            entries_.erase(found);
        }
        object->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsRunning(IMoniker* name) override {
        IUnknown* object = nullptr;
        HRESULT hr = GetObject(name, &object);
        if (object) object->Release();
        return hr == S_OK ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetObject(IMoniker* name, IUnknown** object) override {
        if (name == nullptr || object == nullptr) return E_INVALIDARG;
        *object = nullptr;
        LPOLESTR text = nullptr;
        if (FAILED(name->GetDisplayName(nullptr, nullptr, &text))) return MK_E_UNAVAILABLE;
        std::u16string key(text);
        CoTaskMemFree(text);
        std::lock_guard lock(mutex_);
        for (const auto& [cookie, entry] : entries_) {
            if (entry.name == key) {
                *object = entry.object;
                entry.object->AddRef();
                return S_OK;
            }
        }
        return MK_E_UNAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE NoteChangeTime(DWORD, FILETIME*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IMoniker*, FILETIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumRunning(IEnumMoniker** names) override {
        if (names == nullptr) return E_INVALIDARG;
        *names = nullptr;
        std::vector<std::u16string> snapshot;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [cookie, entry] : entries_) snapshot.push_back(entry.name);
        }
        std::vector<ComPtr<IMoniker>> monikers;
        for (const std::u16string& name : snapshot) {
            auto moniker = ComPtr<IMoniker>::Attach(compat::MakeCom<ItemMoniker>(name));
            if (!moniker) return E_OUTOFMEMORY;
            monikers.push_back(std::move(moniker));
        }
        *names = compat::MakeCom<compat::MonikerList>(std::move(monikers));
        return *names ? S_OK : E_OUTOFMEMORY;
    }

private:
    static constexpr HRESULT MK_S_MONIKERALREADYREGISTERED_VALUE = 0x000401E7;
    struct Entry {
        std::u16string name;
        IUnknown* object;
    };
    std::mutex mutex_;
    std::map<DWORD, Entry> entries_;
    DWORD lastCookie_ = 0;
};

// A growable memory stream with a read/write position.
class MemoryStream final : public ComObject<MemoryStream, IStream> {
public:
    HRESULT Extra(REFIID riid, void** ppv) override {
        if (riid != IID_ISequentialStream) return E_NOINTERFACE;
        *ppv = static_cast<ISequentialStream*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pv == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        const size_t available = position_ < data_.size() ? data_.size() - position_ : 0;
        const size_t count = std::min<size_t>(cb, available);
        if (count) std::memcpy(pv, data_.data() + position_, count);
        position_ += count;
        if (pcbRead) *pcbRead = static_cast<ULONG>(count);
        return count == cb ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pv == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        if (position_ + cb > data_.size()) data_.resize(position_ + cb);
        std::memcpy(data_.data() + position_, pv, cb);
        position_ += cb;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        std::lock_guard lock(mutex_);
        long long base = origin == STREAM_SEEK_SET   ? 0
                         : origin == STREAM_SEEK_CUR ? static_cast<long long>(position_)
                                                     : static_cast<long long>(data_.size());
        long long target = base + move.QuadPart;
        if (target < 0) return E_INVALIDARG;
        position_ = static_cast<size_t>(target);
        if (newPosition) newPosition->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        std::lock_guard lock(mutex_);
        data_.resize(static_cast<size_t>(size.QuadPart));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) return E_POINTER;
        std::memset(stat, 0, sizeof *stat);
        std::lock_guard lock(mutex_);
        stat->cbSize.QuadPart = data_.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    std::mutex mutex_;
    std::vector<uint8_t> data_;
    size_t position_ = 0;
};

}  // namespace

extern "C" {

HRESULT WINAPI CreateBindCtx(DWORD reserved, LPBC* ppbc) {
    if (ppbc == nullptr) return E_INVALIDARG;
    *ppbc = nullptr;
    if (reserved != 0) return E_INVALIDARG;
    *ppbc = compat::MakeCom<BindContext>();
    return *ppbc ? S_OK : E_OUTOFMEMORY;
}

HRESULT WINAPI CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, LPMONIKER* ppmk) {
    if (ppmk == nullptr) return E_INVALIDARG;
    *ppmk = nullptr;
    if (lpszItem == nullptr) return E_INVALIDARG;
    std::u16string name = lpszDelim ? std::u16string(lpszDelim) : std::u16string();
    name += lpszItem;
    *ppmk = compat::MakeCom<ItemMoniker>(std::move(name));
    return *ppmk ? S_OK : E_OUTOFMEMORY;
}

HRESULT WINAPI GetRunningObjectTable(DWORD, LPRUNNINGOBJECTTABLE* pprot) {
    if (pprot == nullptr) return E_INVALIDARG;
    // One table for the process, as on the platform for the user's session.
    static RunningObjectTable* table = compat::MakeCom<RunningObjectTable>();
    table->AddRef();
    *pprot = table;
    return S_OK;
}

HRESULT WINAPI OleCreatePropertyFrame(HWND, UINT, UINT, LPCOLESTR, ULONG cObjects, IUnknown** ppUnk, ULONG cPages,
                                      const CLSID* pPageClsID, LCID, DWORD, LPVOID) {
    if (cObjects == 0 || ppUnk == nullptr) return E_INVALIDARG;
    if (cPages != 0 && pPageClsID == nullptr) return E_INVALIDARG;
    return S_OK;
}

HRESULT WINAPI CreateStreamOnHGlobal(HANDLE hGlobal, BOOL, IStream** ppstm) {
    if (ppstm == nullptr) return E_INVALIDARG;
    *ppstm = nullptr;
    if (hGlobal != nullptr) return E_INVALIDARG;
    *ppstm = compat::MakeCom<MemoryStream>();
    return *ppstm ? S_OK : E_OUTOFMEMORY;
}

}  // extern "C"
