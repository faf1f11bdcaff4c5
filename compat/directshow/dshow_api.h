// DirectShow for Linux: media types and format records, the filter, pin, allocator and sample
// interfaces, the graph manager, the capture graph builder, the device enumerator with its
// monikers and property bags, the running object table and the property-page frame, under the
// platform's names, values and method orders, so the same product source builds against both.
#pragma once

#include "com/com_api.h"
#include "com/variant.h"
#include "mediafoundation/wave_format.h"

// Counts in units of 100 nanoseconds, so one second is 10,000,000 and a frame at 30 per second
// lasts 333,333. It is signed: differences and times before a stream's start can be negative.
typedef LONGLONG REFERENCE_TIME;
typedef double REFTIME;
// The same type as WCHAR, so a WCHAR pointer passes as LPOLESTR without a cast or conversion.
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// Pointer-wide despite the DWORD in its name. A clock's advise cookie has this type, and keeping
// it in a plain DWORD would cut off the upper half on a 64-bit build.
typedef uintptr_t DWORD_PTR;
typedef intptr_t LRESULT;
typedef uintptr_t UINT_PTR;
typedef intptr_t LPARAM;
typedef DWORD LCID;
// Carries a FILTER_STATE value as a plain LONG, because IMediaControl::GetState reports through
// this type and not through the enum: 0 stopped, 1 paused, 2 running.
typedef LONG OAFilterState;
typedef long OAEVENT;
typedef LONG_PTR OAHWND;
typedef DWORD HSEMAPHORE;
typedef void* HMONITOR;

// ---------------------------------------------------------------------------------------------
// Bitmap and video format records, packed as the platform packs them.

#define BI_RGB 0L
// With this compression three DWORD colour masks, for red, green and blue, follow the 40-byte
// header, so pixel data or a palette can't be assumed to start right after it.
#define BI_BITFIELDS 3L

// For uncompressed RGB a positive biHeight means the bottom row is stored first and a negative one
// the top row, so buffer sizes need its absolute value. Rows are padded to a multiple of 4 bytes:
// 5 pixels at 24 bits take 15 bytes and occupy 16. biSizeImage may be 0 for BI_RGB, and then the
// size has to be computed from stride and height.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
typedef BITMAPINFOHEADER* LPBITMAPINFOHEADER;
typedef BITMAPINFOHEADER* PBITMAPINFOHEADER;
// Five DWORDs, four LONGs and two WORDs make 20 + 16 + 4 = 40. The check fails the build if a LONG
// were 8 bytes wide, which would break the layout of every format block holding this header.
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// Blue comes first in memory, so a 32-bit pixel read as a little-endian DWORD shows red in bits 16
// to 23 and blue in the lowest byte.
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

// The one-element array marks where a variable-length palette begins. A block with 256 colours
// needs 40 + 256 * 4 = 1064 bytes, so allocate by the palette's length and not by sizeof, and
// don't copy such a block by plain assignment, which takes just the first entry.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
typedef BITMAPINFO* LPBITMAPINFO;

// The format block that a media type with FORMAT_VideoInfo points to. Check both formattype and
// cbFormat >= sizeof(VIDEOINFOHEADER) before casting pbFormat to it; cbFormat may be larger when
// masks or a palette follow bmiHeader.
struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
// Two RECTs of 16 bytes, two DWORDs, an 8-byte frame time and the 40-byte header give 32 + 8 + 8 +
// 40 = 88. The frame time falls at offset 40, already a multiple of 8, so no padding is inserted.
static_assert(sizeof(VIDEOINFOHEADER) == 88);

#ifndef mmioFOURCC
// Puts the first character in the lowest byte: 'M', 'J', 'P', 'G' gives 0x47504A4D, which lies in
// little-endian memory as the text MJPG. The cast to BYTE keeps a negative char from spreading its
// sign over the higher bytes, and the cast to DWORD comes before the shift so that a shift by 24
// can't run into an int's sign bit.
#define mmioFOURCC(c0, c1, c2, c3)                                                                  \
    (static_cast<DWORD>(static_cast<BYTE>(c0)) | (static_cast<DWORD>(static_cast<BYTE>(c1)) << 8) | \
     (static_cast<DWORD>(static_cast<BYTE>(c2)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(c3)) << 24))
#endif
#ifndef MAKEFOURCC
#define MAKEFOURCC(c0, c1, c2, c3) mmioFOURCC(c0, c1, c2, c3)
#endif

// ---------------------------------------------------------------------------------------------
// Media types.

