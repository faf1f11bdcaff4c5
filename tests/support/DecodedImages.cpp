#include "support/DecodedImages.h"

#include "support/TestSupport.h"

namespace talve_test {
namespace {

std::vector<uint8_t> Decode(std::vector<std::string> arguments, const std::string& pixelFormat) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    for (const char* a : {"-f", "rawvideo", "-pix_fmt"}) argv.push_back(a);
    argv.push_back(pixelFormat);
    argv.push_back("-");
    CommandResult result = RunCommand(argv);
    if (result.exitCode != 0) return {};
    return std::vector<uint8_t>(result.output.begin(), result.output.end());
}

}  // namespace

std::vector<uint8_t> DecodeImage(const std::filesystem::path& file, const std::string& pixelFormat) {
    return Decode({"-i", Utf8Path(file)}, pixelFormat);
}

std::vector<uint8_t> DecodeImageSequence(const std::filesystem::path& pattern, uint32_t firstNumber,
                                         const std::string& pixelFormat) {
    return Decode({"-f", "image2", "-start_number", std::to_string(firstNumber), "-i", Utf8Path(pattern)}, pixelFormat);
}

std::vector<uint8_t> DecodeMovie(const std::filesystem::path& file, const std::string& pixelFormat) {
    // Passthrough: every decoded picture once, none repeated or dropped to fit a frame rate.
    return Decode({"-i", Utf8Path(file), "-fps_mode", "passthrough"}, pixelFormat);
}

}  // namespace talve_test
