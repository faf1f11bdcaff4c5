// The image-sequence recorder's workers through the loaded plug-in: pausing with frames
// queued, and the two ways of stopping. A frame whose file is a FIFO holds its worker until the
// test reads it, which makes "not complete yet" observable without any timing.
#include <chrono>
#include <filesystem>
#include <fstream>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <thread>

#include <gtest/gtest.h>

#include "Scene.h"
#include "plugin/Exports.h"
#include "support/DecodedImages.h"
#include "support/PluginLoader.h"
#include "support/PluginSession.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "support/WatermarkReader.h"

namespace {

constexpr uint32_t kWidth = 64, kHeight = 48;

class ImageSequenceThreads : public talve_test::PluginSession {
protected:
    void SetUp() override {
        talve_test::PluginSession::SetUp();
        if (HasFatalFailure()) return;
        handle = talve_test::CreateImageRecorder(
            talve_test::ImageRecorderArgs(dir / "frame_%02d.png").Size(kWidth, kHeight));
        ASSERT_GE(handle, 0);
        // A small machine's queue may hold fewer than five frames.
        queued = std::min(5u, TALVE_CALL(TALVE_GetBufferSize)(handle));
    }

    void HandIn(uint32_t count) {
        for (uint32_t k = 0; k < count; ++k, ++handedIn) {
            auto frame = standin::RenderScene(kWidth, kHeight, handedIn);
            TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
        }
    }

    std::vector<uint32_t> WrittenFrames() {
        auto decoded = talve_test::DecodeImageSequence(dir / "frame_%02d.png", 0, "rgba");
        return talve_test::ReadWatermarks(decoded, kWidth, kHeight, 4);
    }

    size_t FilesWritten() const {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) count += entry.is_regular_file();
        return count;
    }

    talve_test::ScratchDir dir{"image-sequence-threads"};
    int32_t handle = -1;
    uint32_t queued = 5;
    uint32_t handedIn = 0;
};

TEST_F(ImageSequenceThreads, FramesQueuedDuringAPauseAreWrittenAfterTheResume) {
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    TALVE_CALL(TALVE_Pause)(handle);
    HandIn(queued);
    EXPECT_EQ(TALVE_CALL(TALVE_GetBufferedFrames)(handle), queued);
    EXPECT_EQ(TALVE_CALL(TALVE_GetNumEncodedFrames)(handle), 0u);

    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    ASSERT_TRUE(talve_test::Eventually([&] { return TALVE_CALL(TALVE_GetNumEncodedFrames)(handle) == queued; }));
    EXPECT_EQ(TALVE_CALL(TALVE_GetBufferedFrames)(handle), 0u);
    EXPECT_EQ(WrittenFrames(), talve_test::Sequence(0, queued));
}

TEST_F(ImageSequenceThreads, AKeepingStopWritesTheQueueAndCompletesOnlyAfterIt) {
#ifdef _WIN32
    GTEST_SKIP() << "the held worker needs a FIFO as its file, and Windows has none";
#else
    // Frame 0's file is a FIFO: its worker cannot finish until the test reads it.
    auto fifo = dir / "frame_00.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    TALVE_CALL(TALVE_Pause)(handle);
    HandIn(queued);

    TALVE_CALL(TALVE_Stop)(handle, false);
    EXPECT_FALSE(TALVE_CALL(TALVE_IsFileWritingComplete)(handle));
    // The other frames are written although the recorder is stopped (and was paused).
    ASSERT_TRUE(talve_test::Eventually([&] { return FilesWritten() == queued - 1; }));
    EXPECT_FALSE(TALVE_CALL(TALVE_IsFileWritingComplete)(handle));

    std::ifstream reader(fifo, std::ios::binary);
    std::vector<char> png((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(talve_test::Eventually([&] { return TALVE_CALL(TALVE_IsFileWritingComplete)(handle); }));
    EXPECT_EQ(TALVE_CALL(TALVE_GetNumEncodedFrames)(handle), queued);

    // What came through the FIFO is frame 0; together with the files, nothing is missing.
    std::filesystem::remove(fifo);
    std::ofstream(fifo, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
    EXPECT_EQ(WrittenFrames(), talve_test::Sequence(0, queued));
#endif
}

TEST_F(ImageSequenceThreads, ADiscardingStopThrowsTheQueueAway) {
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    TALVE_CALL(TALVE_Pause)(handle);
    HandIn(queued);

    TALVE_CALL(TALVE_Stop)(handle, true);
    ASSERT_TRUE(talve_test::Eventually([&] { return TALVE_CALL(TALVE_IsFileWritingComplete)(handle); }));
    EXPECT_EQ(TALVE_CALL(TALVE_GetBufferedFrames)(handle), 0u);
    // Frames handed in after the stop are not taken either.
    HandIn(2);
    EXPECT_EQ(TALVE_CALL(TALVE_GetBufferedFrames)(handle), 0u);
    TALVE_CALL(TALVE_FreeRecorder)(handle);
    EXPECT_EQ(FilesWritten(), 0u);
}

}  // namespace
