#include "recording/mediafoundation/MediaFoundationRuntime.h"

#include <atomic>

namespace Kestrion::Tamsel {

namespace {

// The only state of the runtime. It changes only inside TALVE_Init and TALVE_Deinit.
bool started = false;

constexpr ULONG kMediaFoundationVersion = 0x20070;  // MF_VERSION
constexpr DWORD kStartupLite = 1;                   // MFSTARTUP_LITE: no network sockets
// HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND): what an unbound function answers.
constexpr HRESULT kNotBound = static_cast<HRESULT>(0x8007007Fu);

enum class Module { Platform, ReadWrite, Devices };

const WCHAR* ModuleName(Module module) {
    switch (module) {
        case Module::Platform: return TALVE_WIDE("mfplat.dll");
        case Module::ReadWrite: return TALVE_WIDE("mfreadwrite.dll");
        case Module::Devices: break;
    }
    return TALVE_WIDE("mf.dll");
}

// One function of one module, looked up on first use. The module was loaded at start-up and stays
// loaded, so loading it again only finds it; its handle is not kept. Only a successful lookup is
// remembered, so a module that was missing can still be bound once it is there.
template <typename Function>
class LateBound {
public:
    LateBound(Module owner, const char* label) : module(owner), name(label) {}

    Function* Get() {
        FARPROC found = proc.load(std::memory_order_acquire);
        if (found == nullptr) {
            HMODULE handle = LoadLibraryW(ModuleName(module));
            if (handle != nullptr) found = GetProcAddress(handle, name);
            if (found != nullptr) proc.store(found, std::memory_order_release);
        }
        // Through the one function type every other converts to without a warning.
        return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(found));
    }

private:
    Module module;
    const char* name;
    std::atomic<FARPROC> proc{nullptr};
};

bool LoadModule(Module module) { return LoadLibraryW(ModuleName(module)) != nullptr; }

}  // namespace

namespace mf {

// Each binding is a function-local static: made thread-safely at the first call, never at load.
template <typename Function, typename... Args>
HRESULT Call(LateBound<Function>& bound, Args... args) {
    Function* target = bound.Get();
    return target != nullptr ? target(args...) : kNotBound;
}

HRESULT MFStartup(ULONG version, DWORD flags) {
    static LateBound<decltype(::MFStartup)> bound(Module::Platform, "MFStartup");
    return Call(bound, version, flags);
}

HRESULT MFShutdown() {
    static LateBound<decltype(::MFShutdown)> bound(Module::Platform, "MFShutdown");
    return Call(bound);
}

HRESULT MFTEnumEx(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* inputType,
                  const MFT_REGISTER_TYPE_INFO* outputType, IMFActivate*** activates, UINT32* count) {
    static LateBound<decltype(::MFTEnumEx)> bound(Module::Platform, "MFTEnumEx");
    return Call(bound, category, flags, inputType, outputType, activates, count);
}

HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize) {
    static LateBound<decltype(::MFCreateAttributes)> bound(Module::Platform, "MFCreateAttributes");
    return Call(bound, attributes, initialSize);
}

HRESULT MFCreateMediaType(IMFMediaType** mediaType) {
    static LateBound<decltype(::MFCreateMediaType)> bound(Module::Platform, "MFCreateMediaType");
    return Call(bound, mediaType);
}

HRESULT MFCreateSample(IMFSample** sample) {
    static LateBound<decltype(::MFCreateSample)> bound(Module::Platform, "MFCreateSample");
    return Call(bound, sample);
}

HRESULT MFCreateAlignedMemoryBuffer(DWORD maxLength, DWORD alignment, IMFMediaBuffer** buffer) {
    static LateBound<decltype(::MFCreateAlignedMemoryBuffer)> bound(Module::Platform, "MFCreateAlignedMemoryBuffer");
    return Call(bound, maxLength, alignment, buffer);
}

