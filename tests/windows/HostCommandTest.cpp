// The Windows tests decode what the plug-in wrote with the same programs as the Linux tests. Under
// wine those are the host's programs, reached through RunCommand: every check that relies on a
// decoder relies on arguments arriving intact, the exit status coming back and Windows paths
// naming the same files on the host.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using talve_test::RunCommand;

class HostCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (!talve_test::RunningUnderWine()) GTEST_SKIP() << "the decoders are host programs only under wine";
    }
};

TEST_F(HostCommand, ArgumentsArriveExactlyAsGiven) {
    const std::vector<std::string> arguments = {
        "plain",
        "two words",
        "",
        "a \"quoted\" word",
        "trailing backslash\\",
        "backslashes before a quote \\\\\"",
        "$HOME `id` ; | & * ?",  // no shell sees the arguments as text
        "tab\tand newline\n",
        "\xc3\xa9\xe6\xbc\xa2",  // UTF-8 survives the wide command line
    };
    std::vector<std::string> argv = {"printf", "%s\\0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = RunCommand(argv);
    ASSERT_EQ(result.exitCode, 0);
    std::vector<std::string> received;
    for (size_t start = 0, end; (end = result.output.find('\0', start)) != std::string::npos; start = end + 1)
        received.push_back(result.output.substr(start, end - start));
    EXPECT_EQ(received, arguments);
}

TEST_F(HostCommand, ExitStatusAndBinaryOutputComeBack) {
    struct Case {
        std::string script;
        int exitCode;
        std::string output;
    };
    const Case cases[] = {
        {"exit 0", 0, ""},
        {"exit 3", 3, ""},
        {"printf 'a\\000b\\n'; exit 255", 255, std::string("a\0b\n", 4)},
        // Output that looks like the status trailer does not fool the reader.
        {"printf '\\n@@talve-exit-status:9'; exit 4", 4, "\n@@talve-exit-status:9"},
        {"head -c 300000 /dev/zero", 0, std::string(300000, '\0')},
    };
    for (const Case& c : cases) {
        const auto result = RunCommand({"sh", "-c", c.script});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.script;
        EXPECT_EQ(result.output, c.output) << c.script;
    }
    EXPECT_EQ(RunCommand({"no-such-program-anywhere"}).exitCode, 127);
    EXPECT_TRUE(talve_test::HaveProgram("sh"));
    EXPECT_FALSE(talve_test::HaveProgram("no-such-program-anywhere"));
}

TEST_F(HostCommand, WindowsPathsNameTheSameFilesOnTheHost) {
    talve_test::ScratchDir dir("host-command");
    const auto file = dir.path() / u8"n\u00e4me with \u6f22.txt";
    std::ofstream(file, std::ios::binary) << "written by windows";
    ASSERT_NE(talve_test::Utf8Path(file).find('\\'), std::string::npos);  // a real Windows path
    const auto result = RunCommand({"cat", talve_test::Utf8Path(file)});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "written by windows");

    // A file the host program is to create does not exist yet when its path is translated.
    const auto created = dir.path() / u8"made by the höst.txt";
    EXPECT_EQ(RunCommand({"sh", "-c", "printf host > \"$1\"", "sh", talve_test::Utf8Path(created)}).exitCode, 0);
    std::ifstream in(created, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "host");
}

}  // namespace
