// The codec catalogue as the scripting layer reads it, and recorder creation refusing what it
// cannot record without leaving anything behind.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "e2e/Mp4Session.h"
#include "support/MediaProbe.h"

namespace {

using mp4_test::CreateRecorder;
using mp4_test::Narrow;
using mp4_test::RecorderArgs;

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
    // Past the audio list no audio takes part; its last entries are the system's DirectShow
    // compressors, which do not go with a Media Foundation video codec.
    const int32_t audioCount = TALVE_CALL(TALVE_GetAudioCodecCount)();
    ASSERT_GT(audioCount, 1);
    EXPECT_EQ(TALVE_CALL(TALVE_GetAudioCodecMediaApi)(audioCount - 1), 2);
    for (const Case& c :
         {Case{0, -1, true}, Case{0, audioCount, true}, Case{1, audioCount + 5, true}, Case{-1, 0, false},
          Case{0, audioCount - 1, false}, Case{TALVE_CALL(TALVE_GetVideoCodecCount)(), 0, false}}) {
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
    // The cases below keep pointers to these hints, so they have to outlive the loop that creates
    // the recorders.
    Kestrion::Tamsel::EncoderHints nanQuality, tooHigh, negative;
    nanQuality.quality = std::numeric_limits<float>::quiet_NaN();
    tooHigh.quality = 1.5f;
    negative.quality = -0.25f;
    struct Case {
        const char* why;
        RecorderArgs args;
    };
    // Each case changes only what its reason names and leaves the other arguments at their
    // defaults. Two sit past 32-bit limits: 32768 x 32768 pixels at four bytes each are 4294967296
    // bytes, and 5e6 frames per second are 5000000000 thousandths.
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
        // All cases share one folder, so a leftover would also fail every later case; the first
        // message printed names the culprit.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.why << " left something behind";
    }
    // The same request with a usable path records.
    int32_t handle = CreateRecorder({.path = dir / "fine.mp4"});
    // Exactly 0, not merely non-negative: the refused requests before it must not have used up a
    // handle.
    EXPECT_EQ(handle, 0);
    TALVE_CALL(TALVE_FreeRecorder)(handle);
}

// A refused creation never touches the file it would have written: one that exists keeps its
// bytes, whether the refusal is the encoder's (odd sizes) or the path's (already being written
// by a recording of this process, however it is spelt).
TEST_F(Mp4Refusal, ARefusedRecordingLeavesAnExistingFileAlone) {
    talve_test::ScratchDir dir("mp4-existing");
    const auto kept = dir / "kept.mp4";
    const std::string precious = "bytes that must survive";
    WriteBytes(kept, precious);
    for (auto [width, height] : {std::pair{321, 240}, std::pair{320, 241}}) {
        EXPECT_EQ(CreateRecorder({.path = kept, .width = width, .height = height}), -1) << width << "x" << height;
        EXPECT_EQ(ReadBytes(kept), precious) << width << "x" << height;
    }

    std::filesystem::create_directories(dir / "sub");
    RecorderArgs first{.path = dir / "clip.mp4"};
    int32_t handle = CreateRecorder(first);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    HandFrames(handle, first, 0, 10);
    for (const auto& spelling : {dir / "clip.mp4", dir / "." / "clip.mp4", dir / "sub" / ".." / "clip.mp4"}) {
        EXPECT_EQ(CreateRecorder({.path = spelling}), -1) << spelling;
    }
    HandFrames(handle, first, 10, 10);
    StopAndFree(handle);
    EXPECT_EQ(talve_test::DecodedPictures(first.path, 320, 240).size(), 20u);
    // Once the first recording is gone the path is free again.
    handle = CreateRecorder(first);
    EXPECT_GE(handle, 0);
    TALVE_CALL(TALVE_FreeRecorder)(handle);
}

// Audio from a source whose format is not checked may come without one, or with one no recording
// can use: the stream is then 48000 Hz stereo. A usable format is kept.
TEST_F(Mp4Refusal, AudioOfAnUnstatedOrUnusableFormatIsTakenAs48kStereo) {
    talve_test::ScratchDir dir("mp4-unstated-audio");
    struct Case {
        int32_t kind, rate, channels;
        const char* streamRate;
        const char* streamChannels;
    };
    const Case cases[] = {
        {2, 0, 0, "48000", "2"},       {7, 0, 0, "48000", "2"},       {2, 1, 2, "48000", "2"},
        {7, 48000, 100, "48000", "2"}, {2, -44100, -1, "48000", "2"}, {7, 1 << 30, 1, "48000", "1"},
        {2, 44100, 1, "44100", "1"},
    };
    for (const Case& c : cases) {
        const std::string name =
            std::to_string(c.kind) + "_" + std::to_string(c.rate) + "_" + std::to_string(c.channels);
        SCOPED_TRACE(name);
        const auto path = dir / (name + ".mp4");
        int32_t handle =
            CreateRecorder({.path = path, .audioSourceKind = c.kind, .sampleRate = c.rate, .channels = c.channels});
        ASSERT_GE(handle, 0);
        std::vector<uint8_t> frame(320 * 240 * 4, 128);
        ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
        std::vector<float> audio(3200, 0.25f);  // one frame's worth at 48000 Hz stereo
        for (int i = 0; i < 3; ++i) {
            TALVE_CALL(TALVE_EncodeAudio)(handle, audio.data(), static_cast<uint32_t>(audio.size()));
            TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
        }
        TALVE_CALL(TALVE_FreeRecorder)(handle);
        auto probed = talve_test::ProbeStream(path, "a:0");
        EXPECT_EQ(probed["sample_rate"], c.streamRate);
        EXPECT_EQ(probed["channels"], c.streamChannels);
        // Three frames' worth of audio, not an hour of it.
        EXPECT_LT(std::atof(probed["duration"].c_str()), 0.5);
    }
}

// The media libraries are found at run time, so the plug-in loads where they are missing.
TEST(Mp4Binding, ThePluginDoesNotLinkAgainstTheMediaLibraries) {
#ifdef _WIN32
    // The DLL's import table names no media library.
    auto imports = talve_test::RunCommand({"x86_64-w64-mingw32-objdump", "-p", TALVE_PLUGIN_PATH});
    ASSERT_EQ(imports.exitCode, 0);
    std::string text = imports.output;
    // Module names may appear in any letter case, so the search runs on lowered text. Taking
    // unsigned char matters because std::tolower is undefined for negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    // A control for the checks that follow: without one import known to be present, empty or
    // differently formatted output would pass them.
    ASSERT_NE(text.find("dll name: kernel32.dll"), std::string::npos);
    for (const char* module : {"mfplat.dll", "mfreadwrite.dll"}) EXPECT_EQ(text.find(module), std::string::npos);
#else
    // Lists the dynamic symbols the library expects others to provide; a directly linked media
    // function would appear among them.
    auto symbols = talve_test::RunCommand({"nm", "-D", "--undefined-only", TALVE_PLUGIN_PATH});
    ASSERT_EQ(symbols.exitCode, 0);
    // The same kind of control as in the Windows branch, using the run-time loading call itself.
    ASSERT_NE(symbols.output.find("LoadLibraryW"), std::string::npos);
    for (const char* function : {"MFStartup", "MFCreateSinkWriterFromURL", "MFTEnumEx", "MFCreateSample"})
        EXPECT_EQ(symbols.output.find(function), std::string::npos) << function;
#endif
}

}  // namespace
