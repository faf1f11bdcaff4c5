// Helpers shared by the tests: scratch folders, running the decoders we use as oracles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace talve_test {

// A fresh, empty folder for one test, under the build tree; removed when the object goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& leaf) const { return path_ / leaf; }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout
};

// Runs argv[0] with the arguments, no shell involved; stdout captured, stderr passed through.
// Under wine the programs are the host's own (the decoders live there), and arguments that are
// Windows paths reach them as host paths.
CommandResult RunCommand(const std::vector<std::string>& argv);

// Whether a program is on PATH.
bool HaveProgram(const std::string& name);

// An operating-system handle on a new file, for writing, as the pipe recorder takes one.
HANDLE OpenForWriting(const std::filesystem::path& path);

// UTF-16 form of UTF-8 text, in the platform's wide type.
WideString Utf16(const std::string& text);

// A path as the exports take it (UTF-16), and as the commands of RunCommand take it (UTF-8),
// without a detour through the ANSI code page on Windows.
WideString WidePath(const std::filesystem::path& path);
std::string Utf8Path(const std::filesystem::path& path);

// A whole file's bytes (empty when it cannot be read), and bytes written as a whole file.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Whether this Windows process runs under wine (false on Linux and on real Windows).
bool RunningUnderWine();

}  // namespace talve_test
