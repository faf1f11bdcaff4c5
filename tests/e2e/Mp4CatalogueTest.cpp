// The codec catalogue as the scripting layer reads it, and recorder creation refusing what it
// cannot record without leaving anything behind.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "e2e/Mp4Session.h"
#include "support/MediaProbe.h"

namespace {

using mp4_test::CreateRecorder;
using mp4_test::Narrow;
using mp4_test::RecorderArgs;

// The Media Foundation entries, which come first; the DirectShow ones after them are not counted.
std::vector<std::string> Names(bool audio) {
    std::vector<std::string> names;
    const int32_t count = audio ? TALVE_CALL(TALVE_GetAudioCodecCount)() : TALVE_CALL(TALVE_GetVideoCodecCount)();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t api =
            audio ? TALVE_CALL(TALVE_GetAudioCodecMediaApi)(i) : TALVE_CALL(TALVE_GetVideoCodecMediaApi)(i);
        if (api != 1) break;
        WCHAR buffer[32] = {};
        bool ok = audio ? TALVE_CALL(TALVE_GetAudioCodecName)(i, buffer, 32)
                        : TALVE_CALL(TALVE_GetVideoCodecName)(i, buffer, 32);
        names.push_back(ok ? Narrow(buffer) : "<unreadable>");
    }
    return names;
}

using Mp4Catalogue = mp4_test::Mp4Session;

TEST_F(Mp4Catalogue, ListsTheMediaFoundationEncodersOnce) {
    const std::vector<std::string> video{"H264", "HEVC"}, audio{"AAC"};
    EXPECT_EQ(Names(false), video);
    EXPECT_EQ(Names(true), audio);
    // Audio input devices are DirectShow entries only.
    for (int32_t i = 0; i < TALVE_CALL(TALVE_GetAudioInputDeviceCount)(); ++i)
        EXPECT_EQ(TALVE_CALL(TALVE_GetAudioInputDeviceMediaApi)(i), 2);
    for (int32_t i : {0, 1}) {
        EXPECT_EQ(TALVE_CALL(TALVE_GetVideoCodecMediaApi)(i), 1);
        EXPECT_FALSE(TALVE_CALL(TALVE_IsConfigureVideoCodecSupported)(i));
        TALVE_CALL(TALVE_ConfigureVideoCodec)(i);  // nothing to show for a Media Foundation entry
    }
    EXPECT_EQ(TALVE_CALL(TALVE_GetAudioCodecMediaApi)(0), 1);
    EXPECT_NE(TALVE_CALL(TALVE_GetAudioCodecMediaApi)(1), 1);
    EXPECT_FALSE(TALVE_CALL(TALVE_IsConfigureAudioCodecSupported)(0));
    for (int32_t i : {-1, 1000}) {
        EXPECT_EQ(TALVE_CALL(TALVE_GetVideoCodecMediaApi)(i), -1);
        EXPECT_EQ(TALVE_CALL(TALVE_GetAudioCodecMediaApi)(i), -1);
        EXPECT_EQ(TALVE_CALL(TALVE_GetAudioInputDeviceMediaApi)(i), -1);
        EXPECT_FALSE(TALVE_CALL(TALVE_IsConfigureVideoCodecSupported)(i));
    }

    // Initialising again builds nothing twice; shutting down empties; the next start rebuilds.
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    EXPECT_EQ(Names(false), video);
    TALVE_CALL(TALVE_Deinit)();
    EXPECT_TRUE(Names(false).empty());
    EXPECT_TRUE(Names(true).empty());
    EXPECT_EQ(TALVE_CALL(TALVE_GetVideoCodecMediaApi)(0), -1);
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    EXPECT_EQ(Names(false), video);
    EXPECT_EQ(Names(true), audio);
}

TEST_F(Mp4Catalogue, TextGoesIntoTheCallersBufferOnlyWhenItFitsWithItsNul) {
    struct Case {
        int32_t index;
        int32_t length;
        bool result;
        std::string text;  // what the buffer holds afterwards; "untouched" for no write
    };
    const Case cases[] = {
        // Text that does not fit leaves an empty string; no room at all writes nothing. Either
        // way the answer says the entry exists.
        {0, 5, true, "H264"},
        {0, 64, true, "H264"},
        {0, 4, true, ""},
        {0, 1, true, ""},
        {0, 0, true, "untouched"},
        {0, -3, true, "untouched"},
        {-1, 64, false, "untouched"},
        {1000, 64, false, "untouched"},
    };
    for (const Case& c : cases) {
        WCHAR buffer[64];
        std::fill(std::begin(buffer), std::end(buffer), WCHAR('#'));
        buffer[63] = 0;
        EXPECT_EQ(TALVE_CALL(TALVE_GetVideoCodecName)(c.index, buffer, c.length), c.result)
            << "index " << c.index << ", length " << c.length;
        std::string expected = c.text == "untouched" ? std::string(63, '#') : c.text;
        EXPECT_EQ(Narrow(buffer), expected) << "index " << c.index << ", length " << c.length;
        if (c.text != "untouched") {
            EXPECT_EQ(buffer[c.text.size() + 1], WCHAR('#')) << "wrote past the NUL";
        }
    }
    EXPECT_TRUE(TALVE_CALL(TALVE_GetAudioCodecName)(0, nullptr, 16)) << "no buffer: nothing written";
}

