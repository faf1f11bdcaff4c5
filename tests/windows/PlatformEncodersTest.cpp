// The plug-in on a real Windows platform offers exactly the Media Foundation encoders that platform
// has. The expectation comes from asking the platform itself, not from the plug-in: under wine,
// whose Media Foundation starts but has no encoders, the catalogue must come out empty and no
// recording can be made, while the plug-in's start-up, late binding and shut-down run for real.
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

void ExpectCatalogueMatches(const PlatformEncoders& platform) {
    // "H264" first, then "HEVC", each when its encoder is installed.
    const int32_t videoCount = platform.runtimeStarts ? int32_t{platform.h264} + int32_t{platform.hevc} : 0;
    const int32_t audioCount = platform.runtimeStarts && (platform.h264 || platform.hevc) && platform.aac ? 1 : 0;
    EXPECT_EQ(TALVE_CALL(TALVE_GetVideoCodecCount)(), videoCount);
    EXPECT_EQ(TALVE_CALL(TALVE_GetAudioCodecCount)(), audioCount);
    EXPECT_EQ(TALVE_CALL(TALVE_GetAudioInputDeviceCount)(), 0);
    if (videoCount >= 1) {
        EXPECT_EQ(VideoCodecName(0), platform.h264 ? L"H264" : L"HEVC");
        EXPECT_EQ(TALVE_CALL(TALVE_GetVideoCodecMediaApi)(0), 1);
    } else {
        EXPECT_EQ(VideoCodecName(0), L"<none>");
        EXPECT_EQ(TALVE_CALL(TALVE_GetVideoCodecMediaApi)(0), -1);
    }
}

TEST(PlatformEncoders, CatalogueOffersWhatThePlatformHasAcrossRestarts) {
    const PlatformEncoders platform = AskThePlatform();
    std::cout << "platform Media Foundation: " << (platform.runtimeStarts ? "starts" : "does not start") << ", H.264 "
              << platform.h264 << ", HEVC " << platform.hevc << ", AAC " << platform.aac << "\n";
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    ExpectCatalogueMatches(platform);
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());  // already initialised: nothing is listed twice
    ExpectCatalogueMatches(platform);
    TALVE_CALL(TALVE_Deinit)();
    EXPECT_EQ(TALVE_CALL(TALVE_GetVideoCodecCount)(), 0);
    EXPECT_EQ(TALVE_CALL(TALVE_GetAudioCodecCount)(), 0);
    // A second start after a shut-down binds and probes again.
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    ExpectCatalogueMatches(platform);
    TALVE_CALL(TALVE_Deinit)();
}

TEST(PlatformEncoders, WithoutAnH264EncoderNoMovieIsStartedAndNothingIsLeftBehind) {
    const PlatformEncoders platform = AskThePlatform();
    if (platform.runtimeStarts && platform.h264) GTEST_SKIP() << "this platform has an H.264 encoder";
    talve_test::ScratchDir dir("platform-encoders");
    const std::filesystem::path movie = dir.path() / L"m\u00f6vie.mp4";
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    for (int32_t codec : {0, 1, -1}) {
        EXPECT_EQ(TALVE_CALL(TALVE_CreateRecorderVideo)(talve_test::WidePath(movie).c_str(), 320, 240, 30.0f, 0, false,
                                                        false, codec, 1, 48000, 2, 0, 0, false),
                  -1)
            << "codec " << codec;
    }
    std::array<wchar_t, 16> extension{};
    EXPECT_FALSE(TALVE_CALL(TALVE_GetContainerFileExtensions)(0, -1, extension.data(), 16));
    // A recorder that can be made still gets handle 0: the failed attempts took no slot.
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    EXPECT_EQ(TALVE_CALL(TALVE_CreateRecorderPipe)(writeEnd, 16, 16, 30.0f, 0, 3, 0), 0);
    TALVE_CALL(TALVE_Deinit)();
    CloseHandle(readEnd);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
