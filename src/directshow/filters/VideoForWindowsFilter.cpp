#include "directshow/filters/VideoForWindowsFilter.h"

#include <vector>

namespace Kestrion::Tamsel {

const CLSID VideoForWindowsFilter::kClassId = {
    0xE9F45603, 0xD763, 0x49F9, {0xB2, 0x8A, 0xEE, 0xEF, 0x35, 0x13, 0x87, 0x2B}};

namespace {

BITMAPINFOHEADER* HeaderOf(const CMediaType& mt) {
    if (*mt.FormatType() != FORMAT_VideoInfo || mt.FormatLength() < sizeof(VIDEOINFOHEADER)) return nullptr;
    return &reinterpret_cast<VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
}

}  // namespace

VideoForWindowsFilter::VideoForWindowsFilter() : CTransformFilter(TALVE_WIDE("Video Codec"), nullptr, kClassId) {}

VideoForWindowsFilter::~VideoForWindowsFilter() {
    if (compressor_) {
        if (compressionStarted_) ICCompressEnd(compressor_);
        ICClose(compressor_);
    }
}

bool VideoForWindowsFilter::OpenCompressor(const ICINFO& info) {
    compressor_ = ICOpen(ICTYPE_VIDEO, info.fccHandler, ICMODE_COMPRESS);
    return compressor_ != nullptr;
}

BITMAPINFOHEADER* VideoForWindowsFilter::InputHeader() { return HeaderOf(input_->CurrentMediaType()); }
BITMAPINFOHEADER* VideoForWindowsFilter::OutputHeader() { return HeaderOf(output_->CurrentMediaType()); }

HRESULT VideoForWindowsFilter::CheckInputType(const CMediaType* mtIn) {
    BITMAPINFOHEADER* in = HeaderOf(*mtIn);
    // Bottom-up pictures only; a top-down one goes through the colour converter first.
    if (in == nullptr || in->biHeight < 0 || compressor_ == nullptr) return VFW_E_INVALID_MEDIA_TYPE;
    if (ICCompressQuery(compressor_, in, nullptr) != ICERR_OK) return VFW_E_INVALID_MEDIA_TYPE;
    return S_OK;
}

HRESULT VideoForWindowsFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    BITMAPINFOHEADER* in = HeaderOf(*mtIn);
    BITMAPINFOHEADER* out = HeaderOf(*mtOut);
    if (in == nullptr || out == nullptr || compressor_ == nullptr) return VFW_E_INVALID_MEDIA_TYPE;
    if (ICCompressQuery(compressor_, in, out) != ICERR_OK) return VFW_E_INVALID_MEDIA_TYPE;
    return S_OK;
}

HRESULT VideoForWindowsFilter::GetMediaType(int position, CMediaType* pMediaType) {
    if (!input_->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    const CMediaType& input = input_->CurrentMediaType();
    BITMAPINFOHEADER* in = HeaderOf(input);
    if (in == nullptr || compressor_ == nullptr) return E_UNEXPECTED;
    pMediaType->InitMediaType();
    pMediaType->SetFormatType(&FORMAT_VideoInfo);
    pMediaType->SetType(&MEDIATYPE_Video);
    pMediaType->SetTemporalCompression(TRUE);
    const LRESULT formatSize = ICCompressGetFormat(compressor_, in, nullptr);
    if (formatSize <= 0) return S_FALSE;
    const ULONG blockSize = static_cast<ULONG>(offsetof(VIDEOINFOHEADER, bmiHeader) + static_cast<size_t>(formatSize));
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(pMediaType->AllocFormatBuffer(blockSize));
    if (info == nullptr) return E_OUTOFMEMORY;
    if (ICCompressGetFormat(compressor_, in, &info->bmiHeader) != ICERR_OK) return S_FALSE;
    const GUID subtype = FourCCSubtype(info->bmiHeader.biCompression);
    pMediaType->SetSubtype(&subtype);
    info->bmiHeader.biSizeImage = ICCompressGetSize(compressor_, in, &info->bmiHeader);
    const auto* inputInfo = reinterpret_cast<const VIDEOINFOHEADER*>(input.Format());
    // Truncated as the platform's filters do; a frame duration of 0 would divide by nothing.
    if (inputInfo->AvgTimePerFrame > 0)
        info->dwBitRate = static_cast<DWORD>(static_cast<uint64_t>(
            (10'000'000.0 / static_cast<double>(inputInfo->AvgTimePerFrame)) * info->bmiHeader.biSizeImage * 8.0));
    info->AvgTimePerFrame = inputInfo->AvgTimePerFrame;
    pMediaType->SetSampleSize(info->bmiHeader.biSizeImage);
    pMediaType->SetVariableSize();
    return S_OK;
}

HRESULT VideoForWindowsFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) {
    if (!input_->IsConnected()) return E_UNEXPECTED;
    BITMAPINFOHEADER* in = InputHeader();
    BITMAPINFOHEADER* out = OutputHeader();
    if (in == nullptr || out == nullptr) return E_UNEXPECTED;
    pprop->cBuffers = 4;
    pprop->cbBuffer = static_cast<long>(ICCompressGetSize(compressor_, in, out));
    maxCompressedSize_ = static_cast<uint32_t>(pprop->cbBuffer);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAllocator->SetProperties(pprop, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < pprop->cBuffers || actual.cbBuffer < pprop->cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT VideoForWindowsFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    BYTE *input = nullptr, *output = nullptr;
    HRESULT hr = pIn->GetPointer(&input);
    if (FAILED(hr)) return hr;
    hr = pOut->GetPointer(&output);
    if (FAILED(hr)) return hr;
    BITMAPINFOHEADER* in = InputHeader();
    BITMAPINFOHEADER* out = OutputHeader();
    if (!compressionStarted_) {
        // A codec that will not start skips this frame; the next one tries again.
        if (ICCompressBegin(compressor_, in, out) != ICERR_OK) return S_FALSE;
        frameNumber_ = 0;
        compressionStarted_ = true;
    }
    out->biSizeImage = maxCompressedSize_;
    DWORD chunkId = 0, flags = AVIIF_KEYFRAME;
    if (ICCompress(compressor_, ICCOMPRESS_KEYFRAME, out, output, in, input, &chunkId, &flags,
                   static_cast<LONG>(frameNumber_), 0, 0, nullptr, nullptr) != ICERR_OK)
        return S_FALSE;
    ++frameNumber_;
    REFERENCE_TIME start = 0, stop = 0;
    pIn->GetTime(&start, &stop);
    pOut->SetTime(&start, &stop);
    LONGLONG mediaStart = 0, mediaStop = 0;
    pIn->GetMediaTime(&mediaStart, &mediaStop);
    pOut->SetActualDataLength(static_cast<long>(out->biSizeImage));
    pOut->SetSyncPoint(TRUE);
    pOut->SetDiscontinuity(pIn->IsDiscontinuity() == S_OK);
    return S_OK;
}

HRESULT VideoForWindowsFilter::EndOfStream() {
    if (compressionStarted_) {
        ICCompressEnd(compressor_);
        compressionStarted_ = false;
    }
    return CTransformFilter::EndOfStream();
}

HRESULT VideoForWindowsFilter::StopStreaming() {
    // A stop without an end-of-stream ends the compression too, so the next run begins afresh.
    if (compressionStarted_) {
        ICCompressEnd(compressor_);
        compressionStarted_ = false;
    }
    return S_OK;
}

}  // namespace Kestrion::Tamsel
