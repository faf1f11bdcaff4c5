// Command allocators, graphics command lists, queues and fences, and the execution of recorded
// commands: barriers checked against each resource's state, copies, clears and draws through the
// shared rasteriser and shader machine.
#include <algorithm>
#include <cstring>
#include <deque>

#include "d3d12/d3d12_objects.h"

namespace compat::d3d12 {

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

// States that write. StateValid lets one of these stand only alone, and Execution::Use asks for an
// exact match when the needed state is one of them, while read states may be mixed.
constexpr uint32_t kWriteStates = D3D12_RESOURCE_STATE_RENDER_TARGET | D3D12_RESOURCE_STATE_UNORDERED_ACCESS |
                                  D3D12_RESOURCE_STATE_DEPTH_WRITE | D3D12_RESOURCE_STATE_STREAM_OUT |
                                  D3D12_RESOURCE_STATE_COPY_DEST | D3D12_RESOURCE_STATE_RESOLVE_DEST;
// The low fourteen bits are the states accepted here; a state with any higher bit set is refused
// by StateValid.
constexpr uint32_t kKnownStates = 0x3FFF;

// A state is one write state alone, or any mix of read states.
bool StateValid(uint32_t s) {
    if (s & ~kKnownStates) return false;
    // COMMON is 0, so it passes as a state without writes. COPY_DEST with COPY_SOURCE (0x400 |
    // 0x800) fails because the write part 0x400 is not the whole state. RENDER_TARGET with
    // COPY_DEST (0x4 | 0x400) is all writes, but clearing its lowest set bit leaves 0x400, so two
    // bits are set and it fails too.
    const uint32_t writes = s & kWriteStates;
    return writes == 0 || (writes == s && (writes & (writes - 1)) == 0);
}

// A missing format on either side counts as a mismatch, so callers may pass what FindFormat
// returned without testing it first.
bool SameFamily(const gpu::FormatInfo* a, const gpu::FormatInfo* b) { return a && b && a->family == b->family; }

// Texels along each side of the smallest unit that can be copied: compressed formats are addressed
// in 4 by 4 blocks.
uint32_t BlockSize(const gpu::FormatInfo& f) { return f.blockCompressed ? 4 : 1; }

}  // namespace

// --- allocators -----------------------------------------------------------------------------------

HRESULT CommandAllocator::Reset() {
    Hold hold(device()->lock());
    // ExecuteCommandLists raises pending_ once for each submitted list and Device::Retire lowers
    // it when the submission has run or was dropped. Nothing is freed here: the recorded commands
    // live in streams shared by the lists and the queued items, so Reset only checks that the
    // caller keeps to the platform's rules.
    if (pending_ > 0) {
        device()->Fault("ID3D12CommandAllocator::Reset: lists recorded with it have not finished on the GPU", false);
        return E_FAIL;
    }
    if (recording_) {
        device()->Fault("ID3D12CommandAllocator::Reset: a list is still recording into it", false);
        return E_FAIL;
    }
    return S_OK;
}

// --- command lists --------------------------------------------------------------------------------

GraphicsCommandList::~GraphicsCommandList() {
    Hold hold(device()->lock());
    // A list destroyed while still open would leave recording_ pointing at freed memory and block
    // the allocator for good. The comparison makes sure that another list's claim is not removed.
    if (open_ && allocator_ && allocator_->recording_ == this) allocator_->recording_ = nullptr;
}

// Starts a recording with everything cleared. The caller must already have checked that the
// allocator is free and that the pipeline, if given, is a PipelineState, because execution casts
// it back without testing. The initial pipeline becomes the first command in the stream, just as
// if SetPipelineState had been called.
void GraphicsCommandList::Open(CommandAllocator* allocator, ID3D12PipelineState* initial) {
    {
        Hold hold(device()->lock());
        allocator->recording_ = this;
    }
    allocator_ = Ref<CommandAllocator>(allocator);
    open_ = true;
    failed_ = false;
    // A new stream is made instead of emptying the old one: queued submissions may still share the
    // stream of the previous recording, and clearing it would change work that has not run yet.
    stream_ = std::make_shared<CommandStream>();
    graphicsRoot_.Reset(), computeRoot_.Reset(), heaps_[0].Reset(), heaps_[1].Reset();
    if (initial) Push(cmd::SetPipeline{Ref<ID3D12PipelineState>(initial)});
}

// Every recording method asks this first. A call on a closed list is reported and dropped, but
// failed_ is left alone, so the commands that were closed earlier can still be executed.
bool GraphicsCommandList::Recording(const char* call) {
    if (open_) return true;
    device()->Fault(std::string("ID3D12GraphicsCommandList::") + call + ": the list is closed", false);
    return false;
}

// Marks the recording as bad without stopping it: later calls still add commands, but Close then
// returns E_INVALIDARG and ExecuteCommandLists refuses the list. That is why a method may fail
// halfway and leave the commands it has already pushed in the stream.
void GraphicsCommandList::Fail(const std::string& reason) {
    failed_ = true;
    device()->Fault("ID3D12GraphicsCommandList::" + reason, false);
}

HRESULT GraphicsCommandList::Close() {
    if (!open_) return E_FAIL;
    open_ = false;
    {
        Hold hold(device()->lock());
        // Frees the allocator for another list as soon as recording ends, even when the recording
        // failed. Resetting the allocator's memory has to wait longer, until pending_ is back to
        // zero.
        if (allocator_->recording_ == this) allocator_->recording_ = nullptr;
    }
    commands_ = stream_;
    // A list recorded with an invalid call cannot be closed, and so cannot be executed.
    return failed_ ? E_INVALIDARG : S_OK;
}

HRESULT GraphicsCommandList::Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initial) {
    // All checks come before Open, so a refused Reset leaves the list closed with its earlier
    // commands intact.
    if (open_) return E_FAIL;
    auto* a = allocator ? dynamic_cast<CommandAllocator*>(allocator) : nullptr;
    // The dynamic_cast also turns away foreign implementations of the interface; after it, the
    // private members of the allocator can be used. An allocator serves only lists of its own
    // type.
    if (!a || a->device() != device() || a->type_ != type_) return E_INVALIDARG;
    if (initial && !dynamic_cast<PipelineState*>(initial)) return E_INVALIDARG;
    {
        Hold hold(device()->lock());
        if (a->recording_) return E_INVALIDARG;  // another list records into it
    }
    Open(a, initial);
    return S_OK;
}

void GraphicsCommandList::ClearState(ID3D12PipelineState*) {
    // Recording is tested first so that a closed list gives one report, not two, and is not marked
    // as failed.
    if (Recording("ClearState")) Fail("ClearState: not offered by this device");
}

void GraphicsCommandList::DrawInstanced(UINT vertexCount, UINT instanceCount, UINT firstVertex, UINT firstInstance) {
    if (!Recording("DrawInstanced")) return;
    // Nothing is checked here, since a draw depends on the pipeline, root arguments, targets and
    // resource states in force when it runs. Execution's handler for cmd::Draw makes those checks.
    Push(cmd::Draw{vertexCount, instanceCount, firstVertex, firstInstance});
}

void GraphicsCommandList::Dispatch(UINT x, UINT y, UINT z) {
    if (!Recording("Dispatch")) return;
    // Recording a dispatch succeeds; the fault comes when the list is executed.
    Push(cmd::Dispatch{x, y, z});
}

void GraphicsCommandList::CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src, UINT64 srcOffset,
                                           UINT64 bytes) {
    if (!Recording("CopyBufferRegion")) return;
    Resource *d = dst ? AsResource(dst) : nullptr, *s = src ? AsResource(src) : nullptr;
    if (!d || !s || d->device() != device() || s->device() != device() || !d->buffer() || !s->buffer())
        return Fail("CopyBufferRegion: both resources must be buffers of this device");
    // Each length is compared with the space left after the offset, because offset + bytes could
    // wrap around in 64 bits. With a width of 256 and an offset of 200, 56 bytes pass and 57 do
    // not. An offset equal to the width is accepted only with zero bytes.
    if (dstOffset > d->desc_.Width || bytes > d->desc_.Width - dstOffset || srcOffset > s->desc_.Width ||
        bytes > s->desc_.Width - srcOffset)
        return Fail("CopyBufferRegion: the range is outside a buffer");
    // The ranges are half open, so ranges that merely touch are allowed. In one buffer, 64 bytes
    // from 0 to 32 overlap (32 < 64 and 0 < 96), while 64 bytes from 0 to 64 do not. The sums
    // cannot wrap, as both ranges were just found to lie inside the buffer.
    if (d == s && dstOffset < srcOffset + bytes && srcOffset < dstOffset + bytes)
        return Fail("CopyBufferRegion: the ranges overlap");
    Push(cmd::CopyBuffer{Ref<ID3D12Resource>(dst), Ref<ID3D12Resource>(src), dstOffset, srcOffset, bytes});
}

