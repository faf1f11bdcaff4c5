// A transform filter that passes uncompressed audio through unchanged and moves every time
// stamp later by a fixed delay, so a capture device's sound lines up with the video.
#pragma once

#include <cstdint>
#include <mutex>

#include "directshow/baseclasses/PersistStream.h"
#include "directshow/baseclasses/TransformFilter.h"

namespace Kestrion::Tamsel {

extern const IID IID_IAudioDelayFilter;

struct IAudioDelayFilter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDelay(LONGLONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDelay(LONGLONG value) = 0;

protected:
    ~IAudioDelayFilter() = default;
};

class CAudioDelayFilter : public CTransformFilter,
                          public IAudioDelayFilter,
                          public ISpecifyPropertyPages,
                          public CPersistStream {
public:
    static const CLSID kClassId;
    static const CLSID kPropertyPageClassId;

    // The filter with no reference taken yet, or null with E_OUTOFMEMORY in *phr.
    static CAudioDelayFilter* CreateInstance(IUnknown* outer, HRESULT* phr);
    ~CAudioDelayFilter() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClsID) override { return CTransformFilter::GetClassID(pClsID); }

    HRESULT STDMETHODCALLTYPE GetDelay(LONGLONG* value) override;
    HRESULT STDMETHODCALLTYPE SetDelay(LONGLONG value) override;
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) override;

    // The delay Transform adds, in milliseconds; set once before the graph runs.
    void SetDelayMs(int32_t milliseconds) { appliedDelayMs = milliseconds; }

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT GetMediaType(int position, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

    HRESULT WriteToStream(IStream* pStream) override;
    HRESULT ReadFromStream(IStream* pStream) override;
    int SizeMax() override { return 8; }

private:
    explicit CAudioDelayFilter(IUnknown* outer, HRESULT* phr);

    std::mutex lock;
    LONGLONG storedDelay = 0;
    CMediaType inputFormat;
    int32_t appliedDelayMs = 0;
};

}  // namespace Kestrion::Tamsel