struct AM_MEDIA_TYPE {
    // The struct owns what it points to: the pbFormat block comes from the task allocator and
    // pUnk, if set, holds a reference. Plain assignment copies just the pointers, so a real copy
    // must duplicate cbFormat bytes and add a reference to pUnk; otherwise two owners free the
    // same block.
    GUID majortype;
    GUID subtype;
    // When true, each sample has lSampleSize bytes; when false, lSampleSize is not to be relied on
    // and the length comes from the sample itself.
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    // Goes together with pbFormat: with no format block the count is 0 and the pointer null.
    // Change both together, since readers use the count to decide whether a cast of the block is
    // allowed.
    ULONG cbFormat;
    BYTE* pbFormat;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Counts the terminating null, so 127 characters fit. Longer names must be cut and still
// terminated when an info struct is filled.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IReferenceClock;
struct IMediaSample;
struct IMemAllocator;
struct IStream;
struct IMoniker;
struct IBindCtx;
struct IEnumMoniker;
struct IErrorLog;
struct IDispatch;
struct IFileSinkFilter;
struct IAMCopyCaptureFileProgress;

// pFilter comes back from IPin::QueryPinInfo with a reference the caller must release, even if it
// only wanted the name or direction. A forgotten release keeps the filter alive after it leaves
// the graph.
struct PIN_INFO {
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

// pGraph is null while the filter is in no graph; otherwise QueryFilterInfo has added a reference
// that the caller releases.
struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;
};

// Used both as a request and as the answer: SetProperties takes one and reports in another what it
// really granted. cbAlign applies to the pointer a sample hands out, and cbPrefix bytes lie in
// front of that pointer and are not part of cbBuffer.
struct ALLOCATOR_PROPERTIES {
    long cBuffers;
    long cbBuffer;
    long cbAlign;
    long cbPrefix;
};

enum Quality_Type { Famine = 0, Flood = 1 };
// A renderer's feedback on how it keeps up. Proportion is in thousandths of the current rate: 1000
// asks for no change, 500 for half the data. Late is how far behind the sample stamped TimeStamp
// arrived, negative when it was early.
struct Quality {
    Quality_Type Type;
    long Proportion;
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};

// ---------------------------------------------------------------------------------------------
// Result codes.

#define VFW_S_NO_MORE_ITEMS MAKE_HRESULT_VALUE(0x00040103u)
// Its top bit is clear, so SUCCEEDED accepts it. Code that waits for a state change must compare
// GetState's result with this value, or it takes an unfinished transition for a finished one.
#define VFW_S_STATE_INTERMEDIATE MAKE_HRESULT_VALUE(0x00040237u)
// A success code from IMediaSample::GetTime: the start time is valid but no stop time was set, so
// the end value must not be used as a real duration.
#define VFW_S_NO_STOP_TIME MAKE_HRESULT_VALUE(0x00040270u)
// Not the same code as VFW_E_INVALID_MEDIA_TYPE below, which ends in 0248 where this ends in 0200.
// A comparison against the wrong one of the two compiles and never matches.
#define VFW_E_INVALIDMEDIATYPE MAKE_HRESULT_VALUE(0x80040200u)
#define VFW_E_INVALIDSUBTYPE MAKE_HRESULT_VALUE(0x80040201u)
// Returned by an enumerator whose filter or graph changed after the enumerator was made. Reset
// brings it up to date, and items already fetched must be dropped because the listing starts over.
#define VFW_E_ENUM_OUT_OF_SYNC MAKE_HRESULT_VALUE(0x80040203u)
#define VFW_E_ALREADY_CONNECTED MAKE_HRESULT_VALUE(0x80040204u)
#define VFW_E_FILTER_ACTIVE MAKE_HRESULT_VALUE(0x80040205u)
#define VFW_E_NO_TYPES MAKE_HRESULT_VALUE(0x80040206u)
#define VFW_E_NO_ACCEPTABLE_TYPES MAKE_HRESULT_VALUE(0x80040207u)
#define VFW_E_INVALID_DIRECTION MAKE_HRESULT_VALUE(0x80040208u)
#define VFW_E_NOT_CONNECTED MAKE_HRESULT_VALUE(0x80040209u)
#define VFW_E_NO_ALLOCATOR MAKE_HRESULT_VALUE(0x8004020Au)
#define VFW_E_RUNTIME_ERROR MAKE_HRESULT_VALUE(0x8004020Bu)
#define VFW_E_BUFFER_NOTSET MAKE_HRESULT_VALUE(0x8004020Cu)
// Fits a sample whose actual length is set beyond the buffer's GetSize.
#define VFW_E_BUFFER_OVERFLOW MAKE_HRESULT_VALUE(0x8004020Du)
#define VFW_E_BADALIGN MAKE_HRESULT_VALUE(0x8004020Eu)
#define VFW_E_ALREADY_COMMITTED MAKE_HRESULT_VALUE(0x8004020Fu)
// An allocator can't change its properties while samples are still held downstream, since their
// memory would be replaced under the holder.
#define VFW_E_BUFFERS_OUTSTANDING MAKE_HRESULT_VALUE(0x80040210u)
// What GetBuffer reports on an allocator that was never committed or has been decommitted. A
// streaming thread takes it as the sign to stop, not as an error to show.
#define VFW_E_NOT_COMMITTED MAKE_HRESULT_VALUE(0x80040211u)
#define VFW_E_SIZENOTSET MAKE_HRESULT_VALUE(0x80040212u)
#define VFW_E_NOT_FOUND MAKE_HRESULT_VALUE(0x80040216u)
#define VFW_E_CANNOT_CONNECT MAKE_HRESULT_VALUE(0x80040217u)
#define VFW_E_CANNOT_RENDER MAKE_HRESULT_VALUE(0x80040218u)
#define VFW_E_NOT_PAUSED MAKE_HRESULT_VALUE(0x80040223u)
#define VFW_E_NOT_STOPPED MAKE_HRESULT_VALUE(0x80040224u)
#define VFW_E_NOT_RUNNING MAKE_HRESULT_VALUE(0x80040226u)
#define VFW_E_WRONG_STATE MAKE_HRESULT_VALUE(0x80040227u)
#define VFW_E_START_TIME_AFTER_END MAKE_HRESULT_VALUE(0x80040228u)
#define VFW_E_TYPE_NOT_ACCEPTED MAKE_HRESULT_VALUE(0x8004022Au)
#define VFW_E_SAMPLE_REJECTED MAKE_HRESULT_VALUE(0x8004022Bu)
#define VFW_E_SAMPLE_REJECTED_EOS MAKE_HRESULT_VALUE(0x8004022Cu)
#define VFW_E_DUPLICATE_NAME MAKE_HRESULT_VALUE(0x8004022Du)
// With AM_GBF_NOWAIT, GetBuffer gives this when no buffer is free at once, so the caller can drop
// the frame or try again later.
#define VFW_E_TIMEOUT MAKE_HRESULT_VALUE(0x8004022Eu)
#define VFW_E_INVALID_MEDIA_TYPE MAKE_HRESULT_VALUE(0x80040248u)
#define VFW_E_SAMPLE_TIME_NOT_SET MAKE_HRESULT_VALUE(0x80040249u)
#define VFW_E_MEDIA_TIME_NOT_SET MAKE_HRESULT_VALUE(0x80040251u)
#define VFW_E_NOT_IN_GRAPH MAKE_HRESULT_VALUE(0x8004025Fu)
#define STG_E_CANTSAVE MAKE_HRESULT_VALUE(0x80030103u)
#define STG_E_MEDIUMFULL MAKE_HRESULT_VALUE(0x80030070u)
#define OLE_E_BLANK MAKE_HRESULT_VALUE(0x80040007u)
#define MK_E_UNAVAILABLE MAKE_HRESULT_VALUE(0x800401E3u)

// Allocator GetBuffer flags and sample property flags.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// The three flags are separate bits of GetBuffer's dwFlags and can be joined with OR. Without this
// one GetBuffer blocks until a sample is released or the allocator is decommitted.
#define AM_GBF_NOWAIT 4

// ---------------------------------------------------------------------------------------------
// Identifiers (defined in the platform layer with the platform's values).

extern "C" {
// C linkage keeps the names unmangled, so the definitions must have C linkage too. Interface
// lookup compares these values byte by byte, so a wrong byte in a definition shows up as
// E_NOINTERFACE at run time and not as a build error.
extern const IID IID_IPersist;
extern const IID IID_IPersistStream;
extern const IID IID_ISequentialStream;
extern const IID IID_IStream;
extern const IID IID_IMediaFilter;
extern const IID IID_IBaseFilter;
extern const IID IID_IPin;
extern const IID IID_IEnumPins;
extern const IID IID_IEnumMediaTypes;
extern const IID IID_IEnumFilters;
extern const IID IID_IMemAllocator;
extern const IID IID_IMemInputPin;
extern const IID IID_IMediaSample;
extern const IID IID_IMediaSample2;
extern const IID IID_IReferenceClock;
extern const IID IID_IQualityControl;
extern const IID IID_IFilterGraph;
extern const IID IID_IGraphBuilder;
extern const IID IID_IMediaControl;
extern const IID IID_IDispatch;
extern const IID IID_ICaptureGraphBuilder2;
extern const IID IID_IFileSinkFilter;
extern const IID IID_ICreateDevEnum;
extern const IID IID_IEnumMoniker;
extern const IID IID_IMoniker;
extern const IID IID_IBindCtx;
extern const IID IID_IPropertyBag;
extern const IID IID_IRunningObjectTable;
extern const IID IID_ISpecifyPropertyPages;
extern const IID IID_IPropertyPage;
extern const IID IID_IAMVfwCompressDialogs;

extern const CLSID CLSID_FilterGraph;
extern const CLSID CLSID_CaptureGraphBuilder2;
extern const CLSID CLSID_SystemDeviceEnum;
extern const CLSID CLSID_FileWriter;
extern const CLSID CLSID_AviDest;
extern const CLSID CLSID_Colour;
extern const CLSID CLSID_VideoCompressorCategory;
extern const CLSID CLSID_AudioCompressorCategory;
extern const CLSID CLSID_VideoInputDeviceCategory;
extern const CLSID CLSID_AudioInputDeviceCategory;
extern const CLSID CLSID_AudioRendererCategory;
extern const CLSID CLSID_LegacyAmFilterCategory;

extern const GUID MEDIATYPE_Video;
extern const GUID MEDIATYPE_Audio;
extern const GUID MEDIATYPE_Stream;
extern const GUID MEDIASUBTYPE_RGB32;
extern const GUID MEDIASUBTYPE_RGB24;
extern const GUID MEDIASUBTYPE_YUY2;
extern const GUID MEDIASUBTYPE_UYVY;
extern const GUID MEDIASUBTYPE_MJPG;
extern const GUID MEDIASUBTYPE_PCM;
extern const GUID MEDIASUBTYPE_IEEE_FLOAT;
extern const GUID MEDIASUBTYPE_Avi;
extern const GUID MEDIASUBTYPE_NULL;
extern const GUID FORMAT_VideoInfo;
extern const GUID FORMAT_WaveFormatEx;
extern const GUID FORMAT_None;
extern const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
extern const GUID KSDATAFORMAT_SUBTYPE_PCM;
}

// ---------------------------------------------------------------------------------------------
// OLE basics: persistence, streams, monikers, bind contexts, property bags, the running object
// table.

enum STREAM_SEEK { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

// Two 32-bit halves of one 64-bit count: (high << 32) | low. The struct is only guaranteed 4-byte
// alignment, so join the halves by arithmetic and not by casting its address to a 64-bit pointer.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// When Stat fills pwcsName, the string comes from the task allocator and the caller frees it. A
// caller that doesn't need the name can ask through grfStatFlag to leave it out.
struct STATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct IPersist : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;

protected:
    // Protected and not virtual on purpose: deleting through an interface pointer won't compile,
    // so objects end through Release. A virtual destructor would add entries to the method table
    // and shift the methods of each derived interface, such as those of IMediaFilter, away from
    // the platform's order.
    ~IPersist() = default;
};

struct ISequentialStream : IUnknown {
    // May deliver fewer bytes than asked near the end of the data and still succeed, so compare
    // *pcbRead with cb before using the buffer.
    virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    // The move is signed and counted from the STREAM_SEEK origin in dwOrigin. A zero move with
    // STREAM_SEEK_CUR is the usual way to read the current position.
    virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                             ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    // The clone shares the stream's bytes but has its own seek position, so a write through one is
    // seen by the other while reading positions stay independent.
    virtual HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) = 0;

protected:
    ~IStream() = default;
};

