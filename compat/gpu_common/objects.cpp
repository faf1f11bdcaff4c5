/*
 * Keeps the private data of an object as byte blobs in a map, one per GUID, with one mutex
 * serialising Get and Set. Set copies the caller's bytes in and Get copies them out, so callers
 * keep ownership of their buffers.
 */
#include "gpu_common/objects.h"

#include <cstring>

namespace compat::gpu {

namespace {
std::string Key(REFGUID guid) { return std::string(reinterpret_cast<const char*>(&guid), sizeof(GUID)); }
}  // namespace

HRESULT PrivateData::Get(REFGUID guid, UINT* size, void* data, HRESULT notFound, HRESULT tooSmall) {
    if (!size) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    auto it = entries_.find(Key(guid));
    if (it == entries_.end()) {
        *size = 0;
        return notFound;
    }
    const UINT stored = static_cast<UINT>(it->second.size());
    // A null data pointer asks for the size alone, so a caller can query, allocate and call again.
    if (!data) {
        *size = stored;
        return S_OK;
    }
    if (*size < stored) {
        *size = stored;
        return tooSmall;  // the caller's buffer is too small
    }
    std::memcpy(data, it->second.data(), stored);
    *size = stored;
    return S_OK;
}

HRESULT PrivateData::Set(REFGUID guid, UINT size, const void* data) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!data || size == 0) {
        entries_.erase(Key(guid));
        return S_OK;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    entries_[Key(guid)].assign(bytes, bytes + size);
    return S_OK;
}

}  // namespace compat::gpu