// Accepts two kinds of location: a subresource of a texture, or a footprint placed in a buffer. On
// anything else it fails the list itself, so the caller only has to return. After a true result
// the resource pointer, the subresource index and the footprint's format can be used without
// further tests.
bool GraphicsCommandList::CheckLocation(const D3D12_TEXTURE_COPY_LOCATION* l, const char* which) {
    Resource* r = l && l->pResource ? AsResource(l->pResource) : nullptr;
    if (!r || r->device() != device()) {
        Fail(std::string("CopyTextureRegion: the ") + which + " is not a resource of this device");
        return false;
    }
    if (l->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX) {
        if (r->buffer() || l->SubresourceIndex >= r->subresources()) {
            Fail(std::string("CopyTextureRegion: the ") + which + " names no subresource of a texture");
            return false;
        }
        return true;
    }
    if (l->Type != D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT || !r->buffer()) {
        Fail(std::string("CopyTextureRegion: the ") + which + " must be a placed footprint in a buffer");
        return false;
    }
    const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& p = l->PlacedFootprint;
    const gpu::FormatInfo* f = gpu::FindFormat(p.Footprint.Format);
    // Only a depth of 1 is taken, as copies here are two-dimensional, and a zero height must be
    // refused before rows - 1 is computed below.
    if (!f || f->planar || p.Footprint.Width == 0 || p.Footprint.Height == 0 || p.Footprint.Depth != 1) {
        Fail(std::string("CopyTextureRegion: the ") + which + "'s footprint has no valid format or size");
        return false;
    }
    if (p.Offset % D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT ||
        p.Footprint.RowPitch % D3D12_TEXTURE_DATA_PITCH_ALIGNMENT) {
        Fail(std::string("CopyTextureRegion: the ") + which +
             "'s footprint must start at a multiple of 512 bytes and have a row pitch that is a multiple of 256");
        return false;
    }
    // For compressed formats a row is a row of blocks, which is why both numbers come from the
    // format helpers and not from width times bytes.
    const uint64_t rowBytes = gpu::RowPitch(*f, p.Footprint.Width), rows = gpu::RowCount(*f, p.Footprint.Height);
    // The last row needs only its own bytes, not a full pitch. With 400 bytes a row, a pitch of
    // 512 and 10 rows, the footprint ends at 512 * 9 + 400 = 5008, so a buffer of 5008 bytes is
    // enough although 10 full pitches would be 5120.
    if (p.Footprint.RowPitch < rowBytes || p.Offset + p.Footprint.RowPitch * (rows - 1) + rowBytes > r->desc_.Width) {
        Fail(std::string("CopyTextureRegion: the ") + which + "'s footprint does not fit in its buffer");
        return false;
    }
    return true;
}

// Validates both locations, reduces each side to a format and a size, and then checks the region
// against both. Sizes never change after recording, so execution repeats none of this and tests
// only the resource states.
void GraphicsCommandList::CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT x, UINT y, UINT z,
                                            const D3D12_TEXTURE_COPY_LOCATION* src, const D3D12_BOX* box) {
    if (!Recording("CopyTextureRegion")) return;
    if (!CheckLocation(dst, "destination") || !CheckLocation(src, "source")) return;
    const bool dstPlaced = dst->Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    const bool srcPlaced = src->Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    if (dstPlaced && srcPlaced) return Fail("CopyTextureRegion: a copy between two buffers is CopyBufferRegion");
    Resource *d = AsResource(dst->pResource), *s = AsResource(src->pResource);
    // Each side's format and size.
    auto shape = [](const D3D12_TEXTURE_COPY_LOCATION* l, Resource* r, const gpu::FormatInfo** f, uint32_t* w,
                    uint32_t* h) {
        // A footprint carries its own format and size, since a buffer has none; a texture side
        // takes the size of the chosen mip level, not that of the whole texture.
        if (l->Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT) {
            *f = gpu::FindFormat(l->PlacedFootprint.Footprint.Format);
            *w = l->PlacedFootprint.Footprint.Width, *h = l->PlacedFootprint.Footprint.Height;
        } else {
            *f = r->format_;
            *w = r->mips_[l->SubresourceIndex].width, *h = r->mips_[l->SubresourceIndex].height;
        }
    };
    const gpu::FormatInfo *fd = nullptr, *fs = nullptr;
    uint32_t dw, dh, sw, sh;
    shape(dst, d, &fd, &dw, &dh);
    shape(src, s, &fs, &sw, &sh);
    // SameFamily must be tested first: it is false when either format is missing, which keeps the
    // byte comparison from reading through a null pointer.
    if (!SameFamily(fd, fs) || fd->bytes != fs->bytes)
        return Fail("CopyTextureRegion: the two sides' formats cannot be copied into each other");
    // Without a box the whole source is copied. Sizes and edges are in texels on both sides, also
    // for footprints.
    UINT left = 0, top = 0, right = sw, bottom = sh;
    if (box) {
        if (box->front != 0 || box->back != 1) return Fail("CopyTextureRegion: the box must span depth 0 to 1");
        left = box->left, top = box->top, right = box->right, bottom = box->bottom;
    }
    // The order matters because the values are unsigned: left < right and x < dw are known before
    // right - left and dw - x are computed, so neither can wrap. With a destination 64 wide and x
    // = 48 there is room for 16 texels, and a region 17 wide is refused. An empty box is refused
    // as well.
    if (z != 0 || left >= right || top >= bottom || right > sw || bottom > sh || x >= dw || y >= dh ||
        right - left > dw - x || bottom - top > dh - y)
        return Fail("CopyTextureRegion: the region is outside the source or the destination");
    const uint32_t block = BlockSize(*fd);
    // One test covers four numbers, as the block size is a power of two: any low bit set in one of
    // them survives the OR. For blocks of 4, left 8 and x 4 give 12, which passes; left 6 and x 8
    // give 14, which leaves 2 and fails.
    if ((left | top | x | y) % block) return Fail("CopyTextureRegion: compressed regions start on whole blocks");
    cmd::CopyTexture c;
    // The field that does not apply to the location's type is filled with zeros, so the recorded
    // command never carries the caller's unchecked values.
    c.dst = {Ref<ID3D12Resource>(dst->pResource), dst->Type,
             dstPlaced ? dst->PlacedFootprint : D3D12_PLACED_SUBRESOURCE_FOOTPRINT{},
             dstPlaced ? 0u : dst->SubresourceIndex};
    c.src = {Ref<ID3D12Resource>(src->pResource), src->Type,
             srcPlaced ? src->PlacedFootprint : D3D12_PLACED_SUBRESOURCE_FOOTPRINT{},
             srcPlaced ? 0u : src->SubresourceIndex};
    c.x = x, c.y = y;
    // The box is always stored, even if the caller gave none, because the default region has been
    // worked out above. Execution can then read c.box without asking.
    c.hasBox = true;
    c.box = {left, top, 0, right, bottom, 1};
    Push(std::move(c));
}