struct IPersistStream : IPersist {
    // S_OK means changed and S_FALSE means unchanged. Both pass SUCCEEDED, so the result has to be
    // compared with S_OK.
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStream* pStm) = 0;
    // Writes the object's data without its class identifier. Whoever saves stores the identifier
    // from GetClassID first, so that the loader knows which class to create before calling Load.
    virtual HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;

protected:
    ~IPersistStream() = default;
};

struct IRunningObjectTable;
struct IEnumString;

// Holds the state of one or more bind operations. Objects registered as bound stay referenced
// until ReleaseBoundObjects or the context's end, which keeps them from being destroyed and
// rebuilt between binds.
struct IBindCtx : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown* punk) = 0;
    virtual HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown* punk) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBindOptions(void* pbindopts) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBindOptions(void* pbindopts) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** pprot) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR pszKey, IUnknown* punk) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR pszKey, IUnknown** ppunk) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** ppenum) = 0;
    virtual HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR pszKey) = 0;

protected:
    ~IBindCtx() = default;
};
typedef IBindCtx* LPBC;

struct IMoniker : IPersistStream {
    // For a device moniker this creates the filter itself, normally asked for as IID_IBaseFilter.
    // It can be costly or fail when a device is busy, so code that merely lists names should use
    // BindToStorage.
    virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult,
                                                   void** ppvResult) = 0;
    // For a device moniker, asking for IID_IPropertyBag gives the properties, such as
    // FriendlyName, without creating the filter.
    virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft,
                                             IMoniker** ppmkReduced) = 0;
    virtual HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric,
                                                  IMoniker** ppmkComposite) = 0;
    virtual HRESULT STDMETHODCALLTYPE Enum(BOOL fForward, IEnumMoniker** ppenumMoniker) = 0;
    // Equality is S_OK and inequality S_FALSE, both success codes. Two monikers that are equal
    // must also give the same Hash, as tables look them up by it.
    virtual HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* pmkOtherMoniker) = 0;
    virtual HRESULT STDMETHODCALLTYPE Hash(DWORD* pdwHash) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE Inverse(IMoniker** ppmk) = 0;
    virtual HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* pmkOther, IMoniker** ppmkPrefix) = 0;
    virtual HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* pmkOther, IMoniker** ppmkRelPath) = 0;
    // The returned string belongs to the caller, who frees it with the task allocator.
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) = 0;
    virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName,
                                                       ULONG* pchEaten, IMoniker** ppmkOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* pdwMksys) = 0;

