#include "mediafoundation/media_type.h"

#include <new>

namespace compat::mf {

HRESULT MediaType::GetMajorType(GUID* majorType) {
    if (majorType == nullptr) return E_POINTER;
    return GetGUID(MF_MT_MAJOR_TYPE, majorType);
}

HRESULT MediaType::IsCompressedFormat(BOOL* compressed) {
    if (compressed == nullptr) return E_POINTER;
    UINT32 value = 0;
    if (SUCCEEDED(GetUINT32(MF_MT_COMPRESSED, &value))) *compressed = value != 0;
    else *compressed = MFGetAttributeUINT32(this, MF_MT_ALL_SAMPLES_INDEPENDENT, 0) == 0;
    return S_OK;
}

HRESULT MediaType::IsEqual(IMFMediaType* other, DWORD* flags) {
    if (other == nullptr || flags == nullptr) return E_POINTER;
    *flags = 0;
    GUID mine{}, theirs{};
    if (SUCCEEDED(GetGUID(MF_MT_MAJOR_TYPE, &mine)) && SUCCEEDED(other->GetGUID(MF_MT_MAJOR_TYPE, &theirs)) &&
        mine == theirs)
        *flags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
    if (SUCCEEDED(GetGUID(MF_MT_SUBTYPE, &mine)) && SUCCEEDED(other->GetGUID(MF_MT_SUBTYPE, &theirs)) && mine == theirs)
        *flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;

    // Format data: every attribute but the user data; user data on its own.
    AttributeList mineList = Snapshot();
    AttributeList theirList;
    HRESULT hr = AttributeList::Read(other, &theirList);
    if (FAILED(hr)) return hr;
    UINT32 mySize = 0, theirSize = 0;
    bool myUserData = SUCCEEDED(mineList.GetBlobSize(MF_MT_USER_DATA, &mySize));
    bool theirUserData = SUCCEEDED(theirList.GetBlobSize(MF_MT_USER_DATA, &theirSize));
    AttributeList myUser, theirUser;
    PROPVARIANT value;
    PropVariantInit(&value);
    if (myUserData && SUCCEEDED(mineList.GetItem(MF_MT_USER_DATA, &value))) myUser.SetItem(MF_MT_USER_DATA, value);
    PropVariantClear(&value);
    if (theirUserData && SUCCEEDED(theirList.GetItem(MF_MT_USER_DATA, &value)))
        theirUser.SetItem(MF_MT_USER_DATA, value);
    PropVariantClear(&value);
    if (myUser.Count() == theirUser.Count() && myUser.ContainedIn(theirUser))
        *flags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    mineList.DeleteItem(MF_MT_USER_DATA);
    theirList.DeleteItem(MF_MT_USER_DATA);
    if (mineList.Count() == theirList.Count() && mineList.ContainedIn(theirList))
        *flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;

    constexpr DWORD kAll = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                           MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    return *flags == kAll ? S_OK : S_FALSE;
}

namespace {

// The subtype GUID of an audio format tag: the media subtype base with the tag in front.
GUID SubtypeOfFormatTag(WORD tag) {
    GUID subtype = MFAudioFormat_PCM;
    subtype.Data1 = tag;
    return subtype;
}

bool IsFormatTagSubtype(const GUID& subtype) {
    GUID base = MFAudioFormat_PCM;
    base.Data1 = subtype.Data1;
    return base == subtype && subtype.Data1 <= 0xFFFF;
}

}  // namespace

}  // namespace compat::mf

using compat::mf::Attributes;
using compat::mf::MediaType;

extern "C" {

HRESULT WINAPI MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32) {
    if (ppMFAttributes == nullptr) return E_POINTER;
    *ppMFAttributes = new (std::nothrow) Attributes();
    return *ppMFAttributes ? S_OK : E_OUTOFMEMORY;
}

HRESULT WINAPI MFCreateMediaType(IMFMediaType** ppMFType) {
    if (ppMFType == nullptr) return E_POINTER;
    *ppMFType = new (std::nothrow) MediaType();
    return *ppMFType ? S_OK : E_OUTOFMEMORY;
}

