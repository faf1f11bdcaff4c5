// The attribute store every media object carries (media types, samples, activation objects and
// the free-standing stores of MFCreateAttributes): typed values keyed by GUID, kept in insertion
// order so GetItemByIndex enumerates them as they were set.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "mediafoundation/mf_runtime.h"

namespace compat::mf {

// Value semantics over PROPVARIANT: copies own their strings, blobs and references.
class AttributeValue {
public:
    AttributeValue() { PropVariantInit(&value_); }
    explicit AttributeValue(const PROPVARIANT& value);
    AttributeValue(const AttributeValue& other) : AttributeValue(other.value_) {}
    AttributeValue& operator=(const AttributeValue& other);
    ~AttributeValue() { PropVariantClear(&value_); }

    const PROPVARIANT& Get() const { return value_; }
    bool Equals(const PROPVARIANT& other) const;
    // Whether the value is one of the seven kinds an attribute can hold.
    static bool IsAttributeType(VARTYPE type);

private:
    PROPVARIANT value_;
};

// The store itself, without COM: the typed accessors of IMFAttributes in terms of a list.
class AttributeList {
public:
    HRESULT GetItem(REFGUID key, PROPVARIANT* value) const;
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) const;
    HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) const;
    HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType, BOOL* result) const;
    HRESULT GetUINT32(REFGUID key, UINT32* value) const;
    HRESULT GetUINT64(REFGUID key, UINT64* value) const;
    HRESULT GetDouble(REFGUID key, double* value) const;
    HRESULT GetGUID(REFGUID key, GUID* value) const;
    HRESULT GetStringLength(REFGUID key, UINT32* length) const;
    HRESULT GetString(REFGUID key, LPWSTR buffer, UINT32 bufferLength, UINT32* length) const;
    HRESULT GetAllocatedString(REFGUID key, LPWSTR* text, UINT32* length) const;
    HRESULT GetBlobSize(REFGUID key, UINT32* size) const;
    HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* size) const;
    HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) const;
    HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID* object) const;
    HRESULT SetItem(REFGUID key, REFPROPVARIANT value);
    HRESULT DeleteItem(REFGUID key);
    void DeleteAllItems() { items_.clear(); }
    HRESULT SetUINT32(REFGUID key, UINT32 value);
    HRESULT SetUINT64(REFGUID key, UINT64 value);
    HRESULT SetDouble(REFGUID key, double value);
    HRESULT SetGUID(REFGUID key, REFGUID value);
    HRESULT SetString(REFGUID key, LPCWSTR value);
    HRESULT SetBlob(REFGUID key, const UINT8* data, UINT32 size);
    HRESULT SetUnknown(REFGUID key, IUnknown* object);
    UINT32 Count() const { return static_cast<UINT32>(items_.size()); }
    HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) const;
    // Every item of this list is in `other` with an equal value.
    bool ContainedIn(const AttributeList& other) const;
    // Reads another store's items into a list of its own.
    static HRESULT Read(IMFAttributes* store, AttributeList* list);
    // The items as a snapshot, for copying into another store without holding two locks.
    const std::vector<std::pair<GUID, AttributeValue>>& Items() const { return items_; }

private:
    const PROPVARIANT* Find(REFGUID key) const;
    // The stored value of the given kind, or the failure that tells why there is none.
    HRESULT FindTyped(REFGUID key, VARTYPE type, const PROPVARIANT** value) const;

    std::vector<std::pair<GUID, AttributeValue>> items_;
};

