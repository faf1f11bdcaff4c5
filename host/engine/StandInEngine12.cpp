#ifdef _WIN32
// The interface identifiers, made here: the stand-in does not link the plug-in's sources.
#include <initguid.h>
#endif

#include "StandInEngine12.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace standin {
namespace {

void Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) throw std::runtime_error(what);
}

D3D12_HEAP_PROPERTIES HeapOf(D3D12_HEAP_TYPE type) {
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = type;
    heap.CreationNodeMask = 1;
    heap.VisibleNodeMask = 1;
    return heap;
}

void Barrier(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
             D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    list->ResourceBarrier(1, &barrier);
}

}  // namespace

Engine12::Engine12() {
    // Loaded when asked for, as an engine on Direct3D 12 does: a process that plays an engine on
    // Direct3D 11 never has the library in it.
    using CreateDevice = HRESULT(WINAPI*)(IUnknown*, D3D_FEATURE_LEVEL, REFIID, void**);
    HMODULE module = LoadLibraryW(TALVE_WIDE("d3d12.dll"));
    auto create =
        module
            ? reinterpret_cast<CreateDevice>(reinterpret_cast<void (*)()>(GetProcAddress(module, "D3D12CreateDevice")))
            : nullptr;
    if (create == nullptr) throw std::runtime_error("no Direct3D 12 library");
    Check(create(nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, device.ReleaseAndGetVoidAddress()),
          "no Direct3D 12 device");
    D3D12_COMMAND_QUEUE_DESC queueDesc{};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    Check(device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, queue.ReleaseAndGetVoidAddress()),
          "no engine queue");
    Check(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                         allocator.ReleaseAndGetVoidAddress()),
          "no engine allocator");
    Check(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                    IID_ID3D12GraphicsCommandList, list.ReleaseAndGetVoidAddress()),
          "no engine command list");
    list->Close();
    Check(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, fence.ReleaseAndGetVoidAddress()),
          "no engine fence");
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) throw std::runtime_error("no engine event");
}

Engine12::~Engine12() {
    if (event != nullptr) CloseHandle(event);
}

void Engine12::Run(const std::function<void(ID3D12GraphicsCommandList*)>& record) {
    std::lock_guard guard(lock);
    Check(allocator->Reset(), "engine allocator not reset");
    Check(list->Reset(allocator.Get(), nullptr), "engine list not reset");
    record(list.Get());
    Check(list->Close(), "engine list not closed");
    ID3D12CommandList* lists[] = {list.Get()};
    queue->ExecuteCommandLists(1, lists);
    Check(queue->Signal(fence.Get(), ++fenceValue), "engine fence not signalled");
    if (fence->GetCompletedValue() < fenceValue) {
        Check(fence->SetEventOnCompletion(fenceValue, event), "engine fence has no event");
        WaitForSingleObject(event, INFINITE);
    }
}

RenderTexture12::RenderTexture12(Engine12& engine, uint32_t width, uint32_t height, DXGI_FORMAT format)
    : engine_(engine), width_(width), height_(height) {
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = width;
    desc.Height = height;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    ID3D12Device* device = engine.Device();
    const D3D12_HEAP_PROPERTIES defaultHeap = HeapOf(D3D12_HEAP_TYPE_DEFAULT);
    Check(device->CreateCommittedResource(&defaultHeap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON,
                                          nullptr, IID_ID3D12Resource, texture.ReleaseAndGetVoidAddress()),
          "render texture not made");
    UINT64 rowSize = 0, total = 0;
    UINT rowCount = 0;
    device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, &rowCount, &rowSize, &total);
    rows = rowCount;
    D3D12_RESOURCE_DESC buffer{};
    buffer.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    buffer.Width = total;
    buffer.Height = 1;
    buffer.DepthOrArraySize = 1;
    buffer.MipLevels = 1;
    buffer.Format = DXGI_FORMAT_UNKNOWN;
    buffer.SampleDesc.Count = 1;
    buffer.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    const D3D12_HEAP_PROPERTIES uploadHeap = HeapOf(D3D12_HEAP_TYPE_UPLOAD);
    Check(device->CreateCommittedResource(&uploadHeap, D3D12_HEAP_FLAG_NONE, &buffer, D3D12_RESOURCE_STATE_GENERIC_READ,
                                          nullptr, IID_ID3D12Resource, upload.ReleaseAndGetVoidAddress()),
          "render texture upload buffer not made");
}

void RenderTexture12::Upload(const void* pixels, uint32_t rowPitch) {
    void* mapped = nullptr;
    Check(upload->Map(0, nullptr, &mapped), "upload buffer not mapped");
    const size_t rowBytes = std::min<size_t>(rowPitch, footprint.Footprint.RowPitch);
    for (uint32_t row = 0; row < rows; ++row)
        std::memcpy(static_cast<uint8_t*>(mapped) + size_t{row} * footprint.Footprint.RowPitch,
                    static_cast<const uint8_t*>(pixels) + size_t{row} * rowPitch, rowBytes);
    upload->Unmap(0, nullptr);
    engine_.Run([&](ID3D12GraphicsCommandList* list) {
        Barrier(list, texture.Get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST);
        D3D12_TEXTURE_COPY_LOCATION to{};
        to.pResource = texture.Get();
        to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        to.SubresourceIndex = 0;
        D3D12_TEXTURE_COPY_LOCATION from{};
        from.pResource = upload.Get();
        from.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        from.PlacedFootprint = footprint;
        list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
        Barrier(list, texture.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COMMON);
    });
}

}  // namespace standin
