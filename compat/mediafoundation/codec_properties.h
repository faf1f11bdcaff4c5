// The encoder property store behind ICodecAPI: the properties the recorder sets, each kept as the
// number it was given. What they mean to the FFmpeg encoders is decided where the encoder is
// opened (video_encoder.cpp), from a snapshot taken at that moment.
#pragma once

#include <mutex>
#include <optional>

#include "mediafoundation/mf_runtime.h"

namespace compat::mf {

struct EncoderProperties {
    std::optional<UINT32> rateControlMode;  // eAVEncCommonRateControlMode
    std::optional<UINT32> quality;          // 0..100
    std::optional<UINT32> qualityVsSpeed;   // 0..100
    std::optional<UINT32> meanBitRate;      // bits per second
    std::optional<UINT32> maxBitRate;       // bits per second
    std::optional<UINT32> bufferSize;       // bits
    std::optional<UINT32> gopSize;          // frames
    std::optional<UINT32> bPictureCount;
    std::optional<UINT32> cabac;       // 0 or 1
    std::optional<UINT32> lowLatency;  // 0 or 1
};

class CodecProperties final : public RefCounted<ICodecAPI> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, object, {&IID_ICodecAPI});
    }
    HRESULT STDMETHODCALLTYPE IsSupported(const GUID* api) override;
    HRESULT STDMETHODCALLTYPE IsModifiable(const GUID* api) override;
    HRESULT STDMETHODCALLTYPE GetParameterRange(const GUID* api, VARIANT* minimum, VARIANT* maximum,
                                                VARIANT* step) override;
    HRESULT STDMETHODCALLTYPE GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(const GUID* api, VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE SetValue(const GUID* api, VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllDefaults() override;
    HRESULT STDMETHODCALLTYPE SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }

    // Takes every known property found in an attribute store (the encoding parameters handed to
    // SetInputMediaType, UINT32 values keyed by the same GUIDs). Unknown keys are ignored.
    void TakeFrom(IMFAttributes* parameters);
    EncoderProperties Snapshot();
    // Once the encoder is open its settings are fixed; later changes are refused.
    void Freeze();

private:
    std::mutex mutex_;
    EncoderProperties properties_;
    bool frozen_ = false;
};

}  // namespace compat::mf
