#include "mediafoundation/encoder_catalogue.h"

#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "mediafoundation/attribute_store.h"
#include "mediafoundation/codec_properties.h"
#include "testing.h"

namespace compat::mf {

namespace {

const EncoderEntry kEncoders[] = {
    {&MFT_CATEGORY_VIDEO_ENCODER, &MFMediaType_Video, &MFVideoFormat_H264, "libx264", "h264",
     u"H.264 video encoder (libx264)"},
    {&MFT_CATEGORY_VIDEO_ENCODER, &MFMediaType_Video, &MFVideoFormat_HEVC, "libx265", "hevc",
     u"HEVC video encoder (libx265)"},
    {&MFT_CATEGORY_AUDIO_ENCODER, &MFMediaType_Audio, &MFAudioFormat_AAC, "aac", "aac", u"AAC audio encoder"},
    {&MFT_CATEGORY_AUDIO_ENCODER, &MFMediaType_Audio, &MFAudioFormat_FLAC, "flac", "flac", u"FLAC audio encoder"},
};

// What an encoder takes in, as its enumeration entry states it. The sink writer converts the
// recorder's RGB32 frames and float audio before they reach the encoder.
const GUID* const kVideoInputs[] = {&MFVideoFormat_I420, &MFVideoFormat_IYUV, &MFVideoFormat_NV12};
const GUID* const kAudioInputs[] = {&MFAudioFormat_PCM, &MFAudioFormat_Float};

const GUID* const kKnownCategories[] = {&MFT_CATEGORY_VIDEO_ENCODER, &MFT_CATEGORY_AUDIO_ENCODER,
                                        &MFT_CATEGORY_VIDEO_DECODER, &MFT_CATEGORY_AUDIO_DECODER};

bool IsAudio(const EncoderEntry& entry) { return *entry.majorType == MFMediaType_Audio; }

template <size_t N>
std::vector<MFT_REGISTER_TYPE_INFO> InputTypes(const EncoderEntry& entry, const GUID* const (&list)[N]) {
    std::vector<MFT_REGISTER_TYPE_INFO> types;
    for (const GUID* subtype : list) types.push_back({*entry.majorType, *subtype});
    return types;
}

std::vector<MFT_REGISTER_TYPE_INFO> InputTypesOf(const EncoderEntry& entry) {
    return IsAudio(entry) ? InputTypes(entry, kAudioInputs) : InputTypes(entry, kVideoInputs);
}

// A requested type matches when its major type agrees and its subtype is GUID_NULL or agrees.
bool Matches(const MFT_REGISTER_TYPE_INFO& wanted, const MFT_REGISTER_TYPE_INFO& offered) {
    return wanted.guidMajorType == offered.guidMajorType &&
           (wanted.guidSubtype == GUID_NULL || wanted.guidSubtype == offered.guidSubtype);
}

// The activation object of one encoder. It is never turned into a transform here; activating it
// hands out the encoder's property store, the part of an encoder that exists on its own.
class EncoderActivate final : public AttributeStore<IMFActivate> {
public:
    explicit EncoderActivate(const EncoderEntry& entry) {
        SetString(MFT_FRIENDLY_NAME_Attribute, entry.friendlyName);
        MFT_REGISTER_TYPE_INFO output{*entry.majorType, *entry.subtype};
        SetBlob(MFT_OUTPUT_TYPES_Attributes, reinterpret_cast<const UINT8*>(&output), sizeof output);
        std::vector<MFT_REGISTER_TYPE_INFO> inputs = InputTypesOf(entry);
        SetBlob(MFT_INPUT_TYPES_Attributes, reinterpret_cast<const UINT8*>(inputs.data()),
                static_cast<UINT32>(inputs.size() * sizeof(MFT_REGISTER_TYPE_INFO)));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, object, {&IID_IMFAttributes, &IID_IMFActivate});
    }
    HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        std::lock_guard lock(activation_);
        if (properties_ == nullptr) {
            properties_ = new (std::nothrow) CodecProperties();
            if (properties_ == nullptr) return E_OUTOFMEMORY;
        }
        return properties_->QueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE ShutdownObject() override { return DetachObject(); }
    HRESULT STDMETHODCALLTYPE DetachObject() override {
        std::lock_guard lock(activation_);
        if (properties_) properties_->Release();
        properties_ = nullptr;
        return S_OK;
    }

private:
    ~EncoderActivate() override { DetachObject(); }

    std::mutex activation_;
    CodecProperties* properties_ = nullptr;
};

}  // namespace

const EncoderEntry* FindEncoder(const GUID& subtype, const AVCodec** codec) {
    for (const EncoderEntry& entry : kEncoders) {
        if (*entry.subtype != subtype) continue;
        if (compat::testing::IsEncoderHidden(entry.hiddenName)) return nullptr;
        const AVCodec* found = avcodec_find_encoder_by_name(entry.ffmpegName);
        if (found == nullptr) return nullptr;
        if (codec) *codec = found;
        return &entry;
    }
    return nullptr;
}

}  // namespace compat::mf

extern "C" {

HRESULT WINAPI MFTEnumEx(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO* pInputType,
                         const MFT_REGISTER_TYPE_INFO* pOutputType, IMFActivate*** pppMFTActivate,
                         UINT32* pnumMFTActivate) {
    using namespace compat::mf;
    if (pppMFTActivate == nullptr || pnumMFTActivate == nullptr) return E_POINTER;
    *pppMFTActivate = nullptr;
    *pnumMFTActivate = 0;
    bool knownCategory = false;
    for (const GUID* category : kKnownCategories) knownCategory = knownCategory || *category == guidCategory;
    if (!knownCategory) return E_INVALIDARG;

    // No flags means the platform's default selection: synchronous, local, sorted.
    if (Flags == 0) Flags = MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;
    // Every encoder here is a synchronous software encoder; none is hardware.
    if ((Flags & MFT_ENUM_FLAG_SYNCMFT) == 0) return S_OK;

    std::vector<const EncoderEntry*> found;
    try {
        for (const EncoderEntry& entry : kEncoders) {
            if (*entry.category != guidCategory) continue;
            if (FindEncoder(*entry.subtype, nullptr) != &entry) continue;
            if (pOutputType && !Matches(*pOutputType, {*entry.majorType, *entry.subtype})) continue;
            if (pInputType) {
                bool accepted = false;
                for (const MFT_REGISTER_TYPE_INFO& input : InputTypesOf(entry))
                    accepted = accepted || Matches(*pInputType, input);
                if (!accepted) continue;
            }
            found.push_back(&entry);
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (found.empty()) return S_OK;

    auto** array = static_cast<IMFActivate**>(CoTaskMemAlloc(found.size() * sizeof(IMFActivate*)));
    if (array == nullptr) return E_OUTOFMEMORY;
    for (size_t i = 0; i < found.size(); ++i) {
        array[i] = new (std::nothrow) EncoderActivate(*found[i]);
        if (array[i] == nullptr) {
            while (i > 0) array[--i]->Release();
            CoTaskMemFree(array);
            return E_OUTOFMEMORY;
        }
    }
    *pppMFTActivate = array;
    *pnumMFTActivate = static_cast<UINT32>(found.size());
    return S_OK;
}

}  // extern "C"
