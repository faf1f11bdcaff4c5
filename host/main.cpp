// talve-record: the engine stand-in. Loads the recording plug-in by path and plays the engine's
// part for one recording, then prints what was written.
#include <exception>
#include <iostream>

#include "Options.h"
#include "RecordSession.h"

int main(int argc, char** argv) {
    std::string message;
    auto options = standin::ParseOptions(argc, argv, message);
    if (!options) {
        bool help = message.rfind("usage:", 0) == 0;
        (help ? std::cout : std::cerr) << message;
        return help ? 0 : 2;
    }
    try {
        return standin::RunRecording(*options, std::cout);
    } catch (const std::exception& error) {
        std::cerr << "talve-record: " << error.what() << "\n";
        return 1;
    }
}