protected:
    ~IMoniker() = default;
};
typedef IMoniker* LPMONIKER;

struct IEnumMoniker : IUnknown {
    // S_OK means all celt items were delivered and S_FALSE fewer: with three items left and celt
    // 2, the first call gives S_OK with two, the next S_FALSE with one. pceltFetched may be null
    // only when celt is 1. Each delivered pointer carries a reference to release.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** ppenum) = 0;

protected:
    ~IEnumMoniker() = default;
};

struct IPropertyBag : IUnknown {
    // pVar is input as well as output: its type tells the bag which type is wanted, so initialise
    // it, for example to VT_EMPTY or VT_BSTR, before the call. Clear it afterwards, or a returned
    // string leaks.
    virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;

protected:
    ~IPropertyBag() = default;
};

// Makes the table hold a strong reference, so the object lives until Revoke. Without it the
// registration is weak and doesn't keep the object alive.
#define ROTFLAGS_REGISTRATIONKEEPSALIVE 0x1
#define ROTFLAGS_ALLOWANYCLIENT 0x2

struct IRunningObjectTable : IUnknown {
    // pdwRegister receives the cookie that Revoke needs, so keep it as long as the registration
    // stands. Revoke before the object goes away, or others can still look up an entry for it.
    virtual HRESULT STDMETHODCALLTYPE Register(DWORD grfFlags, IUnknown* punkObject, IMoniker* pmkObjectName,
                                               DWORD* pdwRegister) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revoke(DWORD dwRegister) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRunning(IMoniker* pmkObjectName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObject(IMoniker* pmkObjectName, IUnknown** ppunkObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE NoteChangeTime(DWORD dwRegister, FILETIME* pfiletime) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IMoniker* pmkObjectName, FILETIME* pfiletime) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumRunning(IEnumMoniker** ppenumMoniker) = 0;

protected:
    ~IRunningObjectTable() = default;
};
typedef IRunningObjectTable* LPRUNNINGOBJECTTABLE;

// The IDispatch methods the graph's control interface inherits; nothing here automates it.
struct ITypeInfo;
typedef LONG DISPID;
struct DISPPARAMS;
struct EXCEPINFO;
// Takes method slots 3 to 6, after the three of IUnknown. They must stay even though unused,
// because IMediaControl::Run would otherwise move from slot 7 to slot 3.
struct IDispatch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                    DISPID* rgDispId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                             DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                             UINT* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};

