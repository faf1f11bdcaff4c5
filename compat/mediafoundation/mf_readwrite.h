// The sink writer (compressed file output) and the source reader (capture input) with their
// callbacks. Method order is the platform's vtable order.
#pragma once

#include "mediafoundation/mf_interfaces.h"

// Stream index values with a special meaning for the sink writer.
enum {
    MF_SINK_WRITER_INVALID_STREAM_INDEX = 0xFFFFFFFF,
    MF_SINK_WRITER_ALL_STREAMS = 0xFFFFFFFE,
    MF_SINK_WRITER_MEDIASINK = 0xFFFFFFFF,
};

struct MF_SINK_WRITER_STATISTICS {
    DWORD cb;
    LONGLONG llLastTimestampReceived;
    LONGLONG llLastTimestampEncoded;
    LONGLONG llLastTimestampProcessed;
    LONGLONG llLastStreamTickReceived;
    LONGLONG llLastSinkSampleRequest;
    QWORD qwNumSamplesReceived;
    QWORD qwNumSamplesEncoded;
    QWORD qwNumSamplesProcessed;
    QWORD qwNumStreamTicksReceived;
    DWORD dwByteCountQueued;
    QWORD qwByteCountProcessed;
    DWORD dwNumOutstandingSinkSampleRequests;
    DWORD dwAverageSampleRateReceived;
    DWORD dwAverageSampleRateEncoded;
    DWORD dwAverageSampleRateProcessed;
};

struct IMFSinkWriter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* pTargetMediaType, DWORD* pdwStreamIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD dwStreamIndex, IMFMediaType* pInputMediaType,
                                                        IMFAttributes* pEncodingParameters) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginWriting() = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteSample(DWORD dwStreamIndex, IMFSample* pSample) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendStreamTick(DWORD dwStreamIndex, LONGLONG llTimestamp) = 0;
    virtual HRESULT STDMETHODCALLTYPE PlaceMarker(DWORD dwStreamIndex, LPVOID pvContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifyEndOfSegment(DWORD dwStreamIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush(DWORD dwStreamIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE Finalize() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD dwStreamIndex, REFGUID guidService, REFIID riid,
                                                          LPVOID* ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatistics(DWORD dwStreamIndex, MF_SINK_WRITER_STATISTICS* pStats) = 0;

protected:
    ~IMFSinkWriter() = default;
};

struct IMFSinkWriterCallback : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnFinalize(HRESULT hrStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnMarker(DWORD dwStreamIndex, LPVOID pvContext) = 0;

protected:
    ~IMFSinkWriterCallback() = default;
};

// Stream index values with a special meaning for the source reader.
enum {
    MF_SOURCE_READER_INVALID_STREAM_INDEX = 0xFFFFFFFF,
    MF_SOURCE_READER_ALL_STREAMS = 0xFFFFFFFE,
    MF_SOURCE_READER_ANY_STREAM = 0xFFFFFFFE,
    MF_SOURCE_READER_FIRST_AUDIO_STREAM = 0xFFFFFFFD,
    MF_SOURCE_READER_FIRST_VIDEO_STREAM = 0xFFFFFFFC,
    MF_SOURCE_READER_MEDIASOURCE = 0xFFFFFFFF,
};

enum MF_SOURCE_READER_FLAG {
    MF_SOURCE_READERF_ERROR = 0x00000001,
    MF_SOURCE_READERF_ENDOFSTREAM = 0x00000002,
    MF_SOURCE_READERF_NEWSTREAM = 0x00000004,
    MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x00000010,
    MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x00000020,
    MF_SOURCE_READERF_ALLEFFECTSREMOVED = 0x00000200,
    MF_SOURCE_READERF_STREAMTICK = 0x00000100,
};

enum MF_SOURCE_READER_CONTROL_FLAG {
    MF_SOURCE_READER_CONTROLF_DRAIN = 0x00000001,
};

struct IMFSourceReader : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD dwStreamIndex, BOOL* pfSelected) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD dwStreamIndex, BOOL fSelected) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD dwStreamIndex, DWORD dwMediaTypeIndex,
                                                         IMFMediaType** ppMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD dwStreamIndex, IMFMediaType** ppMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD dwStreamIndex, DWORD* pdwReserved,
                                                          IMFMediaType* pMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID guidTimeFormat, REFPROPVARIANT varPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadSample(DWORD dwStreamIndex, DWORD dwControlFlags, DWORD* pdwActualStreamIndex,
                                                 DWORD* pdwStreamFlags, LONGLONG* pllTimestamp,
                                                 IMFSample** ppSample) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush(DWORD dwStreamIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD dwStreamIndex, REFGUID guidService, REFIID riid,
                                                          LPVOID* ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD dwStreamIndex, REFGUID guidAttribute,
                                                               PROPVARIANT* pvarAttribute) = 0;

protected:
    ~IMFSourceReader() = default;
};

struct IMFSourceReaderCallback : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT hrStatus, DWORD dwStreamIndex, DWORD dwStreamFlags,
                                                   LONGLONG llTimestamp, IMFSample* pSample) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnFlush(DWORD dwStreamIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnEvent(DWORD dwStreamIndex, IMFMediaEvent* pEvent) = 0;

protected:
    ~IMFSourceReaderCallback() = default;
};
