// Test controls of the Linux platform layer: make the platform misbehave the way a real machine
// can, so tests reach the product's failure paths. The product never calls these.
#pragma once

#include <string>

namespace compat::testing {

// LoadLibraryW of this module name (case-insensitive, e.g. "mfreadwrite.dll") fails while set.
void SetModuleMissing(const std::string& moduleName, bool missing);

// The version VerifyVersionInfoW compares against (default 10.0, service pack 0).
void SetWindowsVersion(unsigned major, unsigned minor, unsigned servicePackMajor);

// Hides an encoder from enumeration while set (e.g. "h264", "hevc", "aac").
void SetEncoderHidden(const std::string& encoderName, bool hidden);
bool IsEncoderHidden(const std::string& encoderName);

// The next `count` file writes through the platform layer fail.
void InjectWriteFailures(int count);
bool ConsumeInjectedWriteFailure();

// Media Foundation start-ups and shut-downs that succeeded since the process started (tests of
// balanced start-up compare counts before and after).
int MediaFoundationStartCount();
int MediaFoundationShutdownCount();
// Media objects (attribute stores, media types, samples, buffers, activation objects, sink
// writers) alive now: equal counts before and after a piece of work show it leaked nothing.
int MediaFoundationLiveObjectCount();

// While held, the sink writer's video streams take no queued sample in (an encoder that has
// fallen behind); what is queued waits until the hold is released.
void HoldVideoIntake(bool held);
bool IsVideoIntakeHeld();

// Direct3D 11 devices and their objects (resources, views, programs, states) alive now.
int Direct3D11LiveObjectCount();

// Restores every control above to its default.
void ResetAll();

}  // namespace compat::testing
