// The system's DirectShow and Video for Windows compressors in the catalogue, after Media
// Foundation's entries: each listed once, as DirectShow entries, with the configuration the
// platform's compressors offer (none: the platform layer answers every configure request "not
// supported"), the container rule, and the same lists again after a restart.
#include <algorithm>
#include <set>

#include "e2e/DirectShowSession.h"

namespace {

using mp4_test::Narrow;

std::vector<std::string> Names(bool audio) {
    std::vector<std::string> names;
    const int32_t count = audio ? TALVE_CALL(TALVE_GetAudioCodecCount)() : TALVE_CALL(TALVE_GetVideoCodecCount)();
    for (int32_t i = 0; i < count; ++i) {
        WCHAR buffer[128] = {};
        const bool ok = audio ? TALVE_CALL(TALVE_GetAudioCodecName)(i, buffer, 128)
                              : TALVE_CALL(TALVE_GetVideoCodecName)(i, buffer, 128);
        EXPECT_TRUE(ok) << i;
        names.push_back(Narrow(buffer));
    }
    return names;
}

bool IsMediaFoundationName(const std::string& name) { return name == "H264" || name == "HEVC" || name == "AAC"; }

using DirectShowCatalogue = dshow_test::DirectShowSession;

TEST_F(DirectShowCatalogue, TheSystemsCompressorsFollowMediaFoundationsOnceEach) {
    for (const bool audio : {false, true}) {
        SCOPED_TRACE(audio ? "audio codecs" : "video codecs");
        const auto names = Names(audio);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "a name twice";
        const auto firstDirectShow =
            std::find_if(names.begin(), names.end(), [](const auto& n) { return !IsMediaFoundationName(n); });
        EXPECT_TRUE(std::all_of(firstDirectShow, names.end(), [](const auto& n) { return !IsMediaFoundationName(n); }))
            << "Media Foundation's entries come first";
        for (size_t i = 0; i < names.size(); ++i) {
            const auto index = static_cast<int32_t>(i);
            const bool directShow = !IsMediaFoundationName(names[i]);
            EXPECT_EQ(
                audio ? TALVE_CALL(TALVE_GetAudioCodecMediaApi)(index) : TALVE_CALL(TALVE_GetVideoCodecMediaApi)(index),
                directShow ? 2 : 1)
                << names[i];
            // No dialog to show: asking says so, and configuring returns at once.
            EXPECT_FALSE(audio ? TALVE_CALL(TALVE_IsConfigureAudioCodecSupported)(index)
                               : TALVE_CALL(TALVE_IsConfigureVideoCodecSupported)(index))
                << names[i];
            if (audio) {
                TALVE_CALL(TALVE_ConfigureAudioCodec)(index);
            } else {
                TALVE_CALL(TALVE_ConfigureVideoCodec)(index);
            }
        }
        const auto count = static_cast<int32_t>(names.size());
        for (int32_t index : {-1, count}) {
            EXPECT_FALSE(audio ? TALVE_CALL(TALVE_IsConfigureAudioCodecSupported)(index)
                               : TALVE_CALL(TALVE_IsConfigureVideoCodecSupported)(index));
            if (audio) {
                TALVE_CALL(TALVE_ConfigureAudioCodec)(index);
            } else {
                TALVE_CALL(TALVE_ConfigureVideoCodec)(index);
            }
        }
    }
    const auto video = Names(false);
    EXPECT_EQ(std::count(video.begin(), video.end(), dshow_test::kMotionJpeg), 1);
    EXPECT_EQ(std::count(video.begin(), video.end(), dshow_test::kFfv1), 1);
    const auto audio = Names(true);
    EXPECT_EQ(std::count(audio.begin(), audio.end(), dshow_test::kAac), 1);

    // A DirectShow video codec writes AVI, alone or with a DirectShow audio codec, never with a
    // Media Foundation one.
    const int32_t motionJpeg = mp4_test::CodecIndex(dshow_test::kMotionJpeg);
    const int32_t aac = mp4_test::CodecIndex(dshow_test::kAac, true);
    const int32_t mediaFoundationAac = mp4_test::CodecIndex("AAC", true);
    struct Case {
        int32_t audio;
        bool result;
    };
    for (const Case& c : {Case{-1, true}, Case{aac, true}, Case{mediaFoundationAac, mediaFoundationAac < 0}}) {
        WCHAR extension[8] = {};
        EXPECT_EQ(TALVE_CALL(TALVE_GetContainerFileExtensions)(motionJpeg, c.audio, extension, 8), c.result)
            << "audio codec " << c.audio;
        EXPECT_EQ(Narrow(extension), c.result ? "avi" : "") << "audio codec " << c.audio;
    }

    // A restart lists the same again.
    TALVE_CALL(TALVE_Deinit)();
    EXPECT_EQ(TALVE_CALL(TALVE_GetVideoCodecCount)(), 0);
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    EXPECT_EQ(Names(false), video);
    EXPECT_EQ(Names(true), audio);
}

}  // namespace
