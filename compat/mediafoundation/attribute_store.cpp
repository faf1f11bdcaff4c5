#include "mediafoundation/attribute_store.h"

#include <string>

namespace compat::mf {

namespace {

// The platform's "buffer too small" for strings and blobs.
constexpr HRESULT kInsufficientBuffer = HRESULT_FROM_WIN32(122u);

size_t StringLength(LPCWSTR text) { return std::char_traits<WCHAR>::length(text); }

}  // namespace

AttributeValue::AttributeValue(const PROPVARIANT& value) {
    PropVariantInit(&value_);
    if (FAILED(PropVariantCopy(&value_, &value))) PropVariantInit(&value_);
}

AttributeValue& AttributeValue::operator=(const AttributeValue& other) {
    if (this != &other) {
        PROPVARIANT copy;
        PropVariantInit(&copy);
        if (SUCCEEDED(PropVariantCopy(&copy, &other.value_))) {
            PropVariantClear(&value_);
            value_ = copy;
        }
    }
    return *this;
}

bool AttributeValue::IsAttributeType(VARTYPE type) {
    switch (type) {
        case MF_ATTRIBUTE_UINT32:
        case MF_ATTRIBUTE_UINT64:
        case MF_ATTRIBUTE_DOUBLE:
        case MF_ATTRIBUTE_GUID:
        case MF_ATTRIBUTE_STRING:
        case MF_ATTRIBUTE_BLOB:
        case MF_ATTRIBUTE_IUNKNOWN: return true;
        default: return false;
    }
}

bool AttributeValue::Equals(const PROPVARIANT& other) const {
    if (value_.vt != other.vt) return false;
    switch (value_.vt) {
        case MF_ATTRIBUTE_UINT32: return value_.ulVal == other.ulVal;
        case MF_ATTRIBUTE_UINT64: return value_.uhVal.QuadPart == other.uhVal.QuadPart;
        case MF_ATTRIBUTE_DOUBLE: return value_.dblVal == other.dblVal;
        case MF_ATTRIBUTE_GUID: return *value_.puuid == *other.puuid;
        case MF_ATTRIBUTE_STRING: return std::u16string_view(value_.pwszVal) == std::u16string_view(other.pwszVal);
        case MF_ATTRIBUTE_BLOB:
            return value_.caub.cElems == other.caub.cElems &&
                   (value_.caub.cElems == 0 ||
                    std::memcmp(value_.caub.pElems, other.caub.pElems, value_.caub.cElems) == 0);
        case MF_ATTRIBUTE_IUNKNOWN: return value_.punkVal == other.punkVal;
        default: return false;
    }
}

const PROPVARIANT* AttributeList::Find(REFGUID key) const {
    for (const auto& [k, v] : items_)
        if (k == key) return &v.Get();
    return nullptr;
}

HRESULT AttributeList::FindTyped(REFGUID key, VARTYPE type, const PROPVARIANT** value) const {
    const PROPVARIANT* found = Find(key);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    if (found->vt != type) return MF_E_INVALIDTYPE;
    *value = found;
    return S_OK;
}

HRESULT AttributeList::GetItem(REFGUID key, PROPVARIANT* value) const {
    const PROPVARIANT* found = Find(key);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    // A null destination asks only whether the item exists.
    return value ? PropVariantCopy(value, found) : S_OK;
}

HRESULT AttributeList::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) const {
    if (type == nullptr) return E_POINTER;
    const PROPVARIANT* found = Find(key);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    *type = static_cast<MF_ATTRIBUTE_TYPE>(found->vt);
    return S_OK;
}

HRESULT AttributeList::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) const {
    if (result == nullptr) return E_POINTER;
    const PROPVARIANT* found = Find(key);
    *result = found != nullptr && AttributeValue(*found).Equals(value);
    return S_OK;
}

