// The plug-in on a real Windows platform offers exactly the Media Foundation encoders that platform
// has, ahead of the system's DirectShow and Video for Windows codecs. The expectation comes from
// asking the platform itself, not from the plug-in: under wine, whose Media Foundation starts but
// has no encoders, no Media Foundation entry is listed and no MP4 recording can be made, while the
// plug-in's start-up, late binding and shut-down run for real.
#include <initguid.h>

#include <windows.h>

#include <mfapi.h>
#include <mftransform.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <iostream>
#include <string>

#include "plugin/Exports.h"
#include "support/PluginLoader.h"
#include "support/TestSupport.h"

namespace {

struct PlatformEncoders {
    bool runtimeStarts = false;
    bool h264 = false, hevc = false, aac = false;
};

// What the platform's own encoder enumeration finds (a failed enumeration counts as found, as
// the plug-in treats it).
PlatformEncoders AskThePlatform() {
    PlatformEncoders found;
    HMODULE mfplat = LoadLibraryW(L"mfplat.dll");
    if (!mfplat || !LoadLibraryW(L"mfreadwrite.dll")) return found;
    auto startup = reinterpret_cast<decltype(&MFStartup)>(reinterpret_cast<void*>(GetProcAddress(mfplat, "MFStartup")));
    auto shutdown =
        reinterpret_cast<decltype(&MFShutdown)>(reinterpret_cast<void*>(GetProcAddress(mfplat, "MFShutdown")));
    auto enumerate =
        reinterpret_cast<decltype(&MFTEnumEx)>(reinterpret_cast<void*>(GetProcAddress(mfplat, "MFTEnumEx")));
    if (!startup || !shutdown || !enumerate || FAILED(startup(MF_VERSION, MFSTARTUP_LITE))) return found;
    found.runtimeStarts = true;
    auto has = [&](const GUID& category, const GUID& major, const GUID& subtype) {
        MFT_REGISTER_TYPE_INFO output{major, subtype};
        IMFActivate** activates = nullptr;
        UINT32 count = 0;
        HRESULT hr = enumerate(
            category,
            MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER,
            nullptr, &output, &activates, &count);
        for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
        CoTaskMemFree(activates);
        return FAILED(hr) || count > 0;
    };
    found.h264 = has(MFT_CATEGORY_VIDEO_ENCODER, MFMediaType_Video, MFVideoFormat_H264);
    found.hevc = has(MFT_CATEGORY_VIDEO_ENCODER, MFMediaType_Video, MFVideoFormat_HEVC);
    found.aac = has(MFT_CATEGORY_AUDIO_ENCODER, MFMediaType_Audio, MFAudioFormat_AAC);
    shutdown();
    return found;
}

std::wstring VideoCodecName(int32_t index) {
    std::array<wchar_t, 64> name{};
    if (!TALVE_CALL(TALVE_GetVideoCodecName)(index, name.data(), static_cast<int32_t>(name.size()))) return L"<none>";
    return name.data();
}

std::wstring AudioCodecName(int32_t index) {
    std::array<wchar_t, 64> name{};
    if (!TALVE_CALL(TALVE_GetAudioCodecName)(index, name.data(), static_cast<int32_t>(name.size()))) return L"<none>";
    return name.data();
}

struct Counts {
    int32_t video = 0, audio = 0, inputs = 0;
    bool operator==(const Counts&) const = default;
};

// Media Foundation's entries lead the lists ("H264" first, then "HEVC", each when its encoder is
// installed, and "AAC" with them); the system's DirectShow and Video for Windows compressors and
// its audio input devices follow, each a DirectShow entry with a name.
Counts ExpectCatalogueMatches(const PlatformEncoders& platform) {
    const int32_t mfVideo = platform.runtimeStarts ? int32_t{platform.h264} + int32_t{platform.hevc} : 0;
    const int32_t mfAudio = platform.runtimeStarts && (platform.h264 || platform.hevc) && platform.aac ? 1 : 0;
    const Counts counts{TALVE_CALL(TALVE_GetVideoCodecCount)(), TALVE_CALL(TALVE_GetAudioCodecCount)(),
                        TALVE_CALL(TALVE_GetAudioInputDeviceCount)()};
    EXPECT_GE(counts.video, mfVideo);
    EXPECT_GE(counts.audio, mfAudio);
    if (mfVideo >= 1) {
        EXPECT_EQ(VideoCodecName(0), platform.h264 ? L"H264" : L"HEVC");
    }
    if (mfAudio >= 1) {
        EXPECT_EQ(AudioCodecName(0), L"AAC");
    }
    for (int32_t i = 0; i < counts.video; ++i) {
        EXPECT_EQ(TALVE_CALL(TALVE_GetVideoCodecMediaApi)(i), i < mfVideo ? 1 : 2) << "video codec " << i;
        EXPECT_NE(VideoCodecName(i), L"") << "video codec " << i;
    }
    for (int32_t i = 0; i < counts.audio; ++i) {
        EXPECT_EQ(TALVE_CALL(TALVE_GetAudioCodecMediaApi)(i), i < mfAudio ? 1 : 2) << "audio codec " << i;
        EXPECT_NE(AudioCodecName(i), L"") << "audio codec " << i;
    }
    for (int32_t i = 0; i < counts.inputs; ++i)
        EXPECT_EQ(TALVE_CALL(TALVE_GetAudioInputDeviceMediaApi)(i), 2) << "audio input device " << i;
    EXPECT_EQ(VideoCodecName(counts.video), L"<none>");
    EXPECT_EQ(TALVE_CALL(TALVE_GetVideoCodecMediaApi)(counts.video), -1);
    return counts;
}

TEST(PlatformEncoders, CatalogueOffersWhatThePlatformHasAcrossRestarts) {
    const PlatformEncoders platform = AskThePlatform();
    std::cout << "platform Media Foundation: " << (platform.runtimeStarts ? "starts" : "does not start") << ", H.264 "
              << platform.h264 << ", HEVC " << platform.hevc << ", AAC " << platform.aac << "\n";
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    const Counts first = ExpectCatalogueMatches(platform);
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());  // already initialised: nothing is listed twice
    EXPECT_EQ(ExpectCatalogueMatches(platform), first);
    TALVE_CALL(TALVE_Deinit)();
    EXPECT_EQ(TALVE_CALL(TALVE_GetVideoCodecCount)(), 0);
    EXPECT_EQ(TALVE_CALL(TALVE_GetAudioCodecCount)(), 0);
    EXPECT_EQ(TALVE_CALL(TALVE_GetAudioInputDeviceCount)(), 0);
    // A second start after a shut-down binds and probes again, and finds the same.
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    EXPECT_EQ(ExpectCatalogueMatches(platform), first);
    TALVE_CALL(TALVE_Deinit)();
}