void GraphicsCommandList::CopyResource(ID3D12Resource* dst, ID3D12Resource* src) {
    if (!Recording("CopyResource")) return;
    Resource *d = dst ? AsResource(dst) : nullptr, *s = src ? AsResource(src) : nullptr;
    if (!d || !s || d == s || d->device() != device() || s->device() != device())
        return Fail("CopyResource: two different resources of this device are needed");
    const D3D12_RESOURCE_DESC &a = d->desc_, &b = s->desc_;
    // Buffers skip the format comparison, since SameFamily would report a missing format as a
    // mismatch. Equal sizes and mip counts are what let execution copy level by level without
    // bounds checks.
    const bool fits = a.Dimension == b.Dimension && a.Width == b.Width && a.Height == b.Height &&
                      a.MipLevels == b.MipLevels && (d->buffer() || SameFamily(d->format_, s->format_));
    if (!fits) return Fail("CopyResource: the resources differ in size, mips or format family");
    Push(cmd::CopyWhole{Ref<ID3D12Resource>(dst), Ref<ID3D12Resource>(src)});
}

void GraphicsCommandList::IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) {
    if (!Recording("IASetPrimitiveTopology")) return;
    // Any value is recorded; a draw later accepts only triangle lists and triangle strips.
    Push(cmd::Topology{topology});
}

void GraphicsCommandList::RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) {
    if (!Recording("RSSetViewports")) return;
    if (count > 16 || (count && !viewports)) return Fail("RSSetViewports: at most 16 viewports, given by pointer");
    for (UINT i = 0; i < count; ++i) {
        const D3D12_VIEWPORT& v = viewports[i];
        // Written as a negated list of what is allowed so that NaN is refused too: every
        // comparison with NaN is false, which makes the inner condition false.
        if (!(v.Width >= 0 && v.Height >= 0 && v.MinDepth >= 0 && v.MaxDepth <= 1 && v.MinDepth <= v.MaxDepth))
            return Fail("RSSetViewports: a viewport with a negative size or depths outside 0..1");
    }
    // The array is copied because the caller may reuse it right after the call. A count of zero
    // records an empty set, and a later draw then fails for want of a viewport.
    Push(cmd::Viewports{std::vector<D3D12_VIEWPORT>(viewports, viewports + count)});
}

void GraphicsCommandList::RSSetScissorRects(UINT count, const D3D12_RECT* rects) {
    if (!Recording("RSSetScissorRects")) return;
    if (count > 16 || (count && !rects)) return Fail("RSSetScissorRects: at most 16 rectangles, given by pointer");
    // An empty set is valid here as well, but unlike missing viewports it is no error at the draw:
    // nothing passes the scissor test, so nothing is drawn.
    Push(cmd::Scissors{std::vector<D3D12_RECT>(rects, rects + count)});
}

void GraphicsCommandList::SetPipelineState(ID3D12PipelineState* pipeline) {
    if (!Recording("SetPipelineState")) return;
    // The type is proved here once; execution relies on it and uses a plain static_cast.
    auto* p = pipeline ? dynamic_cast<PipelineState*>(pipeline) : nullptr;
    if (!p || p->device() != device()) return Fail("SetPipelineState: not a pipeline state of this device");
    Push(cmd::SetPipeline{Ref<ID3D12PipelineState>(pipeline)});
}

// Checks what can be known while recording: the kind of barrier, the form of the states and the
// subresource. Whether the before state is the real one depends on the lists that run earlier, so
// that comparison is left to execution.
void GraphicsCommandList::ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) {
    if (!Recording("ResourceBarrier")) return;
    if (count == 0 || !barriers) return Fail("ResourceBarrier: no barriers");
    for (UINT i = 0; i < count; ++i) {
        const D3D12_RESOURCE_BARRIER& b = barriers[i];
        if (b.Flags != D3D12_RESOURCE_BARRIER_FLAG_NONE)
            return Fail("ResourceBarrier: split barriers are not offered by this device");
        if (b.Type == D3D12_RESOURCE_BARRIER_TYPE_UAV) {
            // The resource is not examined and may be null, which the platform reads as a barrier
            // for all unordered access. Execution does nothing for this type.
            Push(cmd::Barrier{b.Type, Ref<ID3D12Resource>(b.UAV.pResource), 0, 0, 0});
            continue;
        }
        if (b.Type != D3D12_RESOURCE_BARRIER_TYPE_TRANSITION)
            return Fail("ResourceBarrier: aliasing barriers are not offered by this device");
        const D3D12_RESOURCE_TRANSITION_BARRIER& t = b.Transition;
        Resource* r = t.pResource ? AsResource(t.pResource) : nullptr;
        if (!r || r->device() != device()) return Fail("ResourceBarrier: not a resource of this device");
        if (!StateValid(t.StateBefore) || !StateValid(t.StateAfter))
            return Fail("ResourceBarrier: a state mixes a write state with others");
        // A transition to the same state is refused instead of ignored, in keeping with the
        // platform's own rule.
        if (t.StateBefore == t.StateAfter)
            return Fail("ResourceBarrier: the before and after states are the same (" + StateName(t.StateAfter) + ")");
        if (t.Subresource != D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES && t.Subresource >= r->subresources())
            return Fail("ResourceBarrier: the subresource is outside the resource");
        Push(cmd::Barrier{b.Type, Ref<ID3D12Resource>(t.pResource), t.Subresource, static_cast<uint32_t>(t.StateBefore),
                          static_cast<uint32_t>(t.StateAfter)});
    }
}

void GraphicsCommandList::SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) {
    if (!Recording("SetDescriptorHeaps")) return;
    if (count > 2 || (count && !heaps)) return Fail("SetDescriptorHeaps: at most one heap of each shader type");
    // The new set is built in a local first, so a bad heap halfway through leaves the heaps
    // already set on the list unchanged.
    cmd::SetHeaps c;
    for (UINT i = 0; i < count; ++i) {
        auto* h = heaps[i] ? dynamic_cast<DescriptorHeap*>(heaps[i]) : nullptr;
        if (!h || h->device() != device() || !h->shaderVisible())
            return Fail("SetDescriptorHeaps: only shader-visible heaps of this device are set");
        // With at most two heaps this loop has work only for the second one, which it compares
        // with the first.
        for (UINT j = 0; j < i; ++j)
            if (c.heaps[j] && static_cast<DescriptorHeap*>(c.heaps[j].Get())->desc_.Type == h->desc_.Type)
                return Fail("SetDescriptorHeaps: two heaps of the same type");
        c.heaps[i] = Ref<ID3D12DescriptorHeap>(heaps[i]);
    }
    // The list keeps its own copy so that SetGraphicsRootDescriptorTable can check handles during
    // recording. It has to be taken before c is moved into the stream. A count of zero clears both
    // places.
    heaps_[0] = c.heaps[0], heaps_[1] = c.heaps[1];
    Push(std::move(c));
}

void GraphicsCommandList::SetComputeRootSignature(ID3D12RootSignature* root) {
    if (!Recording("SetComputeRootSignature")) return;
    auto* r = root ? dynamic_cast<RootSignature*>(root) : nullptr;
    if (!r || r->device() != device()) return Fail("SetComputeRootSignature: not a root signature of this device");
    // Remembered for the recording only, so that SetComputeRootDescriptorTable can look up the
    // type of the parameter at an index. The pushed command is what execution sees.
    computeRoot_ = Ref<ID3D12RootSignature>(root);
    Push(cmd::SetRoot{true, Ref<ID3D12RootSignature>(root)});
}

void GraphicsCommandList::SetGraphicsRootSignature(ID3D12RootSignature* root) {
    if (!Recording("SetGraphicsRootSignature")) return;
    auto* r = root ? dynamic_cast<RootSignature*>(root) : nullptr;
    if (!r || r->device() != device()) return Fail("SetGraphicsRootSignature: not a root signature of this device");
    graphicsRoot_ = Ref<ID3D12RootSignature>(root);
    Push(cmd::SetRoot{false, Ref<ID3D12RootSignature>(root)});
}

void GraphicsCommandList::SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE handle) {
    if (!Recording("SetComputeRootDescriptorTable")) return;
    // The static_cast holds because this member is set only after a dynamic_cast to RootSignature
    // has succeeded. It is null when no signature was set since Open, and the call then fails.
    auto* r = static_cast<RootSignature*>(computeRoot_.Get());
    if (!r || index >= r->layout_.parameters.size() ||
        r->layout_.parameters[index].type != D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE)
        return Fail("SetComputeRootDescriptorTable: the bound compute root signature has no table at that index");
    Push(cmd::SetTable{true, index, handle.ptr});
}