// ---------------------------------------------------------------------------------------------
// Filters, pins, samples, allocators.

struct IReferenceClock : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) = 0;
    // Signals the event once when the clock reaches baseTime + streamTime. With a base of
    // 50,000,000 and a stream time of 10,000,000, that is at clock time 60,000,000. A wait that is
    // abandoned should be cancelled with Unadvise and the cookie.
    virtual HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HANDLE hEvent,
                                                 DWORD_PTR* pdwAdviseCookie) = 0;
    // Repeats until Unadvise is called, so the cookie must be kept.
    virtual HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                                     HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) = 0;

protected:
    ~IReferenceClock() = default;
};

struct IMediaFilter : IPersist {
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    // tStart is the clock time that corresponds to stream time zero. A sample stamped 10,000,000
    // is due at tStart + 10,000,000, so sample stamps stay independent of when the graph was
    // started.
    virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
    // A null clock is valid and means running without one: renderers then show samples as they
    // arrive instead of waiting for their time.
    virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) = 0;

protected:
    ~IMediaFilter() = default;
};

struct IBaseFilter : IMediaFilter {
    virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) = 0;
    // Id is the string IPin::QueryId returns, not the display name in PIN_INFO. The pin comes back
    // with a reference.
    virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) = 0;
    // Called by the graph when the filter is added, and with a null graph when it is removed. The
    // filter keeps the graph pointer without adding a reference, because the graph already
    // references the filter and a second reference would form a cycle that never ends.
    virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) = 0;