HRESULT AttributeList::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType, BOOL* result) const {
    if (theirs == nullptr || result == nullptr) return E_POINTER;
    AttributeList other;
    HRESULT hr = Read(theirs, &other);
    if (FAILED(hr)) return hr;
    auto containedIn = [](const AttributeList& subset, const AttributeList& superset) {
        return subset.ContainedIn(superset);
    };
    switch (matchType) {
        case MF_ATTRIBUTES_MATCH_OUR_ITEMS: *result = containedIn(*this, other); break;
        case MF_ATTRIBUTES_MATCH_THEIR_ITEMS: *result = containedIn(other, *this); break;
        case MF_ATTRIBUTES_MATCH_ALL_ITEMS: *result = Count() == other.Count() && containedIn(*this, other); break;
        case MF_ATTRIBUTES_MATCH_INTERSECTION: {
            bool equal = true;
            for (const auto& [key, value] : items_) {
                const PROPVARIANT* found = other.Find(key);
                if (found != nullptr && !value.Equals(*found)) equal = false;
            }
            *result = equal;
            break;
        }
        case MF_ATTRIBUTES_MATCH_SMALLER:
            *result = Count() <= other.Count() ? containedIn(*this, other) : containedIn(other, *this);
            break;
        default: return E_INVALIDARG;
    }
    return S_OK;
}

bool AttributeList::ContainedIn(const AttributeList& other) const {
    for (const auto& [key, value] : items_) {
        const PROPVARIANT* found = other.Find(key);
        if (found == nullptr || !value.Equals(*found)) return false;
    }
    return true;
}

HRESULT AttributeList::Read(IMFAttributes* store, AttributeList* list) {
    UINT32 count = 0;
    HRESULT hr = store->GetCount(&count);
    for (UINT32 i = 0; SUCCEEDED(hr) && i < count; ++i) {
        GUID key;
        PROPVARIANT value;
        PropVariantInit(&value);
        hr = store->GetItemByIndex(i, &key, &value);
        if (SUCCEEDED(hr)) hr = list->SetItem(key, value);
        PropVariantClear(&value);
    }
    return hr;
}

HRESULT AttributeList::GetUINT32(REFGUID key, UINT32* value) const {
    if (value == nullptr) return E_POINTER;
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, MF_ATTRIBUTE_UINT32, &found);
    if (SUCCEEDED(hr)) *value = found->ulVal;
    return hr;
}

HRESULT AttributeList::GetUINT64(REFGUID key, UINT64* value) const {
    if (value == nullptr) return E_POINTER;
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, MF_ATTRIBUTE_UINT64, &found);
    if (SUCCEEDED(hr)) *value = found->uhVal.QuadPart;
    return hr;
}

HRESULT AttributeList::GetDouble(REFGUID key, double* value) const {
    if (value == nullptr) return E_POINTER;
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, MF_ATTRIBUTE_DOUBLE, &found);
    if (SUCCEEDED(hr)) *value = found->dblVal;
    return hr;
}

HRESULT AttributeList::GetGUID(REFGUID key, GUID* value) const {
    if (value == nullptr) return E_POINTER;
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, MF_ATTRIBUTE_GUID, &found);
    if (SUCCEEDED(hr)) *value = *found->puuid;
    return hr;
}

HRESULT AttributeList::GetStringLength(REFGUID key, UINT32* length) const {
    if (length == nullptr) return E_POINTER;
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, MF_ATTRIBUTE_STRING, &found);
    if (SUCCEEDED(hr)) *length = static_cast<UINT32>(StringLength(found->pwszVal));
    return hr;
}

HRESULT AttributeList::GetString(REFGUID key, LPWSTR buffer, UINT32 bufferLength, UINT32* length) const {
    if (buffer == nullptr) return E_POINTER;
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, MF_ATTRIBUTE_STRING, &found);
    if (FAILED(hr)) return hr;
    size_t size = StringLength(found->pwszVal);
    if (length) *length = static_cast<UINT32>(size);
    if (size + 1 > bufferLength) return kInsufficientBuffer;
    std::memcpy(buffer, found->pwszVal, (size + 1) * sizeof(WCHAR));
    return S_OK;
}

HRESULT AttributeList::GetAllocatedString(REFGUID key, LPWSTR* text, UINT32* length) const {
    if (text == nullptr || length == nullptr) return E_POINTER;
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, MF_ATTRIBUTE_STRING, &found);
    if (FAILED(hr)) return hr;
    size_t size = StringLength(found->pwszVal);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((size + 1) * sizeof(WCHAR)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, found->pwszVal, (size + 1) * sizeof(WCHAR));
    *text = copy;
    *length = static_cast<UINT32>(size);
    return S_OK;
}