// IMFAttributes for any interface derived from it. The store's lock is recursive so LockStore can
// hold it across calls of the same thread.
template <typename Interface>
class AttributeStore : public RefCounted<Interface> {
public:
    HRESULT STDMETHODCALLTYPE GetItem(REFGUID k, PROPVARIANT* v) override {
        return Locked(&AttributeList::GetItem, k, v);
    }
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override {
        return Locked(&AttributeList::GetItemType, k, t);
    }
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* r) override {
        return Locked(&AttributeList::CompareItem, k, v, r);
    }
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE m, BOOL* r) override {
        // Compared through a copy, so two stores comparing each other never hold both locks.
        AttributeList mine = Snapshot();
        return mine.Compare(theirs, m, r);
    }
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID k, UINT32* v) override {
        return Locked(&AttributeList::GetUINT32, k, v);
    }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID k, UINT64* v) override {
        return Locked(&AttributeList::GetUINT64, k, v);
    }
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID k, double* v) override {
        return Locked(&AttributeList::GetDouble, k, v);
    }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID k, GUID* v) override { return Locked(&AttributeList::GetGUID, k, v); }
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID k, UINT32* n) override {
        return Locked(&AttributeList::GetStringLength, k, n);
    }
    HRESULT STDMETHODCALLTYPE GetString(REFGUID k, LPWSTR b, UINT32 c, UINT32* n) override {
        return Locked(&AttributeList::GetString, k, b, c, n);
    }
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID k, LPWSTR* s, UINT32* n) override {
        return Locked(&AttributeList::GetAllocatedString, k, s, n);
    }
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID k, UINT32* n) override {
        return Locked(&AttributeList::GetBlobSize, k, n);
    }
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID k, UINT8* b, UINT32 c, UINT32* n) override {
        return Locked(&AttributeList::GetBlob, k, b, c, n);
    }
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* n) override {
        return Locked(&AttributeList::GetAllocatedBlob, k, b, n);
    }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID k, REFIID riid, LPVOID* o) override {
        return Locked(&AttributeList::GetUnknown, k, riid, o);
    }
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID k, REFPROPVARIANT v) override {
        return Locked(&AttributeList::SetItem, k, v);
    }
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID k) override { return Locked(&AttributeList::DeleteItem, k); }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override {
        std::lock_guard lock(mutex_);
        list_.DeleteAllItems();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID k, UINT32 v) override {
        return Locked(&AttributeList::SetUINT32, k, v);
    }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID k, UINT64 v) override {
        return Locked(&AttributeList::SetUINT64, k, v);
    }
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID k, double v) override {
        return Locked(&AttributeList::SetDouble, k, v);
    }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID k, REFGUID v) override { return Locked(&AttributeList::SetGUID, k, v); }
    HRESULT STDMETHODCALLTYPE SetString(REFGUID k, LPCWSTR v) override {
        return Locked(&AttributeList::SetString, k, v);
    }
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID k, const UINT8* b, UINT32 n) override {
        return Locked(&AttributeList::SetBlob, k, b, n);
    }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID k, IUnknown* u) override {
        return Locked(&AttributeList::SetUnknown, k, u);
    }
    HRESULT STDMETHODCALLTYPE LockStore() override {
        mutex_.lock();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnlockStore() override {
        mutex_.unlock();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override {
        if (count == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        *count = list_.Count();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) override {
        return Locked(&AttributeList::GetItemByIndex, i, k, v);
    }
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override {
        if (destination == nullptr) return E_POINTER;
        AttributeList mine = Snapshot();
        // The destination's earlier items go: afterwards it holds exactly these.
        HRESULT hr = destination->DeleteAllItems();
        for (const auto& [key, value] : mine.Items()) {
            if (FAILED(hr)) break;
            hr = destination->SetItem(key, value.Get());
        }
        return hr;
    }

protected:
    AttributeList Snapshot() {
        std::lock_guard lock(mutex_);
        return list_;
    }

    template <typename Method, typename... Args>
    HRESULT Locked(Method method, Args&&... args) {
        std::lock_guard lock(mutex_);
        return (list_.*method)(std::forward<Args>(args)...);
    }

    std::recursive_mutex mutex_;
    AttributeList list_;
};

// A free-standing store, as MFCreateAttributes makes.
class Attributes final : public AttributeStore<IMFAttributes> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, object, {&IID_IMFAttributes});
    }
};

}  // namespace compat::mf
