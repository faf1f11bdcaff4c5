#include <utility>
#include <vector>

#include "catalogue/CodecCatalogue.h"
#include "gpu/renderer/RendererFactory.h"
#include "platform/com.h"
#include "plugin/Exports.h"
#include "plugin/PluginState.h"
#include "recording/mediafoundation/MediaFoundationRuntime.h"

#ifndef TALVE_VERSION_STRING
#error "TALVE_VERSION_STRING is set by the build"
#endif

using namespace Kestrion::Tamsel;

TALVE_EXPORT bool TALVE_Init() noexcept {
    return Guarded(false, [] {
        PluginState& plugin = Plugin();
        std::unique_lock session(plugin.sessionLock);
        if (plugin.initialised.load()) return true;
        // Without a renderer (another graphics API, no engine interfaces) recordings get no frame
        // capture and are fed with pixel buffers.
        Orvel::RendererStartup startup;
        startup.name = "Talve Recorder";
        startup.keyedMutexSharing = 1;
        startup.interfaces = plugin.engineInterfaces.load();
        Orvel::CreateRenderer(startup);
        auto device = std::make_unique<GpuDevice>(Orvel::CurrentRenderer(), DeliverCapturedFrame);
        // S_FALSE (already initialised in this mode) is not a failure.
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
            // The next TALVE_Init starts from the beginning, renderer included.
            device.reset();
            Orvel::DestroyRenderer();
            return false;
        }
        {
            std::lock_guard global(plugin.globalLock);
            plugin.gpuDevice = std::move(device);
        }
        StartMediaFoundation();
        BuildCodecCatalogue();
        plugin.initialised.store(true);
        return true;
    });
}

TALVE_EXPORT void TALVE_Deinit() noexcept {
    Guarded([] {
        PluginState& plugin = Plugin();
        std::unique_lock session(plugin.sessionLock);
        if (!plugin.initialised.load()) return;
        // Every recording is taken out of the registry under the global lock, then finished and
        // destroyed without it, in handle order.
        std::vector<std::pair<int32_t, std::unique_ptr<CaptureInstance>>> released;
        {
            std::lock_guard global(plugin.globalLock);
            // From here on nothing more is registered.
            plugin.initialised.store(false);
            for (int32_t handle = 0, size = plugin.registry.Size(); handle < size; ++handle) {
                if (auto instance = plugin.registry.Detach(handle)) released.emplace_back(handle, std::move(instance));
            }
        }
        for (auto& [handle, instance] : released) ReleaseDetached(handle, std::move(instance));
        std::unique_ptr<GpuDevice> device;
        {
            std::lock_guard global(plugin.globalLock);
            if (IsMediaFoundationStarted()) ShutdownMediaFoundation();
            FreeCodecCatalogue();
            CoUninitialize();
            device = std::move(plugin.gpuDevice);
        }
        device.reset();
        Orvel::DestroyRenderer();
    });
}

TALVE_EXPORT const char* TALVE_GetPluginVersion() noexcept { return TALVE_VERSION_STRING; }
