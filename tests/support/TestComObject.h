// The IUnknown part of a test's own single-interface COM object (a callback handed to the media
// layer): reference counting that deletes on the last release, and QueryInterface for IUnknown
// and the one interface.
#pragma once

#include <atomic>

#include "platform/com.h"

namespace talve_test {

template <typename Interface, const IID& kInterfaceId>
class TestComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != kInterfaceId) return E_NOINTERFACE;
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    TestComObject() = default;
    virtual ~TestComObject() = default;

private:
    std::atomic<ULONG> references_{1};
};

}  // namespace talve_test
