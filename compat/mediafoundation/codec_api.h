// Encoder properties: the ICodecAPI interface, the property identifiers and their value
// enumerations. Every property value travels as a VARIANT (VT_UI4 for the numeric ones, VT_BOOL
// for switches).
#pragma once

#include "com/com_api.h"
#include "com/variant.h"

struct IStream;

struct ICodecAPI : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE IsSupported(const GUID* Api) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsModifiable(const GUID* Api) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParameterRange(const GUID* Api, VARIANT* ValueMin, VARIANT* ValueMax,
                                                        VARIANT* SteppingDelta) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParameterValues(const GUID* Api, VARIANT** Values, ULONG* ValuesCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultValue(const GUID* Api, VARIANT* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(const GUID* Api, VARIANT* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(const GUID* Api, VARIANT* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterForEvent(const GUID* Api, LONG_PTR userData) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterForEvent(const GUID* Api) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAllDefaults() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValueWithNotify(const GUID* Api, VARIANT* Value, GUID** ChangedParam,
                                                         ULONG* ChangedParamCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAllDefaultsWithNotify(GUID** ChangedParam, ULONG* ChangedParamCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllSettings(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAllSettings(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAllSettingsWithNotify(IStream* stream, GUID** ChangedParam,
                                                               ULONG* ChangedParamCount) = 0;

protected:
    ~ICodecAPI() = default;
};

enum eAVEncCommonRateControlMode {
    eAVEncCommonRateControlMode_CBR = 0,
    eAVEncCommonRateControlMode_PeakConstrainedVBR = 1,
    eAVEncCommonRateControlMode_UnconstrainedVBR = 2,
    eAVEncCommonRateControlMode_Quality = 3,
    eAVEncCommonRateControlMode_LowDelayVBR = 4,
    eAVEncCommonRateControlMode_GlobalVBR = 5,
    eAVEncCommonRateControlMode_GlobalLowDelayVBR = 6,
};

enum eAVEncH264VProfile {
    eAVEncH264VProfile_unknown = 0,
    eAVEncH264VProfile_Simple = 66,
    eAVEncH264VProfile_Base = 66,
    eAVEncH264VProfile_Main = 77,
    eAVEncH264VProfile_High = 100,
    eAVEncH264VProfile_422 = 122,
    eAVEncH264VProfile_High10 = 110,
    eAVEncH264VProfile_444 = 244,
    eAVEncH264VProfile_Extended = 88,
    eAVEncH264VProfile_ScalableBase = 83,
    eAVEncH264VProfile_ScalableHigh = 86,
    eAVEncH264VProfile_MultiviewHigh = 118,
    eAVEncH264VProfile_StereoHigh = 128,
    eAVEncH264VProfile_ConstrainedBase = 256,
    eAVEncH264VProfile_UCConstrainedHigh = 257,
    eAVEncH264VProfile_UCScalableConstrainedBase = 258,
    eAVEncH264VProfile_UCScalableConstrainedHigh = 259,
};

enum eAVEncH265VProfile {
    eAVEncH265VProfile_unknown = 0,
    eAVEncH265VProfile_Main_420_8 = 1,
    eAVEncH265VProfile_Main_420_10 = 2,
    eAVEncH265VProfile_Main_420_12 = 3,
    eAVEncH265VProfile_Main_422_10 = 4,
    eAVEncH265VProfile_Main_422_12 = 5,
    eAVEncH265VProfile_Main_444_8 = 6,
    eAVEncH265VProfile_Main_444_10 = 7,
    eAVEncH265VProfile_Main_444_12 = 8,
    eAVEncH265VProfile_Monochrome_12 = 9,
    eAVEncH265VProfile_Monochrome_16 = 10,
    eAVEncH265VProfile_MainIntra_420_8 = 11,
    eAVEncH265VProfile_MainIntra_420_10 = 12,
    eAVEncH265VProfile_MainIntra_420_12 = 13,
    eAVEncH265VProfile_MainIntra_422_10 = 14,
    eAVEncH265VProfile_MainIntra_422_12 = 15,
    eAVEncH265VProfile_MainIntra_444_8 = 16,
    eAVEncH265VProfile_MainIntra_444_10 = 17,
    eAVEncH265VProfile_MainIntra_444_12 = 18,
    eAVEncH265VProfile_MainIntra_444_16 = 19,
    eAVEncH265VProfile_MainStill_420_8 = 20,
    eAVEncH265VProfile_MainStill_444_8 = 21,
    eAVEncH265VProfile_MainStill_444_16 = 22,
};

extern "C" {

extern const IID IID_ICodecAPI;

extern const GUID CODECAPI_AVLowLatencyMode;
extern const GUID CODECAPI_AVEncCommonRateControlMode;
extern const GUID CODECAPI_AVEncCommonQuality;
extern const GUID CODECAPI_AVEncCommonQualityVsSpeed;
extern const GUID CODECAPI_AVEncCommonMeanBitRate;
extern const GUID CODECAPI_AVEncCommonMaxBitRate;
extern const GUID CODECAPI_AVEncCommonBufferSize;
extern const GUID CODECAPI_AVEncMPVGOPSize;
extern const GUID CODECAPI_AVEncMPVDefaultBPictureCount;
extern const GUID CODECAPI_AVEncMPVProfile;
extern const GUID CODECAPI_AVEncH264CABACEnable;
extern const GUID CODECAPI_AVEncVideoEncodeQP;
extern const GUID CODECAPI_AVEncNumWorkerThreads;

}  // extern "C"