void GraphicsCommandList::SetGraphicsRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE handle) {
    if (!Recording("SetGraphicsRootDescriptorTable")) return;
    auto* r = static_cast<RootSignature*>(graphicsRoot_.Get());
    if (!r || index >= r->layout_.parameters.size() ||
        r->layout_.parameters[index].type != D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE)
        return Fail("SetGraphicsRootDescriptorTable: the bound graphics root signature has no table at that index");
    // The heaps must be set before the table. SlotOf gives a negative number for a handle outside
    // its heap, so the handle has to fall inside one of the two heaps currently on the list. A
    // draw looks again, as the heaps may be changed in between.
    bool inHeap = false;
    for (const auto& h : heaps_)
        if (h && static_cast<DescriptorHeap*>(h.Get())->SlotOf(handle.ptr) >= 0) inHeap = true;
    if (!inHeap) return Fail("SetGraphicsRootDescriptorTable: the handle is not in a heap set on the list");
    Push(cmd::SetTable{false, index, handle.ptr});
}

void GraphicsCommandList::SetGraphicsRoot32BitConstants(UINT index, UINT count, const void* data, UINT offset) {
    if (!Recording("SetGraphicsRoot32BitConstants")) return;
    auto* r = static_cast<RootSignature*>(graphicsRoot_.Get());
    // The sum is done in 64 bits: in 32 bits, offset 0xFFFFFFFF with a count of 2 would wrap to 1
    // and look valid. A range that ends exactly at the parameter's number of values is allowed.
    // The index test comes first because the later tests read parameters[index].
    if (!r || index >= r->layout_.parameters.size() ||
        r->layout_.parameters[index].type != D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS ||
        offset + uint64_t{count} > r->layout_.parameters[index].values || (count && !data))
        return Fail("SetGraphicsRoot32BitConstants: not inside a constants parameter of the bound root signature");
    const auto* words = static_cast<const uint32_t*>(data);
    Push(cmd::SetConstants{index, offset, std::vector<uint32_t>(words, words + count)});
}

void GraphicsCommandList::IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) {
    if (!Recording("IASetIndexBuffer")) return;
    // Indexed draws are not offered, so an index buffer is never read; none is what there is.
    if (view) Fail("IASetIndexBuffer: index buffers are not offered by this device");
}

void GraphicsCommandList::IASetVertexBuffers(UINT start, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views) {
    if (!Recording("IASetVertexBuffers")) return;
    // Testing start first keeps 32 - start from wrapping. From slot 30 there is room for 2 views,
    // so a count of 3 is refused. Execution relies on this when it writes into its array of 32.
    if (start >= 32 || count > 32 - start) return Fail("IASetVertexBuffers: outside the 32 slots");
    cmd::VertexBuffers c{start, {}};
    // A null array records zeroed views, which empties the slots: a draw treats a buffer address
    // of 0 as no buffer.
    for (UINT i = 0; i < count; ++i) c.views.push_back(views ? views[i] : D3D12_VERTEX_BUFFER_VIEW{});
    Push(std::move(c));
}

void GraphicsCommandList::OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* targets, BOOL singleRange,
                                             const D3D12_CPU_DESCRIPTOR_HANDLE* depth) {
    if (!Recording("OMSetRenderTargets")) return;
    if (count > D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT || (count && !targets))
        return Fail("OMSetRenderTargets: at most 8 targets, given by pointer");
    if (depth) return Fail("OMSetRenderTargets: depth-stencil views are not offered by this device");
    cmd::RenderTargets c;
    // The lock covers each lookup and the copy made from it, so a descriptor cannot change halfway
    // through on another thread that takes the same lock. It is recursive, so Fail may be called
    // while it is held.
    Hold hold(device()->lock());
    for (UINT i = 0; i < count; ++i) {
        // The descriptors are read now, as the platform reads them.
        const SIZE_T handle = singleRange ? targets[0].ptr + i * sizeof(Descriptor) : targets[i].ptr;
        Descriptor* d = device()->FindDescriptor(handle, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
        if (!d || d->kind != Descriptor::RenderTarget)
            return Fail("OMSetRenderTargets: target " + std::to_string(i) + " is not a render-target view");
        // The descriptor is stored by value, so overwriting the heap slot after this call does not
        // affect the list.
        c.targets.push_back(*d);
    }
    Push(std::move(c));
}

void GraphicsCommandList::ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const FLOAT color[4], UINT count,
                                                const D3D12_RECT* rects) {
    if (!Recording("ClearRenderTargetView")) return;
    if (!color || (count && !rects)) return Fail("ClearRenderTargetView: no colour, or a count without rectangles");
    Hold hold(device()->lock());
    Descriptor* d = device()->FindDescriptor(view.ptr, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    if (!d || d->kind != Descriptor::RenderTarget) return Fail("ClearRenderTargetView: not a render-target view");
    // The view, the colour and the rectangles are all copied into the command. With a count of
    // zero the rectangle list is empty, which execution takes to mean the whole level.
    cmd::Clear c{*d, {color[0], color[1], color[2], color[3]}, std::vector<D3D12_RECT>(rects, rects + count)};
    Push(std::move(c));
}

// --- queues ---------------------------------------------------------------------------------------

CommandQueue::CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc) : Child(device), desc_(desc) {
    device->Register(this);
}

CommandQueue::~CommandQueue() {
    Hold hold(device()->lock());
    device()->Unregister(this);
    // Work still held back goes with the queue: it never reached the GPU.
    std::deque<Item> dropped;
    // The items are moved into a local and settled there, so whatever is released along the way
    // finds the queue's own list already empty.
    dropped.swap(pending_);
    // Without this the allocators would count these lists as pending for ever and refuse every
    // Reset, and the read-back buffers would go on expecting writes. Fence signals among the
    // dropped items are never made.
    for (Item& item : dropped) Device::Retire(item);
}

// Checks all lists, then counts, then queues. Because no counter is touched before the last list
// has passed, a bad list rejects the whole submission and leaves nothing to undo.
void CommandQueue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) {
    Device* d = device();
    Hold hold(d->lock());
    if (d->removed()) return;
    if (count == 0 || !lists) {
        d->Fault("ID3D12CommandQueue::ExecuteCommandLists: no lists", false);
        return;
    }
    Item item{Item::Execute, {}, {}, {}, 0, 0, {}};
    for (UINT i = 0; i < count; ++i) {
        auto* list = lists[i] ? dynamic_cast<GraphicsCommandList*>(lists[i]) : nullptr;
        if (!list || list->device() != d) {
            d->Fault("ID3D12CommandQueue::ExecuteCommandLists: not a command list of this device", true);
            return;
        }
        // Close stores the commands even when it returns an error, so failed() has to be asked
        // separately from closed().
        if (!list->closed() || list->failed() || !list->commands()) {
            d->Fault("ID3D12CommandQueue::ExecuteCommandLists: a list that is still recording or failed to close",
                     true);
            return;
        }
        // The submission takes its own hold on the stream, which lets the caller reset and record
        // the list again while this work is still queued.
        item.lists.push_back(list->commands());
        item.allocators.push_back(list->allocator());
    }
    // Two lists that used the same allocator appear twice in item.allocators and count twice;
    // Retire lowers the count once for each entry, so the two balance.
    for (auto& a : item.allocators) ++static_cast<CommandAllocator*>(a.Get())->pending_;
    // Copies into read-back buffers are counted until they run, so a map that comes too early is
    // found out.
    auto readback = [&](const Ref<ID3D12Resource>& r) {
        auto* resource = static_cast<Resource*>(r.Get());
        // Buffers in other heaps are not counted. Three copies into one read-back buffer raise its
        // count by three and add three entries, which Retire takes back one by one.
        if (resource->heap_ != D3D12_HEAP_TYPE_READBACK) return;
        ++resource->queuedWrites_;
        item.readbackWrites.push_back(r);
    };
    for (const auto& list : item.lists)
        for (const Command& c : *list) {
            if (auto* t = std::get_if<cmd::CopyTexture>(&c)) readback(t->dst.resource);
            if (auto* b = std::get_if<cmd::CopyBuffer>(&c)) readback(b->dst);
            if (auto* w = std::get_if<cmd::CopyWhole>(&c)) readback(w->dst);
        }
    // Unless queues are lazy, stalled or already draining, the work runs inside this call, before
    // ExecuteCommandLists returns.
    d->Enqueue(this, std::move(item));
}

