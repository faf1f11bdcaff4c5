// Pieces every object of the software devices shares, whichever API it answers to: counted
// references between objects and the private data callers may attach.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "com/com_api.h"

namespace compat::gpu {

// A counted reference held by an object of a device (views on their resource, a context or a
// command list on what it uses).
template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    Ref(const Ref& o) : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(const Ref& o) {
        Ref copy(o);
        std::swap(p_, copy.p_);
        return *this;
    }
    Ref& operator=(Ref&& o) noexcept {
        Ref moved(std::move(o));
        std::swap(p_, moved.p_);
        return *this;
    }
    ~Ref() { Reset(); }
    void Reset() {
        if (T* old = std::exchange(p_, nullptr)) old->Release();
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands out a new reference, as the API's getters do.
    T* Share() const {
        if (p_) p_->AddRef();
        return p_;
    }

private:
    T* p_ = nullptr;
};

// Private data the APIs let callers attach to any object. Get answers `notFound` for a key that
// was never set (each API has its own code for that).
class PrivateData {
public:
    HRESULT Get(REFGUID guid, UINT* size, void* data, HRESULT notFound, HRESULT tooSmall);
    HRESULT Set(REFGUID guid, UINT size, const void* data);

private:
    std::mutex lock_;
    std::map<std::string, std::vector<uint8_t>> entries_;
};

}  // namespace compat::gpu