HRESULT WINAPI MFInitMediaTypeFromWaveFormatEx(IMFMediaType* pMFType, const WAVEFORMATEX* pWaveFormat,
                                               UINT32 cbBufSize) {
    if (pMFType == nullptr || pWaveFormat == nullptr) return E_POINTER;
    // The 16-byte classic record has no cbSize; anything longer must hold what cbSize claims.
    constexpr UINT32 kClassicSize = 16;
    if (cbBufSize < kClassicSize) return E_INVALIDARG;
    UINT32 extraBytes = cbBufSize >= sizeof(WAVEFORMATEX) ? pWaveFormat->cbSize : 0;
    if (cbBufSize >= sizeof(WAVEFORMATEX) && sizeof(WAVEFORMATEX) + extraBytes > cbBufSize) return E_INVALIDARG;
    if (pWaveFormat->nChannels == 0 || pWaveFormat->nSamplesPerSec == 0) return MF_E_INVALIDMEDIATYPE;

    GUID subtype = compat::mf::SubtypeOfFormatTag(pWaveFormat->wFormatTag);
    const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(pWaveFormat);
    bool isExtensible = pWaveFormat->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    if (isExtensible) {
        if (extraBytes < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return E_INVALIDARG;
        subtype = extensible->SubFormat;
    }

    HRESULT hr = pMFType->DeleteAllItems();
    if (SUCCEEDED(hr)) hr = pMFType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr)) hr = pMFType->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, pWaveFormat->nChannels);
    if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, pWaveFormat->nSamplesPerSec);
    if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, pWaveFormat->nAvgBytesPerSec);
    if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, pWaveFormat->nBlockAlign);
    if (SUCCEEDED(hr) && pWaveFormat->wBitsPerSample)
        hr = pMFType->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, pWaveFormat->wBitsPerSample);
    bool uncompressed = subtype == MFAudioFormat_PCM || subtype == MFAudioFormat_Float;
    if (SUCCEEDED(hr) && uncompressed) hr = pMFType->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    if (isExtensible) {
        if (SUCCEEDED(hr) && extensible->Samples.wValidBitsPerSample)
            hr = pMFType->SetUINT32(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, extensible->Samples.wValidBitsPerSample);
        if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, extensible->dwChannelMask);
    } else {
        if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_AUDIO_PREFER_WAVEFORMATEX, 1);
        if (SUCCEEDED(hr) && extraBytes)
            hr = pMFType->SetBlob(MF_MT_USER_DATA, reinterpret_cast<const UINT8*>(pWaveFormat + 1), extraBytes);
    }
    return hr;
}

HRESULT WINAPI MFCreateWaveFormatExFromMFMediaType(IMFMediaType* pMFType, WAVEFORMATEX** ppWF, UINT32* pcbSize,
                                                   UINT32 Flags) {
    if (pMFType == nullptr || ppWF == nullptr) return E_POINTER;
    *ppWF = nullptr;
    GUID major{}, subtype{};
    if (FAILED(pMFType->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Audio) return E_INVALIDARG;
    if (FAILED(pMFType->GetGUID(MF_MT_SUBTYPE, &subtype))) return E_INVALIDARG;

    WAVEFORMATEX base{};
    base.nChannels = static_cast<WORD>(MFGetAttributeUINT32(pMFType, MF_MT_AUDIO_NUM_CHANNELS, 0));
    base.nSamplesPerSec = MFGetAttributeUINT32(pMFType, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
    base.wBitsPerSample = static_cast<WORD>(MFGetAttributeUINT32(pMFType, MF_MT_AUDIO_BITS_PER_SAMPLE, 0));
    base.nBlockAlign = static_cast<WORD>(
        MFGetAttributeUINT32(pMFType, MF_MT_AUDIO_BLOCK_ALIGNMENT, base.nChannels * base.wBitsPerSample / 8));
    base.nAvgBytesPerSec =
        MFGetAttributeUINT32(pMFType, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, base.nSamplesPerSec * base.nBlockAlign);

    bool extensible = (Flags & MFWaveFormatExConvertFlag_ForceExtensible) != 0 || base.nChannels > 2 ||
                      !compat::mf::IsFormatTagSubtype(subtype);
    UINT32 userDataSize = 0;
    if (!extensible) pMFType->GetBlobSize(MF_MT_USER_DATA, &userDataSize);
    UINT32 size = extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX) + userDataSize;
    auto* memory = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (memory == nullptr) return E_OUTOFMEMORY;
    std::memset(memory, 0, size);
    auto* format = reinterpret_cast<WAVEFORMATEX*>(memory);
    *format = base;
    if (extensible) {
        auto* ext = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(memory);
        format->wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        format->cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        ext->Samples.wValidBitsPerSample =
            static_cast<WORD>(MFGetAttributeUINT32(pMFType, MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, base.wBitsPerSample));
        // Without a stated mask, the first channels of the usual speaker order.
        DWORD defaultMask = base.nChannels >= 32 ? 0xFFFFFFFFu : (1u << base.nChannels) - 1;
        ext->dwChannelMask = MFGetAttributeUINT32(pMFType, MF_MT_AUDIO_CHANNEL_MASK, defaultMask);
        ext->SubFormat = subtype;
    } else {
        format->wFormatTag = static_cast<WORD>(subtype.Data1);
        format->cbSize = static_cast<WORD>(userDataSize);
        if (userDataSize) pMFType->GetBlob(MF_MT_USER_DATA, memory + sizeof(WAVEFORMATEX), userDataSize, nullptr);
    }
    *ppWF = format;
    if (pcbSize) *pcbSize = size;
    return S_OK;
}

}  // extern "C"