HRESULT CommandQueue::Signal(ID3D12Fence* fence, UINT64 value) {
    auto* f = fence ? dynamic_cast<Fence*>(fence) : nullptr;
    if (!f || f->device() != device()) return E_INVALIDARG;
    Hold hold(device()->lock());
    if (device()->removed()) return DXGI_ERROR_DEVICE_REMOVED;
    // The fence is not changed here: the signal waits its turn behind the work already on this
    // queue, whereas Fence::Signal sets the value at once.
    device()->Enqueue(this, {Item::SignalFence, {}, {}, Ref<Fence>(f), value, 0, {}});
    return S_OK;
}

HRESULT CommandQueue::Wait(ID3D12Fence* fence, UINT64 value) {
    auto* f = fence ? dynamic_cast<Fence*>(fence) : nullptr;
    if (!f || f->device() != device()) return E_INVALIDARG;
    Hold hold(device()->lock());
    if (device()->removed()) return DXGI_ERROR_DEVICE_REMOVED;
    // The call returns without waiting. The item holds back only what comes after it on this
    // queue; Drain passes over the queue while the fence's value is below this one, and other
    // queues go on.
    device()->Enqueue(this, {Item::WaitFence, {}, {}, Ref<Fence>(f), value, 0, {}});
    return S_OK;
}

HRESULT CommandQueue::GetTimestampFrequency(UINT64* frequency) {
    if (!frequency) return E_INVALIDARG;
    *frequency = 1000000000;  // nanoseconds
    return S_OK;
}

// --- fences ---------------------------------------------------------------------------------------

Fence::Fence(Device* device, uint64_t initial) : Child(device), value_(initial) { device->Register(this); }

Fence::~Fence() { device()->Unregister(this); }

uint64_t Fence::value() {
    // The fence's value, waits and released flag have their own mutex, apart from the device lock.
    // A thread blocked in SetEventOnCompletion therefore does not keep others from submitting or
    // signalling.
    std::lock_guard<std::mutex> hold(lock_);
    return value_;
}

UINT64 Fence::GetCompletedValue() {
    // A lazy GPU catches up when it is looked at.
    if (QueuesLazy()) device()->Drain(true);
    // A removed device reports every fence as complete, so nobody waits for it for ever.
    if (device()->removed()) return ~0ull;
    // Read after the forced drain above, so signals that a lazy queue still held back are already
    // counted where they could run.
    return value();
}

HRESULT Fence::SetEventOnCompletion(UINT64 value, HANDLE event) {
    if (QueuesLazy()) device()->Drain(true);
    std::unique_lock<std::mutex> hold(lock_);
    // Nothing to wait for: the event is set before the call returns. The flag is copied while the
    // mutex is held, and the mutex is let go before SetEvent so that a woken thread can use the
    // fence at once.
    if (released_ || value_ >= value) {
        const bool released = released_;
        hold.unlock();
        if (event) SetEvent(event);
        return released ? DXGI_ERROR_DEVICE_REMOVED : S_OK;
    }
    if (event) {
        // The event stays on the list until Set reaches its value or ReleaseWaiters gives up on
        // it, so the caller must keep the handle open until then.
        waits_.emplace_back(value, event);
        return S_OK;
    }
    // No event: the call itself waits.
    reached_.wait(hold, [&] { return released_ || value_ >= value; });
    return released_ ? DXGI_ERROR_DEVICE_REMOVED : S_OK;
}

HRESULT Fence::Signal(UINT64 value) {
    Hold hold(device()->lock());
    if (device()->removed()) return DXGI_ERROR_DEVICE_REMOVED;
    // The value has to be in place before Drain runs, because Drain compares it with the waits at
    // the front of the queues. Drain is not forced here, so lazy queues stay as they are until
    // someone looks.
    Set(value);
    device()->Drain();  // queues waiting for this value go on
    return S_OK;
}

// Used both for signals from the CPU and for those reached on a queue. The value is simply
// replaced, so it can also go down. Waits are fired when their value is at or below the new one:
// with waits for 3 and 5, setting 4 fires the first and keeps the second.
void Fence::Set(uint64_t value) {
    std::vector<HANDLE> due;
    {
        std::lock_guard<std::mutex> hold(lock_);
        value_ = value;
        auto reached = [&](const auto& w) { return w.first <= value; };
        for (const auto& w : waits_)
            if (reached(w)) due.push_back(w.second);
        // The same test picks the events to fire and the entries to remove, under one hold of the
        // mutex, so each wait is fired exactly once.
        waits_.erase(std::remove_if(waits_.begin(), waits_.end(), reached), waits_.end());
    }
    reached_.notify_all();
    // The events are set with the mutex released, so the threads they wake do not run straight
    // into it.
    for (HANDLE e : due) SetEvent(e);
}

// Ends every wait whatever its value. Since released_ stays set, blocked calls return
// DXGI_ERROR_DEVICE_REMOVED, and so do later calls to SetEventOnCompletion, which no longer store
// anything.
void Fence::ReleaseWaiters() {
    std::vector<HANDLE> due;
    {
        std::lock_guard<std::mutex> hold(lock_);
        released_ = true;
        for (const auto& w : waits_) due.push_back(w.second);
        waits_.clear();
    }
    reached_.notify_all();
    for (HANDLE e : due) SetEvent(e);
}

// --- execution ------------------------------------------------------------------------------------

void Device::Enqueue(CommandQueue* queue, CommandQueue::Item item) {
    Hold hold(lock_);
    // One counter serves all queues of the device, which gives Drain a single order of submission
    // to choose by.
    item.order = ++nextOrder_;
    queue->pending_.push_back(std::move(item));
    Drain();
}

// Takes back the counts that ExecuteCommandLists added, whether the work ran or was dropped. The
// lists are cleared afterwards, so retiring the same item again changes nothing.
void Device::Retire(CommandQueue::Item& item) {
    for (auto& a : item.allocators) --static_cast<CommandAllocator*>(a.Get())->pending_;
    for (auto& r : item.readbackWrites) --static_cast<Resource*>(r.Get())->queuedWrites_;
    item.allocators.clear();
    item.readbackWrites.clear();
}

// Runs queued work until every queue is empty or waiting. With lazy queues only a forced call does
// anything, as made by the fence methods that look at progress.
void Device::Drain(bool forced) {
    Hold hold(lock_);
    if (QueuesLazy() && !forced) return;
    // The lock is recursive, so running an item can lead back here on the same thread. A nested
    // drain would run items in the middle of another; the flag makes the outer loop take one more
    // pass instead.
    if (draining_) {
        drainAgain_ = true;  // the running drain looks again when it is done
        return;
    }
    draining_ = true;
    do {
        drainAgain_ = false;
        // The oldest submission whose queue is not waiting runs next, whichever queue it is on.
        while (!removed() && !QueuesStalled()) {
            // Suppose queue A's front item, order 5, waits for a fence that has not got there, and
            // queue B's front item has order 7. A is skipped and B runs; once B signals the fence,
            // the next pass finds A's item oldest and goes on with it. Within one queue the order
            // never changes, as only fronts are looked at.
            CommandQueue* next = nullptr;
            for (CommandQueue* q : queues_) {
                if (q->pending_.empty()) continue;
                const CommandQueue::Item& front = q->pending_.front();
                if (front.kind == CommandQueue::Item::WaitFence && front.fence->value() < front.value) continue;
                if (!next || front.order < next->pending_.front().order) next = q;
            }
            // Every queue is empty or waiting. A later Enqueue or Fence::Signal calls Drain again,
            // so nothing has to block here.
            if (!next) break;
            // The item leaves the queue before it runs, so anything queued meanwhile goes behind
            // the rest and the front is not run twice. If the device is removed, items still
            // queued stay there until the queue is destroyed.
            CommandQueue::Item item = std::move(next->pending_.front());
            next->pending_.pop_front();
            Run(item);
        }
    } while (drainAgain_ && !removed() && !QueuesStalled());
    draining_ = false;
}