HRESULT MFCopyImage(BYTE* destination, LONG destinationStride, const BYTE* source, LONG sourceStride,
                    DWORD widthInBytes, DWORD lines) {
    static LateBound<decltype(::MFCopyImage)> bound(Module::Platform, "MFCopyImage");
    return Call(bound, destination, destinationStride, source, sourceStride, widthInBytes, lines);
}

HRESULT MFCreateSinkWriterFromURL(LPCWSTR url, IMFByteStream* byteStream, IMFAttributes* attributes,
                                  IMFSinkWriter** sinkWriter) {
    static LateBound<decltype(::MFCreateSinkWriterFromURL)> bound(Module::ReadWrite, "MFCreateSinkWriterFromURL");
    return Call(bound, url, byteStream, attributes, sinkWriter);
}

HRESULT MFInitMediaTypeFromWaveFormatEx(IMFMediaType* mediaType, const WAVEFORMATEX* format, UINT32 size) {
    static LateBound<decltype(::MFInitMediaTypeFromWaveFormatEx)> bound(Module::Platform,
                                                                        "MFInitMediaTypeFromWaveFormatEx");
    return Call(bound, mediaType, format, size);
}

HRESULT MFCreateSourceReaderFromMediaSource(IMFMediaSource* source, IMFAttributes* attributes,
                                            IMFSourceReader** reader) {
    static LateBound<decltype(::MFCreateSourceReaderFromMediaSource)> bound(Module::ReadWrite,
                                                                            "MFCreateSourceReaderFromMediaSource");
    return Call(bound, source, attributes, reader);
}

HRESULT MFEnumDeviceSources(IMFAttributes* attributes, IMFActivate*** activates, UINT32* count) {
    static LateBound<decltype(::MFEnumDeviceSources)> bound(Module::Devices, "MFEnumDeviceSources");
    return Call(bound, attributes, activates, count);
}

}  // namespace mf

bool StartMediaFoundation() {
    if (started) return true;
    // Both libraries must exist before the first bound call; the first stays loaded even when the
    // second is missing.
    if (!LoadModule(Module::Platform)) return false;
    if (!LoadModule(Module::ReadWrite)) return false;
    if (FAILED(mf::MFStartup(kMediaFoundationVersion, kStartupLite))) return false;
    started = true;
    return true;
}

void ShutdownMediaFoundation() {
    if (!started) return;
    mf::MFShutdown();
    started = false;
}

bool IsMediaFoundationStarted() { return started; }

bool IsEncoderAvailable(const GUID& subtype, bool audio) {
    bool available = true;
    MFT_REGISTER_TYPE_INFO output{audio ? MFMediaType_Audio : MFMediaType_Video, subtype};
    constexpr UINT32 kFlags =
        MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;  // 0x55
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    HRESULT hr = mf::MFTEnumEx(audio ? MFT_CATEGORY_AUDIO_ENCODER : MFT_CATEGORY_VIDEO_ENCODER, kFlags, nullptr,
                               &output, &activates, &count);
    if (SUCCEEDED(hr) && count == 0) available = false;
    // Nothing is activated: the answer is only whether one exists.
    if (activates != nullptr) {
        for (UINT32 i = 0; i < count; ++i) {
            if (activates[i] != nullptr) activates[i]->Release();
        }
    }
    CoTaskMemFree(activates);
    return available;
}

bool IsH264EncoderAvailable() { return IsEncoderAvailable(MFVideoFormat_H264, false); }
bool IsHevcEncoderAvailable() { return IsEncoderAvailable(MFVideoFormat_HEVC, false); }
bool IsAacEncoderAvailable() { return IsEncoderAvailable(MFAudioFormat_AAC, true); }
bool IsFlacEncoderAvailable() { return IsEncoderAvailable(MFAudioFormat_FLAC, true); }

bool IsWindowsVersionOrGreater(uint16_t major, uint16_t minor, uint16_t servicePackMajor) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);  // 284
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.wServicePackMajor = servicePackMajor;
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

}  // namespace Kestrion::Tamsel
