// Sets attributes one after another while every earlier set succeeded, so building a media type
// reads as its table of attributes and ends at the first failure.
#pragma once

#include <cstdint>

#include "platform/mediafoundation.h"

namespace Kestrion::Tamsel {

// Two 32-bit halves in one 64-bit attribute (frame size, frame rate, pixel aspect ratio).
constexpr UINT64 PackHalves(uint32_t high, uint32_t low) { return (static_cast<UINT64>(high) << 32) | low; }

class AttributeChain {
public:
    // Starts from the result of creating the store: a failed creation sets nothing.
    AttributeChain(IMFAttributes* store, HRESULT created) : attributes(store), result(created) {
        if (SUCCEEDED(result) && attributes == nullptr) result = E_POINTER;
    }

    AttributeChain& Guid(REFGUID key, REFGUID value) {
        if (SUCCEEDED(result)) result = attributes->SetGUID(key, value);
        return *this;
    }
    AttributeChain& UInt32(REFGUID key, UINT32 value) {
        if (SUCCEEDED(result)) result = attributes->SetUINT32(key, value);
        return *this;
    }
    AttributeChain& UInt64(REFGUID key, UINT64 value) {
        if (SUCCEEDED(result)) result = attributes->SetUINT64(key, value);
        return *this;
    }

    HRESULT Result() const { return result; }

private:
    IMFAttributes* attributes;
    HRESULT result;
};

}  // namespace Kestrion::Tamsel
