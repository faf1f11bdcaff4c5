// The state behind the test controls (testing.h) that the platform's own functions consult.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace compat {

struct PlatformControls {
    std::mutex mutex;
    std::set<std::string> missingModules;
    std::set<std::string> hiddenEncoders;
    unsigned versionMajor = 10, versionMinor = 0, versionServicePack = 0;
    int injectedWriteFailures = 0;
};

PlatformControls& Controls();

// Module and encoder names compare without regard to case.
std::string Lowercase(std::string text);

}  // namespace compat