TEST(PlatformEncoders, WithoutAnH264EncoderNoMovieIsStartedAndNothingIsLeftBehind) {
    const PlatformEncoders platform = AskThePlatform();
    if (platform.runtimeStarts && platform.h264) GTEST_SKIP() << "this platform has an H.264 encoder";
    talve_test::ScratchDir dir("platform-encoders");
    const std::filesystem::path movie = dir.path() / L"m\u00f6vie.mp4";
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    // Past the system's DirectShow codecs, or before them, no entry exists to make an MP4 with.
    const int32_t videoCount = TALVE_CALL(TALVE_GetVideoCodecCount)();
    for (int32_t codec : {videoCount, videoCount + 1, -1}) {
        EXPECT_EQ(TALVE_CALL(TALVE_CreateRecorderVideo)(talve_test::WidePath(movie).c_str(), 320, 240, 30.0f, 0, false,
                                                        false, codec, 1, 48000, 2, 0, 0, false),
                  -1)
            << "codec " << codec;
    }
    std::array<wchar_t, 16> extension{};
    EXPECT_FALSE(TALVE_CALL(TALVE_GetContainerFileExtensions)(videoCount, -1, extension.data(), 16));
    // The system's compressors write AVI files.
    if (videoCount > 0) {
        EXPECT_TRUE(TALVE_CALL(TALVE_GetContainerFileExtensions)(0, -1, extension.data(), 16));
        EXPECT_EQ(std::wstring(extension.data()), L"avi");
    }
    // A recorder that can be made still gets handle 0: the failed attempts took no slot.
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    EXPECT_EQ(TALVE_CALL(TALVE_CreateRecorderPipe)(writeEnd, 16, 16, 30.0f, 0, 3, 0), 0);
    TALVE_CALL(TALVE_Deinit)();
    CloseHandle(readEnd);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
