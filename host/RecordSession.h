// One recording as the engine would run it: the scripting loop that asks whether a frame is
// due and hands frames over, a live progress line, then stop, completion, free and shut-down.
#pragma once

#include <ostream>

#include "Options.h"

namespace standin {

// Exit status: 0 everything handed in was written, 1 the recording failed or lost frames,
// 2 the plug-in cannot make this kind of recording.
int RunRecording(const Options& options, std::ostream& out);

}  // namespace standin