HRESULT AttributeList::GetBlobSize(REFGUID key, UINT32* size) const {
    if (size == nullptr) return E_POINTER;
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, MF_ATTRIBUTE_BLOB, &found);
    if (SUCCEEDED(hr)) *size = found->caub.cElems;
    return hr;
}

HRESULT AttributeList::GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* size) const {
    if (buffer == nullptr) return E_POINTER;
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, MF_ATTRIBUTE_BLOB, &found);
    if (FAILED(hr)) return hr;
    if (size) *size = found->caub.cElems;
    if (found->caub.cElems > bufferSize) return kInsufficientBuffer;
    if (found->caub.cElems) std::memcpy(buffer, found->caub.pElems, found->caub.cElems);
    return S_OK;
}

HRESULT AttributeList::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) const {
    if (buffer == nullptr || size == nullptr) return E_POINTER;
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, MF_ATTRIBUTE_BLOB, &found);
    if (FAILED(hr)) return hr;
    auto* copy = static_cast<UINT8*>(CoTaskMemAlloc(found->caub.cElems));
    if (copy == nullptr) return E_OUTOFMEMORY;
    if (found->caub.cElems) std::memcpy(copy, found->caub.pElems, found->caub.cElems);
    *buffer = copy;
    *size = found->caub.cElems;
    return S_OK;
}

HRESULT AttributeList::GetUnknown(REFGUID key, REFIID riid, LPVOID* object) const {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, MF_ATTRIBUTE_IUNKNOWN, &found);
    if (FAILED(hr)) return hr;
    if (found->punkVal == nullptr) return E_NOINTERFACE;
    return found->punkVal->QueryInterface(riid, object);
}

HRESULT AttributeList::SetItem(REFGUID key, REFPROPVARIANT value) {
    if (!AttributeValue::IsAttributeType(value.vt)) return MF_E_INVALIDTYPE;
    if ((value.vt == MF_ATTRIBUTE_GUID && value.puuid == nullptr) ||
        (value.vt == MF_ATTRIBUTE_STRING && value.pwszVal == nullptr) ||
        (value.vt == MF_ATTRIBUTE_BLOB && value.caub.cElems && value.caub.pElems == nullptr))
        return E_POINTER;
    AttributeValue copy(value);
    if (copy.Get().vt != value.vt) return E_OUTOFMEMORY;
    // A key set again keeps its place in the order.
    for (auto& [k, v] : items_) {
        if (k == key) {
            v = copy;
            return S_OK;
        }
    }
    items_.emplace_back(key, std::move(copy));
    return S_OK;
}

HRESULT AttributeList::DeleteItem(REFGUID key) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->first == key) {
            items_.erase(it);
            break;
        }
    }
    // Deleting what is not there is not an error.
    return S_OK;
}

HRESULT AttributeList::SetUINT32(REFGUID key, UINT32 value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    return SetItem(key, v);
}

HRESULT AttributeList::SetUINT64(REFGUID key, UINT64 value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI8;
    v.uhVal.QuadPart = value;
    return SetItem(key, v);
}

HRESULT AttributeList::SetDouble(REFGUID key, double value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return SetItem(key, v);
}

HRESULT AttributeList::SetGUID(REFGUID key, REFGUID value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_CLSID;
    GUID copy = value;
    v.puuid = &copy;
    return SetItem(key, v);
}

HRESULT AttributeList::SetString(REFGUID key, LPCWSTR value) {
    if (value == nullptr) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPWSTR;
    v.pwszVal = const_cast<LPWSTR>(value);
    return SetItem(key, v);
}

HRESULT AttributeList::SetBlob(REFGUID key, const UINT8* data, UINT32 size) {
    if (data == nullptr && size != 0) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_VECTOR | VT_UI1;
    v.caub.cElems = size;
    v.caub.pElems = const_cast<UINT8*>(data);
    return SetItem(key, v);
}

HRESULT AttributeList::SetUnknown(REFGUID key, IUnknown* object) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = object;
    return SetItem(key, v);
}

HRESULT AttributeList::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) const {
    if (key == nullptr) return E_POINTER;
    if (index >= items_.size()) return E_INVALIDARG;
    *key = items_[index].first;
    return value ? PropVariantCopy(value, &items_[index].second.Get()) : S_OK;
}

}  // namespace compat::mf
