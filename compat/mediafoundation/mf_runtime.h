// Shared pieces of the media layer's implementation: the started state and the reference-counted
// object base every media object derives from.
#pragma once

#include <atomic>
#include <initializer_list>
#include <thread>
#include <utility>

#include "mediafoundation/mf_api.h"

namespace compat::mf {

bool IsStarted();

// A media object whose last reference goes on its own worker thread cannot join that thread: it
// hands the thread over here, and the next MFShutdown joins it, so no worker of the media layer
// is still tearing its object down once the platform has been shut down (or the process ends).
void RetireWorker(std::thread worker);

// Counts live media objects for the tests' leak check.
void ObjectCreated();
void ObjectDestroyed();

// Reference counting and QueryInterface over a list of interface identifiers, for an object
// whose interfaces form one chain of single inheritance (each pointer is the same address).
template <typename Interface>
class RefCounted : public Interface {
public:
    RefCounted() { ObjectCreated(); }
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~RefCounted() { ObjectDestroyed(); }

    // A reference for a thread of the object's own that holds none, unless the last one has
    // gone already: the object is then being destroyed on another thread and must not be used.
    bool TryAddRef() {
        ULONG count = references_.load();
        while (count != 0)
            if (references_.compare_exchange_weak(count, count + 1)) return true;
        return false;
    }

    HRESULT Answer(REFIID riid, void** object, std::initializer_list<const IID*> answered) {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown) {
            *object = static_cast<Interface*>(this);
        } else {
            for (const IID* iid : answered)
                if (riid == *iid) *object = static_cast<Interface*>(this);
        }
        if (*object == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
};

// One owned COM reference, released when the holder goes.
template <typename T>
class Ref {
public:
    Ref() = default;
    // Adds a reference of its own.
    explicit Ref(T* object) : object_(object) {
        if (object_) object_->AddRef();
    }
    Ref(const Ref& other) : Ref(other.object_) {}
    Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { Reset(); }

    void Reset() {
        if (object_) object_->Release();
        object_ = nullptr;
    }
    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For out-parameters: the slot receives a reference the holder then owns.
    T** Receive() {
        Reset();
        return &object_;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

private:
    T* object_ = nullptr;
};

}  // namespace compat::mf
