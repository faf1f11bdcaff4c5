// talve-record streaming raw frames through the plug-in's pipe recorder to another process: an
// ffmpeg it starts itself, and a reader of a FIFO it makes. Every frame handed in must arrive.
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/DecodedImages.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "support/WatermarkReader.h"

namespace {

const std::string kStandIn = std::string(TALVE_BINARY_DIR) + "/host/talve-record";
constexpr uint32_t kWidth = 160, kHeight = 120;

TEST(NamedPipeStandIn, FfmpegMakesAMovieOfEveryFrame) {
    talve_test::ScratchDir dir("stand-in-pipe-ffmpeg");
    auto movie = dir / "stream.mkv";
    auto result = talve_test::RunCommand({kStandIn, "--quiet", "--format", "pipe", "--size", "160x120", "--rate", "120",
                                          "--frames", "20", "--ffmpeg", talve_test::Utf8Path(movie)});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Through H.264 with 4:2:0 chroma, the watermark still reads back on every frame.
    auto pictures = talve_test::DecodeMovie(movie, "rgb24");
    EXPECT_EQ(talve_test::ReadWatermarks(pictures, kWidth, kHeight, 3), talve_test::Sequence(0, 20));
}

TEST(NamedPipeStandIn, AFifoReaderGetsTheRawFrames) {
    talve_test::ScratchDir dir("stand-in-pipe-fifo");
    auto fifo = dir / "frames.fifo";
    talve_test::CommandResult result;
    std::thread standIn([&] {
        result = talve_test::RunCommand({kStandIn, "--quiet", "--format", "pipe", "--size", "160x120", "--rate", "120",
                                         "--frames", "10", "--pipe", talve_test::Utf8Path(fifo)});
    });
    // The stand-in makes the FIFO; open it for reading once it is there.
    int fd = -1;
    for (int attempt = 0; attempt < 30000 && fd < 0; ++attempt) {
        if (std::filesystem::exists(fifo)) fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<uint8_t> stream;
    char buffer[65536];
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
        stream.insert(stream.end(), buffer, buffer + n);
    if (fd >= 0) close(fd);
    standIn.join();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(stream.size(), size_t{10} * kWidth * kHeight * 4);
    EXPECT_EQ(talve_test::ReadWatermarks(stream, kWidth, kHeight, 4), talve_test::Sequence(0, 10));
}

}  // namespace
