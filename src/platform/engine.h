// The engine's native plug-in interface, as the engine hands it to a plug-in it loads: a registry
// of interfaces found by a 128-bit identifier, the graphics interface that says which graphics
// API the engine runs and reports device events, and one device interface per graphics API.
// Every interface is a plain struct of function pointers laid out as the engine lays it out; an
// identifier travels by value as its two 64-bit halves. The same on every platform.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define TALVE_ENGINE_CALL __stdcall
#else
#define TALVE_ENGINE_CALL
#endif

// An interface's identifier: the high and low 64 bits of its 16 bytes.
struct EngineInterfaceGuid {
    uint64_t high;
    uint64_t low;
};

constexpr bool operator==(const EngineInterfaceGuid& a, const EngineInterfaceGuid& b) {
    return a.high == b.high && a.low == b.low;
}

// The registry the engine passes to UnityPluginLoad. Only the first slot is asked by the
// plug-in; the second lets the engine (or a stand-in for it) publish interfaces.
struct IUnityInterfaces {
    void*(TALVE_ENGINE_CALL* GetInterface)(EngineInterfaceGuid guid);
    void(TALVE_ENGINE_CALL* RegisterInterface)(EngineInterfaceGuid guid, void* ptr);
};

// The engine's graphics API, as GetRenderer reports it.
enum EngineRendererType : int32_t {
    kEngineRendererD3D11 = 2,
    kEngineRendererNull = 4,
    kEngineRendererOpenGLCore = 17,
    kEngineRendererD3D12 = 18,
};

// What a device-event callback is told.
enum EngineDeviceEventType : int32_t {
    kEngineDeviceEventInitialize = 0,
    kEngineDeviceEventShutdown = 1,
    kEngineDeviceEventBeforeReset = 2,
    kEngineDeviceEventAfterReset = 3,
};

using IUnityGraphicsDeviceEventCallback = void(TALVE_ENGINE_CALL*)(EngineDeviceEventType eventType);

struct IUnityGraphics {
    EngineRendererType(TALVE_ENGINE_CALL* GetRenderer)();
    void(TALVE_ENGINE_CALL* RegisterDeviceEventCallback)(IUnityGraphicsDeviceEventCallback callback);
    void(TALVE_ENGINE_CALL* UnregisterDeviceEventCallback)(IUnityGraphicsDeviceEventCallback callback);
};

// The device interfaces hand out the engine's own device (an ID3D11Device or ID3D12Device),
// untyped here so this header needs no graphics header.
struct IUnityGraphicsD3D11 {
    void*(TALVE_ENGINE_CALL* GetDevice)();
};

struct IUnityGraphicsD3D12 {
    void*(TALVE_ENGINE_CALL* GetDevice)();
};

constexpr EngineInterfaceGuid kGuidIUnityGraphics{0x7CBA0A9CA4DDB544ULL, 0x8C5AD4926EB17B11ULL};
constexpr EngineInterfaceGuid kGuidIUnityGraphicsD3D11{0xAAB37EF87A87D748ULL, 0xBF76967F07EFB177ULL};
constexpr EngineInterfaceGuid kGuidIUnityGraphicsD3D12{0x498FFCC13EC94006ULL, 0xB18F8B0FF67778C8ULL};

// The signature of a render-event function handed to the engine.
using EngineRenderEventFunc = void(TALVE_ENGINE_CALL*)(int32_t eventId);
