// A test control: video streams stop taking samples in while it is set, as an encoder that
// cannot keep up would, so a test can fill a recorder's frames in flight deterministically.
#include <atomic>

#include "testing.h"

namespace {
std::atomic<bool> g_videoIntakeHeld{false};
}  // namespace

namespace compat::testing {

void HoldVideoIntake(bool held) { g_videoIntakeHeld.store(held); }
bool IsVideoIntakeHeld() { return g_videoIntakeHeld.load(); }

}  // namespace compat::testing
