#include "mediafoundation/codec_properties.h"

namespace compat::mf {

namespace {

struct PropertyInfo {
    const GUID* key;
    std::optional<UINT32> EncoderProperties::*field;
    UINT32 minimum;
    UINT32 maximum;
    // A switch: the encoders take it only as VT_BOOL, every other property only as a number.
    bool boolean = false;
};

constexpr UINT32 kAny = 0xFFFFFFFFu;

const PropertyInfo kProperties[] = {
    {&CODECAPI_AVEncCommonRateControlMode, &EncoderProperties::rateControlMode, 0,
     eAVEncCommonRateControlMode_GlobalLowDelayVBR},
    // The encoders' quality scale starts at 1.
    {&CODECAPI_AVEncCommonQuality, &EncoderProperties::quality, 1, 100},
    {&CODECAPI_AVEncCommonQualityVsSpeed, &EncoderProperties::qualityVsSpeed, 0, 100},
    {&CODECAPI_AVEncCommonMeanBitRate, &EncoderProperties::meanBitRate, 1, kAny},
    {&CODECAPI_AVEncCommonMaxBitRate, &EncoderProperties::maxBitRate, 1, kAny},
    {&CODECAPI_AVEncCommonBufferSize, &EncoderProperties::bufferSize, 1, kAny},
    {&CODECAPI_AVEncMPVGOPSize, &EncoderProperties::gopSize, 0, kAny},
    {&CODECAPI_AVEncMPVDefaultBPictureCount, &EncoderProperties::bPictureCount, 0, 16},
    {&CODECAPI_AVEncH264CABACEnable, &EncoderProperties::cabac, 0, 1, true},
    {&CODECAPI_AVLowLatencyMode, &EncoderProperties::lowLatency, 0, 1, true},
};

const PropertyInfo* Find(const GUID* key) {
    if (key == nullptr) return nullptr;
    for (const PropertyInfo& info : kProperties)
        if (*info.key == *key) return &info;
    return nullptr;
}

// Numbers arrive as VT_UI4 (the documented type) or as the other integer kinds callers use;
// switches only as VT_BOOL, as the platform's encoders take them (a switch given as a number, for
// example a UINT32 in the encoding parameters, is refused like any other wrong type).
bool ToValue(const PropertyInfo& info, const VARIANT& value, UINT32* number) {
    if (info.boolean) {
        if (value.vt != VT_BOOL) return false;
        *number = value.boolVal != VARIANT_FALSE ? 1 : 0;
        return true;
    }
    switch (value.vt) {
        case VT_UI4:
        case VT_UINT: *number = value.ulVal; return true;
        case VT_I4:
        case VT_INT:
            if (value.lVal < 0) return false;
            *number = static_cast<UINT32>(value.lVal);
            return true;
        case VT_UI8:
            if (value.ullVal > 0xFFFFFFFFull) return false;
            *number = static_cast<UINT32>(value.ullVal);
            return true;
        default: return false;
    }
}

}  // namespace

HRESULT CodecProperties::IsSupported(const GUID* api) {
    if (api == nullptr) return E_POINTER;
    return Find(api) ? S_OK : E_NOTIMPL;
}

HRESULT CodecProperties::IsModifiable(const GUID* api) {
    if (api == nullptr) return E_POINTER;
    if (Find(api) == nullptr) return E_NOTIMPL;
    std::lock_guard lock(mutex_);
    return frozen_ ? S_FALSE : S_OK;
}

HRESULT CodecProperties::GetParameterRange(const GUID* api, VARIANT* minimum, VARIANT* maximum, VARIANT* step) {
    if (api == nullptr || minimum == nullptr || maximum == nullptr || step == nullptr) return E_POINTER;
    const PropertyInfo* info = Find(api);
    if (info == nullptr) return E_NOTIMPL;
    VariantInit(minimum);
    VariantInit(maximum);
    VariantInit(step);
    minimum->vt = maximum->vt = step->vt = VT_UI4;
    minimum->ulVal = info->minimum;
    maximum->ulVal = info->maximum;
    step->ulVal = 1;
    return S_OK;
}

HRESULT CodecProperties::GetValue(const GUID* api, VARIANT* value) {
    if (api == nullptr || value == nullptr) return E_POINTER;
    const PropertyInfo* info = Find(api);
    if (info == nullptr) return E_NOTIMPL;
    std::lock_guard lock(mutex_);
    const std::optional<UINT32>& field = properties_.*(info->field);
    // A property nobody set has no value of its own: the encoder decides.
    if (!field) return S_FALSE;
    VariantInit(value);
    if (info->boolean) {
        value->vt = VT_BOOL;
        value->boolVal = *field ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        value->vt = VT_UI4;
        value->ulVal = *field;
    }
    return S_OK;
}

HRESULT CodecProperties::SetValue(const GUID* api, VARIANT* value) {
    if (api == nullptr || value == nullptr) return E_POINTER;
    const PropertyInfo* info = Find(api);
    if (info == nullptr) return E_NOTIMPL;
    UINT32 number = 0;
    if (!ToValue(*info, *value, &number)) return E_INVALIDARG;
    if (number < info->minimum || number > info->maximum) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (frozen_) return MF_E_INVALIDREQUEST;
    properties_.*(info->field) = number;
    return S_OK;
}

HRESULT CodecProperties::SetAllDefaults() {
    std::lock_guard lock(mutex_);
    if (frozen_) return MF_E_INVALIDREQUEST;
    properties_ = EncoderProperties{};
    return S_OK;
}

void CodecProperties::TakeFrom(IMFAttributes* parameters) {
    if (parameters == nullptr) return;
    for (const PropertyInfo& info : kProperties) {
        UINT32 number = 0;
        if (FAILED(parameters->GetUINT32(*info.key, &number))) continue;
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_UI4;
        value.ulVal = number;
        // The store carries numbers only, handed on as VT_UI4: what the encoder would reject (a
        // value out of range, a switch given as a number) is dropped, the rest still apply.
        SetValue(info.key, &value);
    }
}

EncoderProperties CodecProperties::Snapshot() {
    std::lock_guard lock(mutex_);
    return properties_;
}

void CodecProperties::Freeze() {
    std::lock_guard lock(mutex_);
    frozen_ = true;
}

}  // namespace compat::mf
