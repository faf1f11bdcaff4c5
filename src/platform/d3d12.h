// The seam to Direct3D 12: the SDK on Windows, the platform layer's software device elsewhere.
// The library itself is loaded on first use (gpu/d3d12/D3D12Library), so nothing here links it.
#pragma once

#include "platform/dxgi.h"

#ifdef _WIN32
// Methods that return a structure (descriptor handles, resource descriptions) return it through
// a hidden pointer in the Windows calling convention; without this the compiler would expect it
// in a register and read garbage.
#ifndef WIDL_EXPLICIT_AGGREGATE_RETURNS
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#endif
#include <d3d12.h>
#define TALVE_HAS_D3D12 1
#elif __has_include("d3d12/d3d12_api.h")
#include "d3d12/d3d12_api.h"
#define TALVE_HAS_D3D12 1
#else
// A platform layer without the software device yet: no Direct3D 12 renderer is built.
#define TALVE_HAS_D3D12 0
#endif