protected:
    ~IBaseFilter() = default;
};

struct IPin : IUnknown {
    // Called on the output pin. It picks a type, calls ReceiveConnection on the input pin and then
    // settles the allocator; if a later step fails, it must undo the connection on both sides. A
    // null or partly filled pmt leaves the choice of type to the pins.
    virtual HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
    // Breaks one side only. Whoever ends a connection calls it on both pins, or the other pin goes
    // on holding its peer.
    virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) = 0;
    // Fills a struct the caller provides, including a newly allocated format block, so the caller
    // frees the contents but not the struct.
    virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) = 0;
    // Answers no with S_FALSE, which SUCCEEDED accepts, so compare with S_OK.
    virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
    // Goes downstream ahead of queued data, so that a blocked Receive returns and further samples
    // are refused until EndFlush. The source must stop sending between the two calls, and EndFlush
    // must follow or the pin stays closed to data.
    virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
    // Sent before the samples of a segment. Sample times count from tStart, so the same stamp
    // means another place in the media after a seek.
    virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;

protected:
    ~IPin() = default;
};

struct IEnumPins : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) = 0;

protected:
    ~IEnumPins() = default;
};

struct IEnumMediaTypes : IUnknown {
    // Each result is an allocated AM_MEDIA_TYPE: the caller frees its format block, releases pUnk
    // and then frees the struct itself. Freeing just the struct leaks the format.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** ppEnum) = 0;

protected:
    ~IEnumMediaTypes() = default;
};

struct IEnumFilters : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** ppEnum) = 0;

protected:
    ~IEnumFilters() = default;
};

struct IMediaSample : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) = 0;
    // Returns the buffer's capacity directly, not an HRESULT, so it must not be tested with
    // SUCCEEDED. The number of valid bytes is GetActualDataLength, which can be smaller.
    virtual long STDMETHODCALLTYPE GetSize() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
    // The times go in by pointer so that null can clear the stamp; a later GetTime then gives
    // VFW_E_SAMPLE_TIME_NOT_SET.
    virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL bIsSyncPoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL bIsPreroll) = 0;
    virtual long STDMETHODCALLTYPE GetActualDataLength() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(long length) = 0;
    // Gives S_FALSE and a null pointer when the type hasn't changed since the last sample. A type
    // that is returned must be freed by the caller and applies from this sample on.
    virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL bDiscontinuity) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;

protected:
    ~IMediaSample() = default;
};

// Set properties first, then Commit, then GetBuffer; Decommit ends the cycle and wakes threads
// blocked in GetBuffer with a failure. Read pActual after SetProperties, since the allocator may
// grant other counts or sizes than requested.
struct IMemAllocator : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
    virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                                REFERENCE_TIME* pEndTime, DWORD dwFlags) = 0;
    // Called by a sample when its last reference is released, to put it back on the free list.
    // Users of a sample call Release on it and not this method.
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) = 0;

protected:
    ~IMemAllocator() = default;
};

struct IMemInputPin : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) = 0;
    // Tells the input pin which allocator the output pin chose, which need not be the one
    // GetAllocator offered. With bReadOnly set, the samples must not be changed in place, since
    // others may read the same buffer.
    virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
    // S_FALSE is a success code meaning send no more, as happens during a flush, so the sender
    // must test for S_OK. A receiver that keeps the sample after returning must add a reference.
    virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, long nSamples,
                                                      long* nSamplesProcessed) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;

protected:
    ~IMemInputPin() = default;
};

struct IQualityControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSelf, Quality q) = 0;
    // Sends later quality messages to piqc instead of the default receiver. The pointer is kept
    // without a reference, as one could close a cycle.
    virtual HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* piqc) = 0;