void Device::Run(CommandQueue::Item& item) {
    switch (item.kind) {
        case CommandQueue::Item::Execute:
            for (const auto& list : item.lists) {
                // After a removal the remaining lists are skipped, but the clean-up below still
                // happens, so the states and counters stay in balance.
                if (removed()) break;
                Execute(*list);
            }
            // What was promoted implicitly goes back to COMMON when the submission is done.
            for (Resource* r : decaying_) r->state_ = D3D12_RESOURCE_STATE_COMMON, r->decays_ = false;
            // These are plain pointers that hold no reference, so they must not be kept past the
            // submission whose commands keep the resources in use.
            decaying_.clear();
            Retire(item);
            break;
        // Waits satisfied by this value are fired at once, and the next pass of Drain sees the new
        // value for queues that wait on it.
        case CommandQueue::Item::SignalFence: item.fence->Set(item.value); break;
        case CommandQueue::Item::WaitFence: break;  // reached: the queue goes on
    }
}

// The state of one list while it runs: every list starts from nothing set.
struct Execution {
    explicit Execution(Device& device) : d(device) {}
    Device& d;
    // Plain pointers are enough for what is set on the list: the commands being run hold
    // references to the same objects for as long as the stream lasts.
    DescriptorHeap* heaps[2] = {};
    RootSignature* graphicsRoot = nullptr;
    RootSignature* computeRoot = nullptr;
    PipelineState* pipeline = nullptr;
    D3D12_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    std::vector<D3D12_VIEWPORT> viewports;
    std::vector<D3D12_RECT> scissors;
    std::vector<Descriptor> targets;
    // Both maps are keyed by the index of the root parameter, not by shader register; Bind makes
    // the step from one to the other through the root signature's layout.
    std::map<UINT, uint64_t> tables;
    std::map<UINT, std::vector<uint32_t>> constants;
    D3D12_VERTEX_BUFFER_VIEW vertexBuffers[32] = {};
    // Cleared by the first failure, after which Device::Execute leaves the rest of the list out.
    bool ok = true;

    void Fail(const std::string& message) {
        d.Fault(message, true);
        ok = false;
    }

    // Whether the resource may be used in `needed` now; promotes it from COMMON where the
    // platform does so implicitly.
    bool Use(Resource* r, uint32_t needed, const std::string& what) {
        const bool write = needed & kWriteStates;
        const uint32_t s = r->state_;
        // A write needs its state exactly; a read is content if its bits are among those set. A
        // texture in both shader-resource states (0x40 | 0x80) can thus be read by the pixel
        // stage, which needs only 0x80.
        if (write ? s == needed : (s & needed) == needed) return true;
        const bool simultaneous = r->desc_.Flags & D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS;
        const uint32_t texturePromotable = D3D12_RESOURCE_STATE_COPY_DEST | D3D12_RESOURCE_STATE_COPY_SOURCE |
                                           D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
                                           D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
        // Three conditions: a default heap; a state this resource can take implicitly; and a start
        // from COMMON, or further reads on top of an earlier promotion. Buffers and
        // simultaneous-access textures can take any state, other textures only copy and
        // shader-read states. An ordinary texture in COMMON therefore still needs a barrier before
        // it can be a render target.
        const bool promotable = r->heap_ == D3D12_HEAP_TYPE_DEFAULT &&
                                (r->buffer() || simultaneous || (needed & ~texturePromotable) == 0) &&
                                (s == D3D12_RESOURCE_STATE_COMMON || (r->decays_ && !write && !(s & kWriteStates)));
        if (promotable) {
            // Reads add up: a buffer promoted for COPY_SOURCE (0x800) and then read as a vertex
            // buffer (0x1) ends in 0x801.
            r->state_ = write ? needed : (s | needed);
            // An ordinary texture promoted to a write state is left out: it keeps COPY_DEST after
            // the submission, and the next use needs a barrier from there. The decays_ flag keeps
            // a resource from being listed twice.
            if ((r->buffer() || simultaneous || !write) && !r->decays_) {
                r->decays_ = true;
                d.decaying_.push_back(r);
            }
            return true;
        }
        Fail(what + ": the resource is in state " + StateName(s) + ", the use needs " + StateName(needed));
        return false;
    }

    // Descriptors carry a resource id instead of a reference, so the resource may be gone by now.
    // Looking the id up finds that out; the list fails and the caller gets null.
    Resource* Find(uint64_t id, const std::string& what) {
        Resource* r = d.FindResource(id);
        if (!r) Fail(what + ": a descriptor names a resource that has been released");
        return r;
    }

    void operator()(const cmd::Barrier& b) {
        if (b.type == D3D12_RESOURCE_BARRIER_TYPE_UAV) return;  // work runs in order: nothing to wait for
        auto* r = static_cast<Resource*>(b.resource.Get());
        if (r->heap_ != D3D12_HEAP_TYPE_DEFAULT)
            return Fail("ResourceBarrier: resources in upload and read-back heaps keep their state");
        // One state is kept for the whole resource, so naming a single subresource is accepted
        // only where it is the only one.
        if (b.subresource != D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES && r->subresources() != 1)
            return Fail("ResourceBarrier: per-subresource states are not offered by this device");
        // This is the comparison that recording could not make, because the state depends on
        // everything executed before.
        if (b.before != r->state_)
            return Fail("ResourceBarrier: the before state " + StateName(b.before) +
                        " does not match the resource's state " + StateName(r->state_));
        r->state_ = b.after;
        // A promoted buffer stays listed even after an explicit transition, so it still returns to
        // COMMON at the end of the submission. A texture is taken off the list and keeps the state
        // it was given.
        if (r->decays_ && !r->buffer()) {
            // An explicit transition ends the implicit promotion.
            r->decays_ = false;
            d.decaying_.erase(std::remove(d.decaying_.begin(), d.decaying_.end(), r), d.decaying_.end());
        }
    }
    void operator()(const cmd::SetHeaps& c) {
        heaps[0] = static_cast<DescriptorHeap*>(c.heaps[0].Get());
        heaps[1] = static_cast<DescriptorHeap*>(c.heaps[1].Get());
    }
    void operator()(const cmd::SetRoot& c) {
        // A new root signature forgets the arguments given for the old one.
        (c.compute ? computeRoot : graphicsRoot) = static_cast<RootSignature*>(c.root.Get());
        // This also happens when the same signature is set again, so tables and constants must be
        // recorded after the signature. Compute signatures leave the graphics arguments alone.
        if (!c.compute) tables.clear(), constants.clear();
    }
    void operator()(const cmd::SetTable& c) {
        // Compute tables are dropped, since no dispatch can ever run to read them.
        if (!c.compute) tables[c.index] = c.handle;
    }
    void operator()(const cmd::SetConstants& c) {
        auto& v = constants[c.index];
        // Grows only as far as needed, and new words are zero. Writing two values at offset 4 into
        // an empty parameter makes six words, of which the first four are 0.
        if (v.size() < c.offset + c.values.size()) v.resize(c.offset + c.values.size());
        std::copy(c.values.begin(), c.values.end(), v.begin() + c.offset);
    }
    void operator()(const cmd::SetPipeline& c) { pipeline = static_cast<PipelineState*>(c.pipeline.Get()); }
    void operator()(const cmd::Topology& c) { topology = c.topology; }
    void operator()(const cmd::Viewports& c) { viewports = c.viewports; }
    void operator()(const cmd::Scissors& c) { scissors = c.rects; }
    void operator()(const cmd::RenderTargets& c) { targets = c.targets; }
    void operator()(const cmd::VertexBuffers& c) {
        // The recording call has already made sure that start plus the count stays within the 32
        // slots.
        for (size_t i = 0; i < c.views.size(); ++i) vertexBuffers[c.start + i] = c.views[i];
    }
    void operator()(const cmd::Dispatch&) { Fail("Dispatch: no compute pipeline state can be set on this device"); }

