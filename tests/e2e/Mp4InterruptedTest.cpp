// MP4 recordings that do not end as planned: the disk fills up under them. What the statistics
// report must be what a decoder finds in the file afterwards.
#include <random>

#include "e2e/Mp4Session.h"
#include "support/MediaProbe.h"
#include "support/TinyDisk.h"

namespace {

using mp4_test::CodecIndex;
using mp4_test::CreateRecorder;
using mp4_test::RecorderArgs;

// Frames of noise: nothing compresses, so every frame reaches the disk at full size.
std::vector<uint8_t> NoiseFrame(const RecorderArgs& a, std::mt19937& random) {
    std::vector<uint8_t> frame(static_cast<size_t>(a.width) * a.height * 4);
    for (size_t i = 0; i < frame.size(); i += 4) {
        const uint32_t bits = random();
        frame[i] = static_cast<uint8_t>(bits);
        frame[i + 1] = static_cast<uint8_t>(bits >> 8);
        frame[i + 2] = static_cast<uint8_t>(bits >> 16);
        frame[i + 3] = 255;
    }
    return frame;
}

class Mp4Interrupted : public mp4_test::Mp4Session {};

TEST_F(Mp4Interrupted, AFullDiskIsReportedAsLostFramesNeverAsEncodedOnes) {
    struct Case {
        const char* name;
        size_t diskBytes;
        bool fits;
    };
    const Case cases[] = {
        {"the disk fills up", 128 * 1024, false},
        {"the disk has room", 64 * 1024 * 1024, true},
    };
    constexpr uint32_t kFrames = 45;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        talve_test::TinyDisk disk("mp4-disk", c.diskBytes);
        if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
        RecorderArgs a;
        a.path = disk / "recording.mp4";
        a.videoCodec = CodecIndex("H264");
        const int32_t handle = CreateRecorder(a);
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
        std::mt19937 random(11);
        for (uint32_t i = 0; i < kFrames; ++i) TALVE_CALL(TALVE_EncodeFrame)(handle, NoiseFrame(a, random).data());
        TALVE_CALL(TALVE_Stop)(handle, false);
        // The end of writing is reported either way, so nobody polls for ever.
        EXPECT_TRUE(AwaitCompletion(handle));
        const uint32_t encoded = TALVE_CALL(TALVE_GetNumEncodedFrames)(handle);
        const uint32_t dropped = TALVE_CALL(TALVE_GetNumDroppedEncoderFrames)(handle);
        TALVE_CALL(TALVE_FreeRecorder)(handle);

        const size_t decoded = talve_test::DecodedFrames(a.path, "v:0").size();
        EXPECT_EQ(encoded + dropped, kFrames) << "every frame handed in is either encoded or dropped";
        EXPECT_EQ(encoded, decoded) << "encoded frames are the frames a decoder finds";
        EXPECT_EQ(decoded, c.fits ? kFrames : 0u);
    }
}

}  // namespace