protected:
    ~IQualityControl() = default;
};

// ---------------------------------------------------------------------------------------------
// The graph manager and the capture graph builder.

struct IFilterGraph : IUnknown {
    // Leads to the filter's JoinFilterGraph call, and the graph holds a reference until
    // RemoveFilter or its own end. Pins of filters in no graph can't be connected through it.
    virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
    // Joins exactly these two pins and adds no filter between them, unlike IGraphBuilder::Connect.
    virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) = 0;
    // Like IPin::Disconnect it handles one pin, so taking a connection apart takes a call for each
    // end.
    virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;

protected:
    ~IFilterGraph() = default;
};

struct IGraphBuilder : IFilterGraph {
    // May insert converting filters to make the two ends agree, so the graph can hold more filters
    // afterwards than the caller added.
    virtual HRESULT STDMETHODCALLTYPE Connect(IPin* ppinOut, IPin* ppinIn) = 0;
    virtual HRESULT STDMETHODCALLTYPE Render(IPin* ppinOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName,
                                                      IBaseFilter** ppFilter) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR hFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
    virtual HRESULT STDMETHODCALLTYPE ShouldOperationContinue() = 0;

protected:
    ~IGraphBuilder() = default;
};

// Run sits in slot 7 here but in slot 6 of IMediaFilter, and takes no start time, because the
// graph works out tStart itself. An application drives the graph through this interface and
// doesn't call Run on single filters.
struct IMediaControl : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Run() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Waits up to msTimeout milliseconds for a pending change. Run and Pause may return S_FALSE
    // before all filters have switched, so call this before relying on the new state.
    virtual HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout, OAFilterState* pfs) = 0;
    // The argument is a BSTR, whose length is stored in front of the characters. Pass one from the
    // BSTR allocator, not a plain wide string cast to the type.
    virtual HRESULT STDMETHODCALLTYPE RenderFile(BSTR strFilename) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** ppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** ppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;

protected:
    ~IMediaControl() = default;
};

struct IFileSinkFilter : IUnknown {
    // Must be set before the graph leaves the stopped state. A null pmt leaves the media type to
    // the filter.
    virtual HRESULT STDMETHODCALLTYPE SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;

protected:
    ~IFileSinkFilter() = default;
};

struct ICaptureGraphBuilder2 : IUnknown {
    // Give the builder its graph before the calls that build, so that the application and the
    // builder work on the same one.
    virtual HRESULT STDMETHODCALLTYPE SetFiltergraph(IGraphBuilder* pfg) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFiltergraph(IGraphBuilder** ppfg) = 0;
    // Adds the multiplexer and the file writer and returns the multiplexer in ppf. That filter is
    // then passed to RenderStream as pfRenderer, so this call comes first.
    virtual HRESULT STDMETHODCALLTYPE SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                                                        IFileSinkFilter** ppSink) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf,
                                                    REFIID riid, void** ppint) = 0;
    // pSource is an IUnknown because it may be a filter or one of its pins. The path runs source,
    // optional compressor, renderer; call it once per stream with the same multiplexer to put
    // video and audio in one file.
    virtual HRESULT STDMETHODCALLTYPE RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                                                   IBaseFilter* pfCompressor, IBaseFilter* pfRenderer) = 0;
    virtual HRESULT STDMETHODCALLTYPE ControlStream(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter,
                                                    REFERENCE_TIME* pstart, REFERENCE_TIME* pstop, WORD wStartCookie,
                                                    WORD wStopCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE AllocCapFile(LPCOLESTR lpstr, DWORDLONG dwlSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyCaptureFile(LPOLESTR lpwstrOld, LPOLESTR lpwstrNew, int fAllowEscAbort,
                                                      IAMCopyCaptureFileProgress* pCallback) = 0;
    // num counts from 0 among the pins that match the other filters, not among all pins. With
    // fUnconnected set, connected pins drop out of the count, so the same number can name another
    // pin after a connection is made.
    virtual HRESULT STDMETHODCALLTYPE FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory,
                                              const GUID* pType, BOOL fUnconnected, int num, IPin** ppPin) = 0;

protected:
    ~ICaptureGraphBuilder2() = default;
};

// ---------------------------------------------------------------------------------------------
// Device enumeration.

