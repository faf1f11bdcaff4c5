#include "recording/mediafoundation/MediaFoundationRuntime.h"

namespace Kestrion::Tamsel {

// The runtime is not bound yet: it reports itself as not started, so the catalogue stays empty.
bool StartMediaFoundation() { return false; }
void ShutdownMediaFoundation() {}
bool IsMediaFoundationStarted() { return false; }

}  // namespace Kestrion::Tamsel
