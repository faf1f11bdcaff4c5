// The seam to Direct3D 11: the SDK on Windows, the platform layer's software device elsewhere.
#pragma once

#include "platform/dxgi.h"

#ifdef _WIN32
#include <d3d11.h>
#else
#include "d3d11/d3d11_api.h"
#endif