    void operator()(const cmd::Clear& c) {
        Resource* r = Find(c.target.resource, "ClearRenderTargetView");
        if (!r || !Use(r, D3D12_RESOURCE_STATE_RENDER_TARGET, "ClearRenderTargetView")) return;
        gpu::Storage& s = r->mips_[c.target.firstMip];
        const gpu::FormatInfo& f = *gpu::FindFormat(c.target.format);
        // An empty list clears the whole level; otherwise only the rectangles below are filled,
        // with their edges passed on as recorded.
        if (c.rects.empty())
            gpu::FillTexels(s, f, c.color, 0, 0, static_cast<int32_t>(s.width), static_cast<int32_t>(s.height));
        for (const D3D12_RECT& rect : c.rects)
            gpu::FillTexels(s, f, c.color, rect.left, rect.top, rect.right, rect.bottom);
    }

    void operator()(const cmd::CopyBuffer& c) {
        auto *dst = static_cast<Resource*>(c.dst.Get()), *src = static_cast<Resource*>(c.src.Get());
        // Both states are settled before any byte moves, and the source comes first: if it fails,
        // the destination is neither checked nor promoted.
        if (!Use(src, D3D12_RESOURCE_STATE_COPY_SOURCE, "CopyBufferRegion (source)") ||
            !Use(dst, D3D12_RESOURCE_STATE_COPY_DEST, "CopyBufferRegion (destination)"))
            return;
        std::memmove(dst->bytes_ + c.dstOffset, src->bytes_ + c.srcOffset, c.bytes);
    }

    void operator()(const cmd::CopyWhole& c) {
        auto *dst = static_cast<Resource*>(c.dst.Get()), *src = static_cast<Resource*>(c.src.Get());
        if (!Use(src, D3D12_RESOURCE_STATE_COPY_SOURCE, "CopyResource (source)") ||
            !Use(dst, D3D12_RESOURCE_STATE_COPY_DEST, "CopyResource (destination)"))
            return;
        if (dst->buffer()) {
            std::memcpy(dst->bytes_, src->bytes_, dst->desc_.Width);
        } else {
            // The indices match on both sides because CopyResource accepted only textures with
            // equal mip counts and sizes.
            for (size_t m = 0; m < dst->mips_.size(); ++m) dst->mips_[m].bytes = src->mips_[m].bytes;
        }
    }

    void operator()(const cmd::CopyTexture& c) {
        auto *dst = static_cast<Resource*>(c.dst.resource.Get()), *src = static_cast<Resource*>(c.src.resource.Get());
        if (!Use(src, D3D12_RESOURCE_STATE_COPY_SOURCE, "CopyTextureRegion (source)") ||
            !Use(dst, D3D12_RESOURCE_STATE_COPY_DEST, "CopyTextureRegion (destination)"))
            return;
        // Each side as rows of bytes: a texture level, or a footprint placed in a buffer.
        auto side = [](const CopyLocation& l, Resource* r, uint8_t** at, size_t* pitch) {
            // A footprint starts at its offset in the buffer and uses its own pitch; a texture
            // level starts at its first byte. After this both sides look alike, so one copy
            // routine serves uploads, read-backs and copies between textures.
            if (l.type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT) {
                *pitch = l.footprint.Footprint.RowPitch;
                *at = r->bytes_ + l.footprint.Offset;
            } else {
                gpu::Storage& s = r->mips_[l.subresource];
                *pitch = s.rowPitch;
                *at = s.bytes.data();
            }
        };
        uint8_t *to = nullptr, *from = nullptr;
        size_t toPitch = 0, fromPitch = 0;
        side(c.dst, dst, &to, &toPitch);
        side(c.src, src, &from, &fromPitch);
        // The source's format speaks for both sides, as recording let through only formats of the
        // same family and byte size.
        const gpu::FormatInfo* f = c.src.type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT
                                       ? gpu::FindFormat(c.src.footprint.Footprint.Format)
                                       : src->format_;
        gpu::CopyTexels(to, toPitch, c.x, c.y, from, fromPitch, c.box.left, c.box.top, c.box.right, c.box.bottom, *f);
    }

    // The programs' view of the root arguments for one stage.
    bool Bind(gpu::ProgramKind stage, const gpu::Program& program, gpu::ShaderBindings& b,
              std::deque<gpu::TextureBinding>& textures) {
        // Walks the root parameters this stage can see and fills in only the registers the program
        // really reads. A table that is unset or out of date is therefore harmless as long as no
        // register in it is used. A false result means that the list has already failed.
        const RootSignature& root = *graphicsRoot;
        const char* name = stage == gpu::ProgramKind::Vertex ? "vertex" : "pixel";
        const uint32_t srvState = stage == gpu::ProgramKind::Pixel ? D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE
                                                                   : D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
        auto readsTexture = [&](uint32_t reg) {
            return std::any_of(program.resources.begin(), program.resources.end(),
                               [&](const gpu::ResourceDeclaration& r) { return r.slot == reg; });
        };
        // The range test must come first, as it guards the index into constantBufferRegisters.
        auto readsConstants = [&](uint32_t reg) {
            return reg < gpu::ShaderBindings::kConstantSlots && program.constantBufferRegisters[reg] != 0;
        };
        for (UINT i = 0; i < root.layout_.parameters.size(); ++i) {
            const RootParameter& p = root.layout_.parameters[i];
            if (!root.Reaches(p, stage)) continue;
            const std::string where = std::string("DrawInstanced: root parameter ") + std::to_string(i);
            if (p.type == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS) {
                if (p.space != 0 || !readsConstants(p.reg)) continue;
                // Looking the entry up creates it when missing, so constants that were never set
                // read as zero, where an unset table is an error.
                auto& v = constants[i];
                // The storage is rounded up to whole registers of four words: 5 values take (5 +
                // 3) / 4 * 4 = 8 words, while the size reported below stays at 20 bytes. When the
                // second stage binds the same parameter the size is already right, so the pointer
                // given to the first stage stays valid.
                v.resize((p.values + 3) / 4 * 4);
                b.constants[p.reg] = reinterpret_cast<const uint8_t*>(v.data());
                b.constantBytes[p.reg] = p.values * 4;
                continue;
            }
            if (p.type != D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) continue;
            for (const RootRange& r : p.ranges) {
                // The space test in the loop condition skips the whole range when it lies in
                // another register space.
                for (uint32_t k = 0; k < r.count && r.space == 0; ++k) {
                    const uint32_t reg = r.base + k;
                    const bool used = (r.type == D3D12_DESCRIPTOR_RANGE_TYPE_CBV && readsConstants(reg)) ||
                                      (r.type == D3D12_DESCRIPTOR_RANGE_TYPE_SRV && readsTexture(reg));
                    if (!used) continue;
                    auto it = tables.find(i);
                    if (it == tables.end()) {
                        Fail(where + " (a table the " + name + " program reads) was never set");
                        return false;
                    }
                    // The handle is looked for in the heaps set at this moment, which need not be
                    // those that were set when the table was recorded.
                    DescriptorHeap* heap = nullptr;
                    int64_t slot = -1;
                    for (DescriptorHeap* h : heaps)
                        if (h && (slot = h->SlotOf(it->second)) >= 0) {
                            heap = h;
                            break;
                        }
                    if (!heap) {
                        Fail(where + ": its table is not in a descriptor heap set on the list");
                        return false;
                    }
                    // A table starting at slot 10, with a range at offset 2, has its second
                    // descriptor (k = 1) in slot 13. The sum is made in 64 bits so that large
                    // offsets cannot wrap back into the heap.
                    const uint64_t index = uint64_t(slot) + r.offset + k;
                    if (index >= heap->slots_.size()) {
                        Fail(where + ": its table runs past the end of the descriptor heap");
                        return false;
                    }
                    const Descriptor& desc = heap->slots_[index];
                    if (r.type == D3D12_DESCRIPTOR_RANGE_TYPE_CBV) {
                        uint64_t offset = 0;
                        Resource* buffer =
                            desc.kind == Descriptor::ConstantBuffer ? d.FindAddress(desc.address, &offset) : nullptr;
                        // The address must lead to the very buffer the view was made for. A
                        // different buffer that now occupies the same address has another id and
                        // is refused.
                        if (!buffer || buffer->id_ != desc.resource) {
                            Fail(where + ": b" + std::to_string(reg) +
                                 " is not a constant-buffer view of a live buffer");
                            return false;
                        }
                        if (!Use(buffer, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER, "DrawInstanced (constants)"))
                            return false;
                        b.constants[reg] = buffer->bytes_ + offset;
                        b.constantBytes[reg] = desc.size;
                    } else {
                        if (desc.kind != Descriptor::ShaderResource || desc.bufferView) {
                            Fail(where + ": t" + std::to_string(reg) + " is not a texture view");
                            return false;
                        }
                        Resource* t = Find(desc.resource, "DrawInstanced");
                        if (!t || !Use(t, srvState, "DrawInstanced (texture t" + std::to_string(reg) + ")"))
                            return false;
                        textures.push_back(
                            gpu::BindLevels(t->mips_, *gpu::FindFormat(desc.format), desc.firstMip, desc.mipCount));
                        // A slot beyond the table is not stored; the check in the draw reports it
                        // as not bound.
                        if (reg < gpu::ShaderBindings::kTextureSlots) b.textures[reg] = &textures.back();
                    }
                }
            }
        }
        for (size_t j = 0; j < root.layout_.samplers.size(); ++j) {
            const D3D12_STATIC_SAMPLER_DESC& s = root.layout_.samplers[j];
            // Reaches takes a root parameter, so a temporary one carrying only the sampler's
            // visibility lets the same rule serve static samplers.
            RootParameter visibility{};
            visibility.visibility = s.ShaderVisibility;
            if (s.RegisterSpace == 0 && s.ShaderRegister < gpu::ShaderBindings::kSamplerSlots &&
                root.Reaches(visibility, stage))
                b.samplers[s.ShaderRegister] = &root.samplers_[j];
        }
        return true;
    }

