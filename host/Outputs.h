// What a recording is written into. Each output creates its recorder through the plug-in's
// creation export, says which pixel order its frames take, and reports what came out once the
// recorder is freed. A new kind of recording (another container, audio) is one more class here.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "Options.h"
#include "PluginApi.h"
#include "scene/Scene.h"

namespace standin {

// What the session did, for the summary.
struct RunCounts {
    uint32_t handedIn = 0;  // frames handed to the plug-in
    uint32_t encoded = 0;   // TALVE_GetNumEncodedFrames at the end
    uint32_t failed = 0;    // TALVE_GetNumDroppedEncoderFrames
    uint32_t dropped = 0;   // TALVE_GetNumDroppedFrames (clock gaps)
    double seconds = 0.0;   // wall time from start to completion
};

struct Creation {
    int32_t handle = -1;
    std::string error;         // why there is no handle
    bool unavailable = false;  // the plug-in cannot make this kind of recording at all
};

class Output {
public:
    virtual ~Output() = default;
    virtual Creation Create(PluginApi& api) = 0;
    virtual PixelOrder Order() const = 0;
    // Whether the recording takes engine audio (the session then runs the tone feed).
    virtual bool HasAudio() const { return false; }
    // Whether TALVE_GetNumEncodedFrames means anything for this recorder.
    virtual bool CountsEncodedFrames() const { return true; }
    // Runs once the recorder is freed: waits for whatever reads the output, prints what was
    // written and says whether everything handed in arrived.
    virtual bool Finish(const RunCounts& counts, std::ostream& out) = 0;
};

std::unique_ptr<Output> MakeOutput(const Options& options);
std::unique_ptr<Output> MakeImageSequenceOutput(const Options& options);
std::unique_ptr<Output> MakePipeOutput(const Options& options);
std::unique_ptr<Output> MakeMp4Output(const Options& options);

// UTF-16 form of UTF-8 text, as the plug-in's boundary takes text.
std::u16string Utf16(const std::string& text);

}  // namespace standin
