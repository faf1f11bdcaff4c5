// Media Foundation start-up, shut-down and encoder discovery.
#pragma once

namespace Kestrion::Tamsel {

bool StartMediaFoundation();
void ShutdownMediaFoundation();
bool IsMediaFoundationStarted();

}  // namespace Kestrion::Tamsel
