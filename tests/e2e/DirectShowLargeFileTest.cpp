// AVI files larger than one RIFF. With the platform's RIFF size made small, a short recording
// takes the road of a file past 1 GB and 4 GB: further 'AVIX' RIFFs and the extended indices,
// which FFmpeg reads to the last frame and the last audio sample. A real file past 4 GB is
// recorded by the disabled test (it writes about 4.5 GB and takes a minute or two):
//   tests/DirectShowLargeFileTest --gtest_also_run_disabled_tests --gtest_filter='*Past4GB*'
#include <fstream>
#include <iterator>
#include <random>

#include "e2e/DirectShowSession.h"
#include "support/MediaProbe.h"
#include "support/WatermarkReader.h"
#include "testing.h"

namespace {

using dshow_test::RecorderArgs;

class DirectShowLargeFile : public dshow_test::DirectShowSession {
protected:
    void TearDown() override {
        compat::testing::SetAviRiffLimit(0);
        DirectShowSession::TearDown();
    }
};

size_t CountOf(const std::filesystem::path& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t count = 0;
    for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++count;
    return count;
}

TEST_F(DirectShowLargeFile, EveryRiffIsReadToTheLastFrameAndSample) {
    compat::testing::SetAviRiffLimit(512 * 1024);
    talve_test::ScratchDir dir("dshow-large-file");
    RecorderArgs a{.path = dir / "clip.avi",
                   .width = 320,
                   .height = 240,
                   .bottomUp = true,
                   .videoCodec = mp4_test::CodecIndex(dshow_test::kMotionJpeg),
                   .audioSourceKind = 1,
                   .sampleRate = 48000,
                   .channels = 2};
    ASSERT_GE(a.videoCodec, 0);
    const int32_t handle = dshow_test::CreateRecorder(a, 0);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    constexpr uint32_t kFrames = 60;
    std::vector<float> audio(1600 * 2, 0.25f);
    for (uint32_t n = 0; n < kFrames; ++n) {
        ASSERT_TRUE(talve_test::Eventually([&] { return TALVE_CALL(TALVE_IsNewFrameDue)(handle); }));
        TALVE_CALL(TALVE_EncodeAudio)(handle, audio.data(), static_cast<uint32_t>(audio.size()));
        auto frame = mp4_test::EngineFrame(a, n);
        TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
    }
    StopAndFree(handle);

    // Two seconds of float audio alone fill more than one RIFF.
    EXPECT_GE(CountOf(a.path, "AVIX"), 2u);
    const std::vector<uint32_t> numbers = talve_test::FrameNumbersIn(a.path, 320, 240);
    EXPECT_EQ(numbers, talve_test::Sequence(0, kFrames));
    EXPECT_EQ(talve_test::DecodedAudio(a.path).size(), size_t{kFrames} * audio.size());
}

TEST_F(DirectShowLargeFile, DISABLED_ARecordingPast4GBPlaysToItsEnd) {
    talve_test::ScratchDir dir("dshow-past-4gb");
    RecorderArgs a{.path = dir / "clip.avi",
                   .width = 1920,
                   .height = 1080,
                   .bottomUp = true,
                   .videoCodec = mp4_test::CodecIndex(dshow_test::kFfv1)};
    ASSERT_GE(a.videoCodec, 0);
    const int32_t handle = dshow_test::CreateRecorder(a, 0);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    // The picture's lower three quarters are noise, which the lossless coder cannot shrink.
    std::mt19937 random(7);
    std::vector<uint8_t> noise(size_t{1920} * 810 * 4);
    for (auto& byte : noise) byte = static_cast<uint8_t>(random());
    constexpr uint32_t kFrames = 760;
    for (uint32_t n = 0; n < kFrames; ++n) {
        ASSERT_TRUE(talve_test::Eventually([&] { return TALVE_CALL(TALVE_IsNewFrameDue)(handle); }));
        auto frame = mp4_test::EngineFrame(a, n);
        // Bottom-up rows: the first rows in memory are the picture's lowest.
        std::copy(noise.begin() + (n % 64) * 4, noise.end(), frame.begin());
        TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
    }
    StopAndFree(handle);

    EXPECT_GT(std::filesystem::file_size(a.path), 4'400'000'000u);
    auto packets =
        talve_test::RunCommand({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                                "stream=nb_read_packets", "-of", "csv=p=0", talve_test::Utf8Path(a.path)});
    EXPECT_EQ(std::stoul(packets.output), kFrames);
    // The last pictures, decoded from the file's end.
    auto tail = talve_test::RunCommand({"ffmpeg", "-v", "error", "-nostdin", "-sseof", "-0.2", "-i",
                                        talve_test::Utf8Path(a.path), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const size_t pictureSize = size_t{1920} * 1080 * 3;
    ASSERT_GE(tail.output.size(), pictureSize);
    const auto* last = reinterpret_cast<const uint8_t*>(tail.output.data()) + tail.output.size() - pictureSize;
    EXPECT_EQ(talve_test::ReadWatermark(last, 1920, 1080, 3), kFrames - 1);
}

}  // namespace