TEST_F(Mp4Catalogue, MediaFoundationCodecsGoIntoMp4) {
    struct Case {
        int32_t video, audio;
        bool result;
    };
    for (const Case& c :
         {Case{0, -1, true}, Case{0, 7, true}, Case{1, 1, true}, Case{-1, 0, false}, Case{2, 0, false}}) {
        WCHAR buffer[8] = {};
        EXPECT_EQ(TALVE_CALL(TALVE_GetContainerFileExtensions)(c.video, c.audio, buffer, 8), c.result)
            << c.video << "/" << c.audio;
        EXPECT_EQ(Narrow(buffer), c.result ? "mp4" : "") << c.video << "/" << c.audio;
    }
    WCHAR small[3] = {'#', '#', '#'};
    EXPECT_TRUE(TALVE_CALL(TALVE_GetContainerFileExtensions)(0, 0, small, 3));
    EXPECT_EQ(small[0], 0) << "\"mp4\" and its NUL do not fit: an empty string";
}

using Mp4Refusal = mp4_test::Mp4Session;

// Each refused creation gives -1 and leaves the output folder as it was.
TEST_F(Mp4Refusal, UnusableRequestsCreateNothing) {
    talve_test::ScratchDir dir("mp4-refused");
    Kestrion::Tamsel::EncoderHints nanQuality, tooHigh, negative;
    nanQuality.quality = std::numeric_limits<float>::quiet_NaN();
    tooHigh.quality = 1.5f;
    negative.quality = -0.25f;
    struct Case {
        const char* why;
        RecorderArgs args;
    };
    const Case cases[] = {
        {"a folder that does not exist", {.path = dir / "missing" / "clip.mp4"}},
        {"a container the sink writer does not know", {.path = dir / "clip.xyz"}},
        {"frames too large for one media buffer", {.path = dir / "huge.mp4", .width = 32768, .height = 32768}},
        {"a frame rate the output type cannot state in thousandths", {.path = dir / "fast.mp4", .frameRate = 5e6f}},
        {"quality not a number", {.path = dir / "nan.mp4", .hints = &nanQuality}},
        {"quality above 1", {.path = dir / "high.mp4", .hints = &tooHigh}},
        {"quality below 0", {.path = dir / "negative.mp4", .hints = &negative}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateRecorder(c.args), -1) << c.why;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.why << " left something behind";
    }
    // The same request with a usable path records.
    int32_t handle = CreateRecorder({.path = dir / "fine.mp4"});
    EXPECT_EQ(handle, 0);
    TALVE_CALL(TALVE_FreeRecorder)(handle);
}

// Audio from a source whose format is not checked may come without one: the stream is then
// 48000 Hz stereo.
TEST_F(Mp4Refusal, AudioOfAnUnstatedFormatIsAccepted) {
    talve_test::ScratchDir dir("mp4-unstated-audio");
    for (int32_t kind : {2, 7}) {
        const auto path = dir / ("kind" + std::to_string(kind) + ".mp4");
        int32_t handle = CreateRecorder({.path = path, .audioSourceKind = kind, .sampleRate = 0, .channels = 0});
        ASSERT_GE(handle, 0) << kind;
        std::vector<uint8_t> frame(320 * 240 * 4, 128);
        ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
        std::vector<float> audio(3200, 0.25f);  // one frame's worth at 48000 Hz stereo
        for (int i = 0; i < 3; ++i) {
            TALVE_CALL(TALVE_EncodeAudio)(handle, audio.data(), static_cast<uint32_t>(audio.size()));
            TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
        }
        TALVE_CALL(TALVE_FreeRecorder)(handle);
        auto probed = talve_test::ProbeStream(path, "a:0");
        EXPECT_EQ(probed["sample_rate"], "48000") << kind;
        EXPECT_EQ(probed["channels"], "2") << kind;
    }
}

// The media libraries are found at run time, so the plug-in loads where they are missing.
TEST(Mp4Binding, ThePluginDoesNotLinkAgainstTheMediaLibraries) {
#ifdef _WIN32
    // The DLL's import table names no media library.
    auto imports = talve_test::RunCommand({"x86_64-w64-mingw32-objdump", "-p", TALVE_PLUGIN_PATH});
    ASSERT_EQ(imports.exitCode, 0);
    std::string text = imports.output;
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    ASSERT_NE(text.find("dll name: kernel32.dll"), std::string::npos);
    for (const char* module : {"mfplat.dll", "mfreadwrite.dll"}) EXPECT_EQ(text.find(module), std::string::npos);
#else
    auto symbols = talve_test::RunCommand({"nm", "-D", "--undefined-only", TALVE_PLUGIN_PATH});
    ASSERT_EQ(symbols.exitCode, 0);
    ASSERT_NE(symbols.output.find("LoadLibraryW"), std::string::npos);
    for (const char* function : {"MFStartup", "MFCreateSinkWriterFromURL", "MFTEnumEx", "MFCreateSample"})
        EXPECT_EQ(symbols.output.find(function), std::string::npos) << function;
#endif
}

}  // namespace