    void operator()(const cmd::Draw& c) {
        if (!pipeline || pipeline->compute) return Fail("DrawInstanced: no graphics pipeline state is set");
        if (!graphicsRoot) return Fail("DrawInstanced: no graphics root signature is set");
        auto* made = static_cast<RootSignature*>(pipeline->root.Get());
        // Another object with the same serialised bytes counts as the same signature, so an
        // application may create it twice.
        if (made != graphicsRoot && made->bytes_ != graphicsRoot->bytes_)
            return Fail("DrawInstanced: the pipeline state was made with another root signature than the one set");
        if (topology != D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST && topology != D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP)
            return Fail("DrawInstanced: the primitive topology is not set, or is not of the pipeline's triangle type");
        if (viewports.empty()) return Fail("DrawInstanced: no viewport is set");
        // An empty draw is valid and does nothing, but it still has to pass the state checks
        // above.
        if (c.vertexCount == 0 || c.instanceCount == 0) return;

        gpu::Pipeline p;
        p.vertex = pipeline->vertex.get();
        p.pixel = pipeline->pixel.get();
        // The bindings point at elements of this container. A deque keeps them in place when more
        // are added at the end, where a vector could move them and leave the vertex stage's
        // pointers dangling. It has to outlive the call to gpu::Draw.
        std::deque<gpu::TextureBinding> textures;
        if (!Bind(gpu::ProgramKind::Vertex, *p.vertex, p.vertexBindings, textures) ||
            !Bind(gpu::ProgramKind::Pixel, *p.pixel, p.pixelBindings, textures))
            return;
        // Bind fills in what the root signature offers; this checks the other way round, that
        // every register a program declares was filled. It runs after both stages are bound and
        // before the rasteriser could meet a null binding.
        for (const auto& [program, bindings] :
             {std::pair{p.vertex, &p.vertexBindings}, std::pair{p.pixel, &p.pixelBindings}}) {
            for (const gpu::ResourceDeclaration& r : program->resources)
                if (r.slot >= gpu::ShaderBindings::kTextureSlots || !bindings->textures[r.slot])
                    return Fail("DrawInstanced: texture t" + std::to_string(r.slot) + " is not bound");
            for (uint32_t s : program->samplerSlots)
                if (s >= gpu::ShaderBindings::kSamplerSlots || !bindings->samplers[s])
                    return Fail("DrawInstanced: sampler s" + std::to_string(s) + " is not bound");
            for (int reg = 0; reg < gpu::ShaderBindings::kConstantSlots; ++reg)
                if (program->constantBufferRegisters[reg] && !bindings->constants[reg])
                    return Fail("DrawInstanced: constant buffer b" + std::to_string(reg) + " is not bound");
        }

        for (size_t i = 0; i < targets.size(); ++i) {
            const Descriptor& t = targets[i];
            Resource* r = Find(t.resource, "DrawInstanced");
            if (!r || !Use(r, D3D12_RESOURCE_STATE_RENDER_TARGET, "DrawInstanced (render target)")) return;
            // Setting more targets than the pipeline was made for is an error, as is a different
            // format in any position; setting fewer passes.
            if (i >= pipeline->targetCount || pipeline->targetFormats[i] != t.format)
                return Fail(
                    "DrawInstanced: render target " + std::to_string(i) + " has format " + std::to_string(t.format) +
                    ", the pipeline state was made for format " +
                    std::to_string(i < pipeline->targetCount ? static_cast<uint32_t>(pipeline->targetFormats[i]) : 0u));
            gpu::Storage& s = r->mips_[t.firstMip];
            p.targets[i] = {s.bytes.data(), s.width, s.height, s.rowPitch, gpu::FindFormat(t.format)};
        }
        const D3D12_BLEND_DESC& bd = pipeline->blend;
        for (int i = 0; i < 8; ++i) {
            // Without independent blending the settings of target 0 apply to all eight.
            p.blend[i] = gpu::BlendTarget::From(bd.RenderTarget[bd.IndependentBlendEnable ? i : 0]);
        }
        for (const PipelineState::Element& e : pipeline->elements) {
            const D3D12_VERTEX_BUFFER_VIEW& view = vertexBuffers[e.slot];
            gpu::VertexInput in;
            in.reg = e.reg, in.format = e.format, in.perInstance = e.perInstance, in.stepRate = e.stepRate;
            in.stride = view.StrideInBytes;
            uint64_t offset = 0;
            // An address of 0 means that the slot is empty. The input is then passed on without
            // data, and so is one whose address belongs to no buffer.
            Resource* b = view.BufferLocation ? d.FindAddress(view.BufferLocation, &offset) : nullptr;
            if (b) {
                if (!Use(b, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER, "DrawInstanced (vertex buffer)")) return;
                // The view is cut off at the end of its buffer. For a buffer of 1000 bytes, a view
                // at 900 with a size of 256 has 100 bytes, and an element at offset 12 gets 88 of
                // them. An element that starts at or past the end gets no data.
                const uint64_t available = std::min<uint64_t>(view.SizeInBytes, b->desc_.Width - offset);
                if (e.offset < available) {
                    in.data = b->bytes_ + offset + e.offset;
                    in.bytes = available - e.offset;
                }
            }
            // Added even without data, so that each element of the input layout has its entry.
            p.vertexInputs.push_back(in);
        }
        // Only the first viewport and the first scissor rectangle are used, however many were set.
        const D3D12_VIEWPORT& v = viewports[0];
        p.viewport = {v.TopLeftX, v.TopLeftY, v.Width, v.Height, v.MinDepth, v.MaxDepth};
        // The scissor test is always on; with no rectangle set nothing passes it.
        if (scissors.empty()) return;
        p.scissorEnable = true;
        p.scissor[0] = scissors[0].left, p.scissor[1] = scissors[0].top;
        p.scissor[2] = scissors[0].right, p.scissor[3] = scissors[0].bottom;
        p.cullMode = pipeline->raster.CullMode;
        p.frontCounterClockwise = pipeline->raster.FrontCounterClockwise != FALSE;
        gpu::Draw(p, static_cast<uint32_t>(topology), c.vertexCount, c.firstVertex, c.instanceCount, c.firstInstance);
    }
};

// Each list gets a new Execution, so bindings never carry over from one list to the next; resource
// states do, because they are kept in the resources. The visitor is passed as one object for all
// commands, which is how a setting reaches a later draw. The first failure ends the list, but what
// ran before it stays done.
void Device::Execute(const CommandStream& commands) {
    Execution e(*this);
    for (const Command& c : commands) {
        std::visit(e, c);
        if (!e.ok || removed()) return;
    }
}

}  // namespace compat::d3d12