#define CDEF_CLASS_DEFAULT 0x0001
#define CDEF_BYPASS_CLASS_MANAGER 0x0002
#define CDEF_MERIT_ABOVE_DO_NOT_USE 0x0008
#define CDEF_DEVMON_CMGR_DEVICE 0x0010
#define CDEF_DEVMON_DMO 0x0020
#define CDEF_DEVMON_PNP_DEVICE 0x0040
#define CDEF_DEVMON_FILTER 0x0080
// The union of the four CDEF_DEVMON bits: 0x10 | 0x20 | 0x40 | 0x80 = 0xF0. A new selector bit
// outside this range would be missed by code that tests the mask.
#define CDEF_DEVMON_SELECTIVE_MASK 0x00f0

struct ICreateDevEnum : IUnknown {
    // By the platform's convention an empty category gives S_FALSE and a null enumerator. Callers
    // must compare with S_OK before calling Next, since SUCCEEDED would let the null pointer
    // through.
    virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
                                                            DWORD dwFlags) = 0;

protected:
    ~ICreateDevEnum() = default;
};

// ---------------------------------------------------------------------------------------------
// Property pages and codec dialogs.

struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) = 0;

protected:
    ~ISpecifyPropertyPages() = default;
};

// Single values for ShowDialog's iDialog. The two Query values open nothing: they ask whether the
// matching dialog exists, with S_OK for yes and S_FALSE for no.
enum VfwCompressDialogs {
    VfwCompressDialog_Config = 0x1,
    VfwCompressDialog_About = 0x2,
    VfwCompressDialog_QueryConfig = 0x4,
    VfwCompressDialog_QueryAbout = 0x8,
};

struct IAMVfwCompressDialogs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ShowDialog(int iDialog, HWND hwnd) = 0;
    // Called twice: first with a null pState to learn the size in *pcbState, then with a buffer of
    // that size. The bytes are private to the codec and only go back to the same codec through
    // SetState.
    virtual HRESULT STDMETHODCALLTYPE GetState(LPVOID pState, int* pcbState) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetState(LPVOID pState, int cbState) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendDriverMessage(int uMsg, long dw1, long dw2) = 0;

protected:
    ~IAMVfwCompressDialogs() = default;
};

struct SIZE {
    LONG cx;
    LONG cy;
};
struct POINT {
    LONG x;
    LONG y;
};
struct MSG;

// The strings GetPageInfo fills in are allocated for the caller, who frees them; those a page
// doesn't supply are null.
struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

struct IPropertyPageSite : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD dwFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* pLocaleID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** ppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) = 0;

protected:
    ~IPropertyPageSite() = default;
};

// A frame calls SetPageSite, then SetObjects, then Activate and Show. On closing it calls
// Deactivate, SetObjects with a count of 0 and SetPageSite with null, so the page lets go of its
// objects and of the frame, which would otherwise hold each other.
struct IPropertyPage : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* pPageSite) = 0;
    virtual HRESULT STDMETHODCALLTYPE Activate(HWND hWndParent, const RECT* pRect, BOOL bModal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Deactivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* pPageInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetObjects(ULONG cObjects, IUnknown** ppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE Show(UINT nCmdShow) = 0;
    virtual HRESULT STDMETHODCALLTYPE Move(const RECT* pRect) = 0;
    // S_OK means there are changes to apply and S_FALSE none, so the frame must compare with S_OK
    // to decide on enabling its Apply button.
    virtual HRESULT STDMETHODCALLTYPE IsPageDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Apply() = 0;
    virtual HRESULT STDMETHODCALLTYPE Help(LPCOLESTR pszHelpDir) = 0;
    virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) = 0;

protected:
    ~IPropertyPage() = default;
};

// ---------------------------------------------------------------------------------------------
// Functions.

extern "C" {
// The returned context carries one reference, and reserved must be 0. One context can serve
// several binds in a row.
HRESULT WINAPI CreateBindCtx(DWORD reserved, LPBC* ppbc);
// Joins the delimiter and the item in the display name, so "!" and "Graph 1" read as "!Graph 1".
// Two monikers made from the same item compare equal, which is how another program finds a
// registered object.
HRESULT WINAPI CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, LPMONIKER* ppmk);
HRESULT WINAPI GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* pprot);
// Each page is given the same cObjects objects, so list just the pages that fit all of them. The
// call is modal and returns when the dialog closes; the arrays need to stay valid until then.
HRESULT WINAPI OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                                      IUnknown** ppUnk, ULONG cPages, const CLSID* pPageClsID, LCID lcid,
                                      DWORD dwReserved, LPVOID pvReserved);
// A growable memory stream; the memory handle is not used here and must be null.
HRESULT WINAPI CreateStreamOnHGlobal(HANDLE hGlobal, BOOL fDeleteOnRelease, IStream** ppstm);
}
