// Direct3D 12 for Linux: a software device with the platform's names, types and signatures for
// what the renderer, the engine stand-in and the tests call. Methods are declared in the order
// the platform gives them; calls outside the set answer E_NOTIMPL or E_INVALIDARG, none
// pretends to succeed.
#pragma once

#include "d3dcommon/d3dcommon_api.h"
#include "dxgi/dxgi_api.h"

// Gives a renderer its whole vocabulary for talking to the device: plain structs and enums that
// describe work, and abstract COM-style interfaces that accept them. D3D12CreateDevice is the way
// in, and the ID3D12Device it yields makes the queues, allocators, lists, heaps, resources, views
// and fences. Work is recorded into an ID3D12GraphicsCommandList, closed, handed to
// ExecuteCommandLists on a queue, and its completion is seen through an ID3D12Fence. Root
// signatures go through two steps, serialised to a blob by a free function and then passed to
// CreateRootSignature. The header holds no state, only declarations, constants and small constexpr
// flag operators.
typedef uint16_t UINT16;
// A plain 64-bit integer rather than a pointer, so adding to it moves by bytes and the compiler
// will neither scale the offset nor allow a dereference.
typedef UINT64 D3D12_GPU_VIRTUAL_ADDRESS;
typedef RECT D3D12_RECT;

// The identity swizzle. Each component takes three bits (0, 1, 2, 3 at shifts 0, 3, 6 and 9) and
// bit 12 is set so that a zeroed mapping can be told from a real one: 0 + 8 + 128 + 1536 + 4096 =
// 0x1688.
#define D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING 0x1688u
// Places a range directly after the previous one in its table. With three SRVs at offset 0, a
// following range that uses this value starts at descriptor 3.
#define D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND 0xffffffffu
// Goes into the Subresource field of a transition to cover every mip, slice and plane at once. It
// is a marker, so code that indexes by Subresource must test for it first.
#define D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES 0xffffffffu
// Row pitch of texture data held in a buffer is rounded up to this. A row of 100 four-byte texels
// has 400 bytes of data but occupies 512.
#define D3D12_TEXTURE_DATA_PITCH_ALIGNMENT 256u
// Start offset of each subresource inside a buffer is rounded up to this. If one ends at byte
// 25488, the next begins at 25600.
#define D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT 512u
// Constant buffer views start on this boundary and their size is rounded up to it, so 80 bytes of
// constants still use a 256-byte slot.
#define D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT 256u
#define D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT 65536u
// The arrays RenderTarget in the blend description and RTVFormats in the graphics pipeline
// description spell out their own 8, so changing this value alone would leave them behind.
#define D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT 8
#define D3D12_FLOAT32_MAX 3.402823466e+38f
#define D3D12_DEFAULT_SAMPLE_MASK 0xffffffffu
// Used as AlignedByteOffset, it packs an element after the one before it in the same slot. After a
// three-float position at offset 0, the next element lands at 12.
#define D3D12_APPEND_ALIGNED_ELEMENT 0xffffffffu
#define D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION 16384u

// --- queues, lists, fences -----------------------------------------------------------------------

enum D3D12_COMMAND_LIST_TYPE {
    D3D12_COMMAND_LIST_TYPE_DIRECT = 0,
    // On the platform a bundle is replayed from within a direct list and is not submitted itself,
    // which makes this a list type but not a valid queue type.
    D3D12_COMMAND_LIST_TYPE_BUNDLE = 1,
    D3D12_COMMAND_LIST_TYPE_COMPUTE = 2,
    D3D12_COMMAND_LIST_TYPE_COPY = 3,
};

enum D3D12_COMMAND_QUEUE_FLAGS {
    D3D12_COMMAND_QUEUE_FLAG_NONE = 0,
    D3D12_COMMAND_QUEUE_FLAG_DISABLE_GPU_TIMEOUT = 0x1,
};

enum D3D12_COMMAND_QUEUE_PRIORITY {
    D3D12_COMMAND_QUEUE_PRIORITY_NORMAL = 0,
    D3D12_COMMAND_QUEUE_PRIORITY_HIGH = 100,
    D3D12_COMMAND_QUEUE_PRIORITY_GLOBAL_REALTIME = 10000,
};

// Type must agree with the lists the queue will execute. Priority is a plain INT, so the priority
// enumerators convert to it without a cast.
typedef struct D3D12_COMMAND_QUEUE_DESC {
    D3D12_COMMAND_LIST_TYPE Type;
    INT Priority;
    D3D12_COMMAND_QUEUE_FLAGS Flags;
    UINT NodeMask;
} D3D12_COMMAND_QUEUE_DESC;

enum D3D12_FENCE_FLAGS {
    D3D12_FENCE_FLAG_NONE = 0,
    D3D12_FENCE_FLAG_SHARED = 0x1,
    D3D12_FENCE_FLAG_SHARED_CROSS_ADAPTER = 0x2,
    D3D12_FENCE_FLAG_NON_MONITORED = 0x4,
};

// --- heaps and resources -------------------------------------------------------------------------

enum D3D12_HEAP_TYPE {
    // Numbering starts at 1, so a zero-filled D3D12_HEAP_PROPERTIES does not name a valid heap
    // type and Type has to be set explicitly.
    D3D12_HEAP_TYPE_DEFAULT = 1,
    // Memory the CPU writes and the GPU reads. By the platform's rules such resources are created
    // in GENERIC_READ and stay there.
    D3D12_HEAP_TYPE_UPLOAD = 2,
    // Memory the GPU copies into and the CPU reads. By the platform's rules such resources are
    // created in COPY_DEST and stay there.
    D3D12_HEAP_TYPE_READBACK = 3,
    D3D12_HEAP_TYPE_CUSTOM = 4,
};

enum D3D12_CPU_PAGE_PROPERTY {
    D3D12_CPU_PAGE_PROPERTY_UNKNOWN = 0,
    D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE = 1,
    D3D12_CPU_PAGE_PROPERTY_WRITE_COMBINE = 2,
    D3D12_CPU_PAGE_PROPERTY_WRITE_BACK = 3,
};

enum D3D12_MEMORY_POOL {
    D3D12_MEMORY_POOL_UNKNOWN = 0,
    D3D12_MEMORY_POOL_L0 = 1,
    D3D12_MEMORY_POOL_L1 = 2,
};

// The page property and pool carry information only for a CUSTOM heap. For the other three types
// the platform expects both to be UNKNOWN, because the type already decides them.
typedef struct D3D12_HEAP_PROPERTIES {
    D3D12_HEAP_TYPE Type;
    D3D12_CPU_PAGE_PROPERTY CPUPageProperty;
    D3D12_MEMORY_POOL MemoryPoolPreference;
    UINT CreationNodeMask;
    UINT VisibleNodeMask;
} D3D12_HEAP_PROPERTIES;

enum D3D12_HEAP_FLAGS {
    D3D12_HEAP_FLAG_NONE = 0,
    D3D12_HEAP_FLAG_SHARED = 0x1,
    D3D12_HEAP_FLAG_DENY_BUFFERS = 0x4,
    D3D12_HEAP_FLAG_ALLOW_DISPLAY = 0x8,
    D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER = 0x20,
    D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES = 0x40,
    D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES = 0x80,
    // Has the same value as NONE, so it cannot be tested for with a bitwise AND; allowing
    // everything means that no DENY bit is set.
    D3D12_HEAP_FLAG_ALLOW_ALL_BUFFERS_AND_TEXTURES = 0,
};

enum D3D12_RESOURCE_DIMENSION {
    D3D12_RESOURCE_DIMENSION_UNKNOWN = 0,
    D3D12_RESOURCE_DIMENSION_BUFFER = 1,
    D3D12_RESOURCE_DIMENSION_TEXTURE1D = 2,
    D3D12_RESOURCE_DIMENSION_TEXTURE2D = 3,
    D3D12_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

enum D3D12_TEXTURE_LAYOUT {
    D3D12_TEXTURE_LAYOUT_UNKNOWN = 0,
    D3D12_TEXTURE_LAYOUT_ROW_MAJOR = 1,
    D3D12_TEXTURE_LAYOUT_64KB_UNDEFINED_SWIZZLE = 2,
    D3D12_TEXTURE_LAYOUT_64KB_STANDARD_SWIZZLE = 3,
};

enum D3D12_RESOURCE_FLAGS {
    D3D12_RESOURCE_FLAG_NONE = 0,
    D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET = 0x1,
    D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL = 0x2,
    D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS = 0x4,
    D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE = 0x8,
    D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER = 0x10,
    D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS = 0x20,
};
// In C++ a bitwise OR of two unscoped enumerators gives an int, which does not convert back to the
// enum. This overload returns the enum type, so combined flags can be stored in a description
// without a cast. The operands are cast to int first, as otherwise the expression would call this
// same operator again without end.
constexpr D3D12_RESOURCE_FLAGS operator|(D3D12_RESOURCE_FLAGS a, D3D12_RESOURCE_FLAGS b) {
    return static_cast<D3D12_RESOURCE_FLAGS>(static_cast<int>(a) | static_cast<int>(b));
}
// Builds on the operator above, then returns the assigned left operand by reference, so the result
// can be chained as with the built-in form.
constexpr D3D12_RESOURCE_FLAGS& operator|=(D3D12_RESOURCE_FLAGS& a, D3D12_RESOURCE_FLAGS b) { return a = a | b; }
// Same pattern as for resource flags; being constexpr, it also works in constant initialisers.
constexpr D3D12_HEAP_FLAGS operator|(D3D12_HEAP_FLAGS a, D3D12_HEAP_FLAGS b) {
    return static_cast<D3D12_HEAP_FLAGS>(static_cast<int>(a) | static_cast<int>(b));
}

// Describes buffers as well as textures. For a buffer the platform wants Width as the size in
// bytes, Height, DepthOrArraySize and MipLevels of 1, an UNKNOWN format, a sample count of 1 and
// the ROW_MAJOR layout.
typedef struct D3D12_RESOURCE_DESC {
    D3D12_RESOURCE_DIMENSION Dimension;
    UINT64 Alignment;
    UINT64 Width;
    UINT Height;
    // One field with two meanings: the depth for a TEXTURE3D, the number of array slices for 1D
    // and 2D textures. Dimension has to be checked before it is used.
    UINT16 DepthOrArraySize;
    // Zero asks the platform for the full chain down to 1x1. A 1920x1080 texture then has 11
    // levels, since 1920 can be halved ten times before it reaches 1.
    UINT16 MipLevels;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D12_TEXTURE_LAYOUT Layout;
    D3D12_RESOURCE_FLAGS Flags;
} D3D12_RESOURCE_DESC;

enum D3D12_RESOURCE_STATES {
    // Shares the value 0 with PRESENT further down, so a switch that lists both as cases does not
    // compile. Being zero, it is also not detectable with a mask test.
    D3D12_RESOURCE_STATE_COMMON = 0,
    D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER = 0x1,
    D3D12_RESOURCE_STATE_INDEX_BUFFER = 0x2,
    D3D12_RESOURCE_STATE_RENDER_TARGET = 0x4,
    D3D12_RESOURCE_STATE_UNORDERED_ACCESS = 0x8,
    D3D12_RESOURCE_STATE_DEPTH_WRITE = 0x10,
    D3D12_RESOURCE_STATE_DEPTH_READ = 0x20,
    D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE = 0x40,
    D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE = 0x80,
    D3D12_RESOURCE_STATE_STREAM_OUT = 0x100,
    D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT = 0x200,
    D3D12_RESOURCE_STATE_COPY_DEST = 0x400,
    D3D12_RESOURCE_STATE_COPY_SOURCE = 0x800,
    D3D12_RESOURCE_STATE_RESOLVE_DEST = 0x1000,
    D3D12_RESOURCE_STATE_RESOLVE_SOURCE = 0x2000,
    // The union of the read states 0x1, 0x2, 0x40, 0x80, 0x200 and 0x800, which add up to 0xac3.
    // DEPTH_READ (0x20) is not part of it.
    D3D12_RESOURCE_STATE_GENERIC_READ = 0xac3,
    D3D12_RESOURCE_STATE_PRESENT = 0,
    // The same bit as INDIRECT_ARGUMENT; the two cannot be told apart once stored.
    D3D12_RESOURCE_STATE_PREDICATION = 0x200,
};
// Meant for joining read states, for example PIXEL_SHADER_RESOURCE | NON_PIXEL_SHADER_RESOURCE =
// 0xc0. It does not check the result: under the platform's rules a write state such as
// RENDER_TARGET must stand alone, and that remains the caller's duty.
constexpr D3D12_RESOURCE_STATES operator|(D3D12_RESOURCE_STATES a, D3D12_RESOURCE_STATES b) {
    return static_cast<D3D12_RESOURCE_STATES>(static_cast<int>(a) | static_cast<int>(b));
}

typedef struct D3D12_DEPTH_STENCIL_VALUE {
    FLOAT Depth;
    UINT8 Stencil;
} D3D12_DEPTH_STENCIL_VALUE;

typedef struct D3D12_CLEAR_VALUE {
    DXGI_FORMAT Format;
    // Format tells which member is live: a depth format means DepthStencil, a colour format means
    // Color. The storage overlaps, so writing Depth also overwrites Color[0].
    union {
        FLOAT Color[4];
        D3D12_DEPTH_STENCIL_VALUE DepthStencil;
    };
} D3D12_CLEAR_VALUE;

// A half-open byte range: End is one past the last byte. Begin equal to End means an empty range,
// which differs from passing a null range pointer to Map or Unmap.
typedef struct D3D12_RANGE {
    SIZE_T Begin;
    SIZE_T End;
} D3D12_RANGE;

typedef struct D3D12_RESOURCE_ALLOCATION_INFO {
    UINT64 SizeInBytes;
    UINT64 Alignment;
} D3D12_RESOURCE_ALLOCATION_INFO;

// Layout of one subresource laid out in a buffer. Width, Height and Depth count texels, while
// RowPitch counts bytes and includes the padding up to the pitch alignment, so rows must be
// stepped by RowPitch and not by Width times texel size.
typedef struct D3D12_SUBRESOURCE_FOOTPRINT {
    DXGI_FORMAT Format;
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT RowPitch;
} D3D12_SUBRESOURCE_FOOTPRINT;

typedef struct D3D12_PLACED_SUBRESOURCE_FOOTPRINT {
    // Counted in bytes from the start of the buffer, not from another footprint.
    UINT64 Offset;
    D3D12_SUBRESOURCE_FOOTPRINT Footprint;
} D3D12_PLACED_SUBRESOURCE_FOOTPRINT;

// Declared ahead because copy locations and barriers store pointers to it before the interface
// itself is defined. The pointers in those structs are bare and carry no reference count.
struct ID3D12Resource;

enum D3D12_TEXTURE_COPY_TYPE {
    D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX = 0,
    D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT = 1,
};

typedef struct D3D12_TEXTURE_COPY_LOCATION {
    ID3D12Resource* pResource;
    D3D12_TEXTURE_COPY_TYPE Type;
    // Type selects the member: SUBRESOURCE_INDEX reads SubresourceIndex, PLACED_FOOTPRINT reads
    // PlacedFootprint. Both start at the same address, so a wrong Type would take the low half of
    // Offset for an index.
    union {
        D3D12_PLACED_SUBRESOURCE_FOOTPRINT PlacedFootprint;
        // Counts mips first, then array slices. With 5 mips per slice, mip 2 of slice 3 is 2 + 3 *
        // 5 = 17.
        UINT SubresourceIndex;
    };
} D3D12_TEXTURE_COPY_LOCATION;

// The right, bottom and back edges are exclusive. A 64x32 area at (16, 8) of a 2D texture is left
// 16, top 8, front 0, right 80, bottom 40, back 1; leaving back at 0 would make the box empty.
typedef struct D3D12_BOX {
    UINT left;
    UINT top;
    UINT front;
    UINT right;
    UINT bottom;
    UINT back;
} D3D12_BOX;

// --- barriers ------------------------------------------------------------------------------------

enum D3D12_RESOURCE_BARRIER_TYPE {
    D3D12_RESOURCE_BARRIER_TYPE_TRANSITION = 0,
    D3D12_RESOURCE_BARRIER_TYPE_ALIASING = 1,
    D3D12_RESOURCE_BARRIER_TYPE_UAV = 2,
};

enum D3D12_RESOURCE_BARRIER_FLAGS {
    D3D12_RESOURCE_BARRIER_FLAG_NONE = 0,
    // Starts a split transition that a later barrier with END_ONLY finishes. The platform requires
    // both halves to name the same resource, subresource and states.
    D3D12_RESOURCE_BARRIER_FLAG_BEGIN_ONLY = 0x1,
    D3D12_RESOURCE_BARRIER_FLAG_END_ONLY = 0x2,
};

// StateBefore has to match the state the subresource is really in when the list executes, not when
// it is recorded. The caller therefore has to track states across lists in submission order.
typedef struct D3D12_RESOURCE_TRANSITION_BARRIER {
    ID3D12Resource* pResource;
    UINT Subresource;
    D3D12_RESOURCE_STATES StateBefore;
    D3D12_RESOURCE_STATES StateAfter;
} D3D12_RESOURCE_TRANSITION_BARRIER;

typedef struct D3D12_RESOURCE_ALIASING_BARRIER {
    ID3D12Resource* pResourceBefore;
    ID3D12Resource* pResourceAfter;
} D3D12_RESOURCE_ALIASING_BARRIER;

// Keeps the state unchanged and only orders unordered accesses: those recorded before it finish
// before those after it begin. On the platform a null resource covers any unordered access.
typedef struct D3D12_RESOURCE_UAV_BARRIER {
    ID3D12Resource* pResource;
} D3D12_RESOURCE_UAV_BARRIER;

typedef struct D3D12_RESOURCE_BARRIER {
    D3D12_RESOURCE_BARRIER_TYPE Type;
    D3D12_RESOURCE_BARRIER_FLAGS Flags;
    // Type selects the live member. A UAV barrier thus has only pResource to fill in, and the
    // state fields of Transition mean nothing for it.
    union {
        D3D12_RESOURCE_TRANSITION_BARRIER Transition;
        D3D12_RESOURCE_ALIASING_BARRIER Aliasing;
        D3D12_RESOURCE_UAV_BARRIER UAV;
    };
} D3D12_RESOURCE_BARRIER;

// --- descriptors and views -----------------------------------------------------------------------

enum D3D12_DESCRIPTOR_HEAP_TYPE {
    D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV = 0,
    D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER = 1,
    D3D12_DESCRIPTOR_HEAP_TYPE_RTV = 2,
    D3D12_DESCRIPTOR_HEAP_TYPE_DSV = 3,
    D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES = 4,
};

enum D3D12_DESCRIPTOR_HEAP_FLAGS {
    D3D12_DESCRIPTOR_HEAP_FLAG_NONE = 0,
    // Needed for a heap that SetDescriptorHeaps binds. The platform allows it just for the
    // CBV_SRV_UAV and SAMPLER types, as render target and depth views are read through CPU
    // handles.
    D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE = 0x1,
};

typedef struct D3D12_DESCRIPTOR_HEAP_DESC {
    D3D12_DESCRIPTOR_HEAP_TYPE Type;
    UINT NumDescriptors;
    D3D12_DESCRIPTOR_HEAP_FLAGS Flags;
    UINT NodeMask;
} D3D12_DESCRIPTOR_HEAP_DESC;

// A distinct struct from the GPU handle, although both wrap an integer, so the compiler rejects a
// mix-up. Descriptor n of a heap is the start ptr plus n times GetDescriptorHandleIncrementSize
// for that heap type; with an increment of 32, number 5 lies 160 bytes in.
typedef struct D3D12_CPU_DESCRIPTOR_HANDLE {
    SIZE_T ptr;
} D3D12_CPU_DESCRIPTOR_HANDLE;

// Used for root descriptor tables. Its offset arithmetic matches the CPU handle, so the same index
// and increment reach the same descriptor through either one.
typedef struct D3D12_GPU_DESCRIPTOR_HANDLE {
    UINT64 ptr;
} D3D12_GPU_DESCRIPTOR_HANDLE;

// Names memory by address instead of by resource pointer. The view therefore does not keep the
// buffer alive, and the caller has to hold it until the work that reads it has finished.
typedef struct D3D12_CONSTANT_BUFFER_VIEW_DESC {
    D3D12_GPU_VIRTUAL_ADDRESS BufferLocation;
    UINT SizeInBytes;
} D3D12_CONSTANT_BUFFER_VIEW_DESC;

enum D3D12_SRV_DIMENSION {
    D3D12_SRV_DIMENSION_UNKNOWN = 0,
    D3D12_SRV_DIMENSION_BUFFER = 1,
    D3D12_SRV_DIMENSION_TEXTURE1D = 2,
    D3D12_SRV_DIMENSION_TEXTURE1DARRAY = 3,
    D3D12_SRV_DIMENSION_TEXTURE2D = 4,
    D3D12_SRV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D12_SRV_DIMENSION_TEXTURE2DMS = 6,
    D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY = 7,
    D3D12_SRV_DIMENSION_TEXTURE3D = 8,
    D3D12_SRV_DIMENSION_TEXTURECUBE = 9,
    D3D12_SRV_DIMENSION_TEXTURECUBEARRAY = 10,
};

enum D3D12_BUFFER_SRV_FLAGS {
    D3D12_BUFFER_SRV_FLAG_NONE = 0,
    D3D12_BUFFER_SRV_FLAG_RAW = 0x1,
};

// FirstElement and NumElements count elements, not bytes. With a StructureByteStride of 16,
// FirstElement 4 begins at byte 64. For a typed or raw view the stride is 0 and Format sets the
// element size.
typedef struct D3D12_BUFFER_SRV {
    UINT64 FirstElement;
    UINT NumElements;
    UINT StructureByteStride;
    D3D12_BUFFER_SRV_FLAGS Flags;
} D3D12_BUFFER_SRV;

typedef struct D3D12_TEX2D_SRV {
    UINT MostDetailedMip;
    // Counted from MostDetailedMip, so a view with MostDetailedMip 2 and MipLevels 3 covers levels
    // 2, 3 and 4. The platform reads all ones as every level from there to the last.
    UINT MipLevels;
    UINT PlaneSlice;
    FLOAT ResourceMinLODClamp;
} D3D12_TEX2D_SRV;

// ViewDimension decides which union member is read. Shader4ComponentMapping must be filled in as
// well: a zeroed value is not the identity mapping but selects the first component for every
// channel.
typedef struct D3D12_SHADER_RESOURCE_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D12_SRV_DIMENSION ViewDimension;
    UINT Shader4ComponentMapping;
    union {
        D3D12_BUFFER_SRV Buffer;
        D3D12_TEX2D_SRV Texture2D;
        UINT64 compatReserved[3];  // the size of the other dimensions' members
    };
} D3D12_SHADER_RESOURCE_VIEW_DESC;

enum D3D12_RTV_DIMENSION {
    D3D12_RTV_DIMENSION_UNKNOWN = 0,
    D3D12_RTV_DIMENSION_BUFFER = 1,
    D3D12_RTV_DIMENSION_TEXTURE1D = 2,
    D3D12_RTV_DIMENSION_TEXTURE1DARRAY = 3,
    D3D12_RTV_DIMENSION_TEXTURE2D = 4,
    D3D12_RTV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D12_RTV_DIMENSION_TEXTURE2DMS = 6,
    D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY = 7,
    D3D12_RTV_DIMENSION_TEXTURE3D = 8,
};

typedef struct D3D12_BUFFER_RTV {
    UINT64 FirstElement;
    UINT NumElements;
} D3D12_BUFFER_RTV;

typedef struct D3D12_TEX2D_RTV {
    UINT MipSlice;
    UINT PlaneSlice;
} D3D12_TEX2D_RTV;

typedef struct D3D12_RENDER_TARGET_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D12_RTV_DIMENSION ViewDimension;
    union {
        D3D12_BUFFER_RTV Buffer;
        D3D12_TEX2D_RTV Texture2D;
        // Sixteen bytes, the same as the Buffer member with its trailing padding, so this entry
        // leaves the size of the union as it is.
        UINT compatReserved[4];
    };
} D3D12_RENDER_TARGET_VIEW_DESC;

enum D3D12_UAV_DIMENSION {
    D3D12_UAV_DIMENSION_UNKNOWN = 0,
    D3D12_UAV_DIMENSION_BUFFER = 1,
    D3D12_UAV_DIMENSION_TEXTURE1D = 2,
    D3D12_UAV_DIMENSION_TEXTURE1DARRAY = 3,
    D3D12_UAV_DIMENSION_TEXTURE2D = 4,
    D3D12_UAV_DIMENSION_TEXTURE2DARRAY = 5,
    // Jumps from 5 to 8 to keep the number that TEXTURE3D has in the SRV and RTV enums. There are
    // no multisampled entries in between.
    D3D12_UAV_DIMENSION_TEXTURE3D = 8,
};

enum D3D12_BUFFER_UAV_FLAGS {
    D3D12_BUFFER_UAV_FLAG_NONE = 0,
    D3D12_BUFFER_UAV_FLAG_RAW = 0x1,
};

// Elements are counted as in the SRV form, but CounterOffsetInBytes is in bytes and applies to the
// separate counter resource passed to CreateUnorderedAccessView.
typedef struct D3D12_BUFFER_UAV {
    UINT64 FirstElement;
    UINT NumElements;
    UINT StructureByteStride;
    UINT64 CounterOffsetInBytes;
    D3D12_BUFFER_UAV_FLAGS Flags;
} D3D12_BUFFER_UAV;

typedef struct D3D12_TEX2D_UAV {
    UINT MipSlice;
    UINT PlaneSlice;
} D3D12_TEX2D_UAV;

typedef struct D3D12_UNORDERED_ACCESS_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D12_UAV_DIMENSION ViewDimension;
    union {
        D3D12_BUFFER_UAV Buffer;
        D3D12_TEX2D_UAV Texture2D;
    };
} D3D12_UNORDERED_ACCESS_VIEW_DESC;

// --- root signatures -----------------------------------------------------------------------------

enum D3D_ROOT_SIGNATURE_VERSION {
    D3D_ROOT_SIGNATURE_VERSION_1 = 0x1,
    // Equal to VERSION_1, so a switch over versions may name just one of the two.
    D3D_ROOT_SIGNATURE_VERSION_1_0 = 0x1,
    D3D_ROOT_SIGNATURE_VERSION_1_1 = 0x2,
};

enum D3D12_DESCRIPTOR_RANGE_TYPE {
    D3D12_DESCRIPTOR_RANGE_TYPE_SRV = 0,
    D3D12_DESCRIPTOR_RANGE_TYPE_UAV = 1,
    D3D12_DESCRIPTOR_RANGE_TYPE_CBV = 2,
    D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER = 3,
};

enum D3D12_DESCRIPTOR_RANGE_FLAGS {
    D3D12_DESCRIPTOR_RANGE_FLAG_NONE = 0,
    D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE = 0x1,
    D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE = 0x2,
    D3D12_DESCRIPTOR_RANGE_FLAG_DATA_STATIC_WHILE_SET_AT_EXECUTE = 0x4,
    D3D12_DESCRIPTOR_RANGE_FLAG_DATA_STATIC = 0x8,
    D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_STATIC_KEEPING_BUFFER_BOUNDS_CHECKS = 0x10000,
};

enum D3D12_ROOT_DESCRIPTOR_FLAGS {
    D3D12_ROOT_DESCRIPTOR_FLAG_NONE = 0,
    D3D12_ROOT_DESCRIPTOR_FLAG_DATA_VOLATILE = 0x2,
    D3D12_ROOT_DESCRIPTOR_FLAG_DATA_STATIC_WHILE_SET_AT_EXECUTE = 0x4,
    D3D12_ROOT_DESCRIPTOR_FLAG_DATA_STATIC = 0x8,
};

enum D3D12_ROOT_PARAMETER_TYPE {
    D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE = 0,
    D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS = 1,
    D3D12_ROOT_PARAMETER_TYPE_CBV = 2,
    D3D12_ROOT_PARAMETER_TYPE_SRV = 3,
    D3D12_ROOT_PARAMETER_TYPE_UAV = 4,
};

enum D3D12_SHADER_VISIBILITY {
    D3D12_SHADER_VISIBILITY_ALL = 0,
    D3D12_SHADER_VISIBILITY_VERTEX = 1,
    D3D12_SHADER_VISIBILITY_HULL = 2,
    D3D12_SHADER_VISIBILITY_DOMAIN = 3,
    D3D12_SHADER_VISIBILITY_GEOMETRY = 4,
    D3D12_SHADER_VISIBILITY_PIXEL = 5,
};

enum D3D12_ROOT_SIGNATURE_FLAGS {
    D3D12_ROOT_SIGNATURE_FLAG_NONE = 0,
    D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT = 0x1,
    D3D12_ROOT_SIGNATURE_FLAG_DENY_VERTEX_SHADER_ROOT_ACCESS = 0x2,
    D3D12_ROOT_SIGNATURE_FLAG_DENY_HULL_SHADER_ROOT_ACCESS = 0x4,
    D3D12_ROOT_SIGNATURE_FLAG_DENY_DOMAIN_SHADER_ROOT_ACCESS = 0x8,
    D3D12_ROOT_SIGNATURE_FLAG_DENY_GEOMETRY_SHADER_ROOT_ACCESS = 0x10,
    D3D12_ROOT_SIGNATURE_FLAG_DENY_PIXEL_SHADER_ROOT_ACCESS = 0x20,
    D3D12_ROOT_SIGNATURE_FLAG_ALLOW_STREAM_OUTPUT = 0x40,
};
// Lets the DENY bits be joined while the result keeps the enum type, for example
// ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT | DENY_HULL_SHADER_ROOT_ACCESS = 0x5.
constexpr D3D12_ROOT_SIGNATURE_FLAGS operator|(D3D12_ROOT_SIGNATURE_FLAGS a, D3D12_ROOT_SIGNATURE_FLAGS b) {
    return static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(static_cast<int>(a) | static_cast<int>(b));
}

// Maps consecutive descriptors onto consecutive shader registers. With NumDescriptors 3,
// BaseShaderRegister 2 and offset 4, registers 2, 3 and 4 read table entries 4, 5 and 6.
typedef struct D3D12_DESCRIPTOR_RANGE {
    D3D12_DESCRIPTOR_RANGE_TYPE RangeType;
    UINT NumDescriptors;
    UINT BaseShaderRegister;
    UINT RegisterSpace;
    UINT OffsetInDescriptorsFromTableStart;
} D3D12_DESCRIPTOR_RANGE;

typedef struct D3D12_ROOT_DESCRIPTOR_TABLE {
    UINT NumDescriptorRanges;
    // Points at caller memory without owning it; the array has to stay alive until the serialise
    // call has returned. A pointer to a local array in a helper function would dangle once the
    // helper returns.
    const D3D12_DESCRIPTOR_RANGE* pDescriptorRanges;
} D3D12_ROOT_DESCRIPTOR_TABLE;

typedef struct D3D12_ROOT_CONSTANTS {
    UINT ShaderRegister;
    UINT RegisterSpace;
    // Counts 32-bit values, not bytes: a 4x4 float matrix needs 16. The platform caps a root
    // signature at 64 such units, with each constant costing 1, a table 1 and a root descriptor 2.
    UINT Num32BitValues;
} D3D12_ROOT_CONSTANTS;

typedef struct D3D12_ROOT_DESCRIPTOR {
    UINT ShaderRegister;
    UINT RegisterSpace;
} D3D12_ROOT_DESCRIPTOR;

typedef struct D3D12_ROOT_PARAMETER {
    D3D12_ROOT_PARAMETER_TYPE ParameterType;
    // ParameterType selects the member: DESCRIPTOR_TABLE uses DescriptorTable, 32BIT_CONSTANTS
    // uses Constants, and CBV, SRV and UAV share Descriptor.
    union {
        D3D12_ROOT_DESCRIPTOR_TABLE DescriptorTable;
        D3D12_ROOT_CONSTANTS Constants;
        D3D12_ROOT_DESCRIPTOR Descriptor;
    };
    D3D12_SHADER_VISIBILITY ShaderVisibility;
} D3D12_ROOT_PARAMETER;

// The values are bit fields: 0x1 for linear mip, 0x4 for linear magnification, 0x10 for linear
// minification and 0x40 for anisotropic. Thus 0x14 is linear min and mag with point mip, and 0x55
// is 0x40 added to the all-linear 0x15.
enum D3D12_FILTER {
    D3D12_FILTER_MIN_MAG_MIP_POINT = 0,
    D3D12_FILTER_MIN_MAG_POINT_MIP_LINEAR = 0x1,
    D3D12_FILTER_MIN_LINEAR_MAG_MIP_POINT = 0x10,
    D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
    D3D12_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
    D3D12_FILTER_ANISOTROPIC = 0x55,
};

enum D3D12_TEXTURE_ADDRESS_MODE {
    // Has no enumerator for 0, so a sampler description that is only zero-filled has no valid
    // address mode. AddressU, AddressV and AddressW each need a value, even when sampling a 2D
    // texture.
    D3D12_TEXTURE_ADDRESS_MODE_WRAP = 1,
    D3D12_TEXTURE_ADDRESS_MODE_MIRROR = 2,
    D3D12_TEXTURE_ADDRESS_MODE_CLAMP = 3,
    D3D12_TEXTURE_ADDRESS_MODE_BORDER = 4,
    D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE = 5,
};

enum D3D12_COMPARISON_FUNC {
    D3D12_COMPARISON_FUNC_NEVER = 1,
    D3D12_COMPARISON_FUNC_LESS = 2,
    D3D12_COMPARISON_FUNC_EQUAL = 3,
    D3D12_COMPARISON_FUNC_LESS_EQUAL = 4,
    D3D12_COMPARISON_FUNC_GREATER = 5,
    D3D12_COMPARISON_FUNC_NOT_EQUAL = 6,
    D3D12_COMPARISON_FUNC_GREATER_EQUAL = 7,
    D3D12_COMPARISON_FUNC_ALWAYS = 8,
};

enum D3D12_STATIC_BORDER_COLOR {
    D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK = 0,
    D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK = 1,
    D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE = 2,
};

// Becomes part of the root signature, so it uses no descriptor heap slot and cannot be changed per
// draw. A zeroed MaxLOD would hold sampling at the most detailed level; D3D12_FLOAT32_MAX removes
// that limit.
typedef struct D3D12_STATIC_SAMPLER_DESC {
    D3D12_FILTER Filter;
    D3D12_TEXTURE_ADDRESS_MODE AddressU;
    D3D12_TEXTURE_ADDRESS_MODE AddressV;
    D3D12_TEXTURE_ADDRESS_MODE AddressW;
    FLOAT MipLODBias;
    UINT MaxAnisotropy;
    D3D12_COMPARISON_FUNC ComparisonFunc;
    D3D12_STATIC_BORDER_COLOR BorderColor;
    FLOAT MinLOD;
    FLOAT MaxLOD;
    UINT ShaderRegister;
    UINT RegisterSpace;
    D3D12_SHADER_VISIBILITY ShaderVisibility;
} D3D12_STATIC_SAMPLER_DESC;

typedef struct D3D12_ROOT_SIGNATURE_DESC {
    UINT NumParameters;
    const D3D12_ROOT_PARAMETER* pParameters;
    UINT NumStaticSamplers;
    const D3D12_STATIC_SAMPLER_DESC* pStaticSamplers;
    D3D12_ROOT_SIGNATURE_FLAGS Flags;
} D3D12_ROOT_SIGNATURE_DESC;

// Flags sits before OffsetInDescriptorsFromTableStart, so a positional initialiser written for
// D3D12_DESCRIPTOR_RANGE puts the offset in the wrong place. The added field also makes each entry
// 24 bytes instead of 20, and arrays of the two types cannot stand in for each other.
typedef struct D3D12_DESCRIPTOR_RANGE1 {
    D3D12_DESCRIPTOR_RANGE_TYPE RangeType;
    UINT NumDescriptors;
    UINT BaseShaderRegister;
    UINT RegisterSpace;
    D3D12_DESCRIPTOR_RANGE_FLAGS Flags;
    UINT OffsetInDescriptorsFromTableStart;
} D3D12_DESCRIPTOR_RANGE1;

typedef struct D3D12_ROOT_DESCRIPTOR_TABLE1 {
    UINT NumDescriptorRanges;
    const D3D12_DESCRIPTOR_RANGE1* pDescriptorRanges;
} D3D12_ROOT_DESCRIPTOR_TABLE1;

typedef struct D3D12_ROOT_DESCRIPTOR1 {
    UINT ShaderRegister;
    UINT RegisterSpace;
    D3D12_ROOT_DESCRIPTOR_FLAGS Flags;
} D3D12_ROOT_DESCRIPTOR1;

// Same selection by ParameterType as the 1.0 form, but tables and descriptors use the types with
// Flags. Root constants have no such flags, so D3D12_ROOT_CONSTANTS serves both versions.
typedef struct D3D12_ROOT_PARAMETER1 {
    D3D12_ROOT_PARAMETER_TYPE ParameterType;
    union {
        D3D12_ROOT_DESCRIPTOR_TABLE1 DescriptorTable;
        D3D12_ROOT_CONSTANTS Constants;
        D3D12_ROOT_DESCRIPTOR1 Descriptor;
    };
    D3D12_SHADER_VISIBILITY ShaderVisibility;
} D3D12_ROOT_PARAMETER1;

typedef struct D3D12_ROOT_SIGNATURE_DESC1 {
    UINT NumParameters;
    const D3D12_ROOT_PARAMETER1* pParameters;
    UINT NumStaticSamplers;
    const D3D12_STATIC_SAMPLER_DESC* pStaticSamplers;
    D3D12_ROOT_SIGNATURE_FLAGS Flags;
} D3D12_ROOT_SIGNATURE_DESC1;

// Version must be set together with the matching member: VERSION_1_0 with Desc_1_0, VERSION_1_1
// with Desc_1_1. The two members overlap and look alike up to their parameter pointers, so a
// mismatch would go unnoticed by the compiler and misread the ranges behind them.
typedef struct D3D12_VERSIONED_ROOT_SIGNATURE_DESC {
    D3D_ROOT_SIGNATURE_VERSION Version;
    union {
        D3D12_ROOT_SIGNATURE_DESC Desc_1_0;
        D3D12_ROOT_SIGNATURE_DESC1 Desc_1_1;
    };
} D3D12_VERSIONED_ROOT_SIGNATURE_DESC;

// --- pipeline states -----------------------------------------------------------------------------

typedef struct D3D12_SHADER_BYTECODE {
    const void* pShaderBytecode;
    // In bytes, not in 32-bit words.
    SIZE_T BytecodeLength;
} D3D12_SHADER_BYTECODE;

typedef struct D3D12_SO_DECLARATION_ENTRY {
    UINT Stream;
    LPCSTR SemanticName;
    UINT SemanticIndex;
    BYTE StartComponent;
    BYTE ComponentCount;
    BYTE OutputSlot;
} D3D12_SO_DECLARATION_ENTRY;

// A zero-filled struct means that no stream output is used, which is the usual setting.
typedef struct D3D12_STREAM_OUTPUT_DESC {
    const D3D12_SO_DECLARATION_ENTRY* pSODeclaration;
    UINT NumEntries;
    const UINT* pBufferStrides;
    UINT NumStrides;
    UINT RasterizedStream;
} D3D12_STREAM_OUTPUT_DESC;

enum D3D12_BLEND {
    // ZERO is 1, not 0, so clearing a blend description to zero does not select the ZERO factor.
    // The factors, operations and write mask have to be filled in.
    D3D12_BLEND_ZERO = 1,
    D3D12_BLEND_ONE = 2,
    D3D12_BLEND_SRC_COLOR = 3,
    D3D12_BLEND_INV_SRC_COLOR = 4,
    D3D12_BLEND_SRC_ALPHA = 5,
    D3D12_BLEND_INV_SRC_ALPHA = 6,
    D3D12_BLEND_DEST_ALPHA = 7,
    D3D12_BLEND_INV_DEST_ALPHA = 8,
    D3D12_BLEND_DEST_COLOR = 9,
    D3D12_BLEND_INV_DEST_COLOR = 10,
    D3D12_BLEND_SRC_ALPHA_SAT = 11,
    // The numbers 12 and 13 are unassigned; do not use these values as a dense table index without
    // allowing for the gap.
    D3D12_BLEND_BLEND_FACTOR = 14,
    D3D12_BLEND_INV_BLEND_FACTOR = 15,
    D3D12_BLEND_SRC1_COLOR = 16,
    D3D12_BLEND_INV_SRC1_COLOR = 17,
    D3D12_BLEND_SRC1_ALPHA = 18,
    D3D12_BLEND_INV_SRC1_ALPHA = 19,
};

enum D3D12_BLEND_OP {
    D3D12_BLEND_OP_ADD = 1,
    D3D12_BLEND_OP_SUBTRACT = 2,
    D3D12_BLEND_OP_REV_SUBTRACT = 3,
    D3D12_BLEND_OP_MIN = 4,
    D3D12_BLEND_OP_MAX = 5,
};

enum D3D12_LOGIC_OP {
    D3D12_LOGIC_OP_CLEAR = 0,
    D3D12_LOGIC_OP_SET = 1,
    D3D12_LOGIC_OP_COPY = 2,
    D3D12_LOGIC_OP_COPY_INVERTED = 3,
    D3D12_LOGIC_OP_NOOP = 4,
};

enum D3D12_COLOR_WRITE_ENABLE {
    D3D12_COLOR_WRITE_ENABLE_RED = 1,
    D3D12_COLOR_WRITE_ENABLE_GREEN = 2,
    D3D12_COLOR_WRITE_ENABLE_BLUE = 4,
    D3D12_COLOR_WRITE_ENABLE_ALPHA = 8,
    // The sum of the four channel bits, 1 + 2 + 4 + 8 = 15. A zeroed RenderTargetWriteMask has
    // none of them and would suppress all colour output.
    D3D12_COLOR_WRITE_ENABLE_ALL = 15,
};

typedef struct D3D12_RENDER_TARGET_BLEND_DESC {
    BOOL BlendEnable;
    // The platform does not accept blending and a logic operation on the same target, so at most
    // one of the two BOOLs may be set.
    BOOL LogicOpEnable;
    D3D12_BLEND SrcBlend;
    D3D12_BLEND DestBlend;
    D3D12_BLEND_OP BlendOp;
    D3D12_BLEND SrcBlendAlpha;
    D3D12_BLEND DestBlendAlpha;
    D3D12_BLEND_OP BlendOpAlpha;
    D3D12_LOGIC_OP LogicOp;
    UINT8 RenderTargetWriteMask;
} D3D12_RENDER_TARGET_BLEND_DESC;

typedef struct D3D12_BLEND_DESC {
    BOOL AlphaToCoverageEnable;
    // While false, RenderTarget[0] applies to all targets and the other seven entries are ignored.
    // Per-target settings take effect only once this is TRUE.
    BOOL IndependentBlendEnable;
    D3D12_RENDER_TARGET_BLEND_DESC RenderTarget[8];
} D3D12_BLEND_DESC;

enum D3D12_FILL_MODE { D3D12_FILL_MODE_WIREFRAME = 2, D3D12_FILL_MODE_SOLID = 3 };
// CULL_MODE_NONE is 1 and FILL_MODE starts at 2, so neither can be left zeroed in a rasterizer
// description.
enum D3D12_CULL_MODE { D3D12_CULL_MODE_NONE = 1, D3D12_CULL_MODE_FRONT = 2, D3D12_CULL_MODE_BACK = 3 };
enum D3D12_CONSERVATIVE_RASTERIZATION_MODE {
    D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF = 0,
    D3D12_CONSERVATIVE_RASTERIZATION_MODE_ON = 1,
};

// A front face is clockwise unless FrontCounterClockwise is set, and CullMode depends on that
// choice. DepthClipEnable is off in a zero-filled struct although the platform's customary default
// is on.
typedef struct D3D12_RASTERIZER_DESC {
    D3D12_FILL_MODE FillMode;
    D3D12_CULL_MODE CullMode;
    BOOL FrontCounterClockwise;
    INT DepthBias;
    FLOAT DepthBiasClamp;
    FLOAT SlopeScaledDepthBias;
    BOOL DepthClipEnable;
    BOOL MultisampleEnable;
    BOOL AntialiasedLineEnable;
    UINT ForcedSampleCount;
    D3D12_CONSERVATIVE_RASTERIZATION_MODE ConservativeRaster;
} D3D12_RASTERIZER_DESC;

enum D3D12_DEPTH_WRITE_MASK { D3D12_DEPTH_WRITE_MASK_ZERO = 0, D3D12_DEPTH_WRITE_MASK_ALL = 1 };

enum D3D12_STENCIL_OP {
    D3D12_STENCIL_OP_KEEP = 1,
    D3D12_STENCIL_OP_ZERO = 2,
    D3D12_STENCIL_OP_REPLACE = 3,
    D3D12_STENCIL_OP_INCR_SAT = 4,
    D3D12_STENCIL_OP_DECR_SAT = 5,
    D3D12_STENCIL_OP_INVERT = 6,
    D3D12_STENCIL_OP_INCR = 7,
    D3D12_STENCIL_OP_DECR = 8,
};

typedef struct D3D12_DEPTH_STENCILOP_DESC {
    D3D12_STENCIL_OP StencilFailOp;
    D3D12_STENCIL_OP StencilDepthFailOp;
    D3D12_STENCIL_OP StencilPassOp;
    D3D12_COMPARISON_FUNC StencilFunc;
} D3D12_DEPTH_STENCILOP_DESC;

// With DepthEnable false nothing is written to depth either, whatever DepthWriteMask says. The
// stencil masks and both face descriptions matter only while StencilEnable is set.
typedef struct D3D12_DEPTH_STENCIL_DESC {
    BOOL DepthEnable;
    D3D12_DEPTH_WRITE_MASK DepthWriteMask;
    D3D12_COMPARISON_FUNC DepthFunc;
    BOOL StencilEnable;
    UINT8 StencilReadMask;
    UINT8 StencilWriteMask;
    D3D12_DEPTH_STENCILOP_DESC FrontFace;
    D3D12_DEPTH_STENCILOP_DESC BackFace;
} D3D12_DEPTH_STENCIL_DESC;

enum D3D12_INPUT_CLASSIFICATION {
    D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA = 0,
    D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA = 1,
};

// SemanticName and SemanticIndex together have to match an input of the vertex shader: "TEXCOORD"
// with index 1 stands for TEXCOORD1. The name is a borrowed pointer, usually a string literal.
typedef struct D3D12_INPUT_ELEMENT_DESC {
    LPCSTR SemanticName;
    UINT SemanticIndex;
    DXGI_FORMAT Format;
    UINT InputSlot;
    UINT AlignedByteOffset;
    D3D12_INPUT_CLASSIFICATION InputSlotClass;
    // Must be 0 for per-vertex data. For per-instance data it is the number of instances drawn
    // before the slot moves to its next element, so 2 gives instances 0 and 1 the same data.
    UINT InstanceDataStepRate;
} D3D12_INPUT_ELEMENT_DESC;

typedef struct D3D12_INPUT_LAYOUT_DESC {
    const D3D12_INPUT_ELEMENT_DESC* pInputElementDescs;
    UINT NumElements;
} D3D12_INPUT_LAYOUT_DESC;

enum D3D12_INDEX_BUFFER_STRIP_CUT_VALUE {
    D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED = 0,
    D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF = 1,
    D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFFFFFF = 2,
};

// Gives only the primitive class a pipeline is built for. The exact list or strip form comes from
// IASetPrimitiveTopology while recording and has to belong to this class.
enum D3D12_PRIMITIVE_TOPOLOGY_TYPE {
    D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED = 0,
    D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT = 1,
    D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE = 2,
    D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE = 3,
    D3D12_PRIMITIVE_TOPOLOGY_TYPE_PATCH = 4,
};

typedef D3D_PRIMITIVE_TOPOLOGY D3D12_PRIMITIVE_TOPOLOGY;

typedef struct D3D12_CACHED_PIPELINE_STATE {
    const void* pCachedBlob;
    SIZE_T CachedBlobSizeInBytes;
} D3D12_CACHED_PIPELINE_STATE;

enum D3D12_PIPELINE_STATE_FLAGS {
    D3D12_PIPELINE_STATE_FLAG_NONE = 0,
    D3D12_PIPELINE_STATE_FLAG_TOOL_DEBUG = 0x1,
};

struct ID3D12RootSignature;

// Nothing in it is owned: the root signature pointer, shader bytes, input elements and cached blob
// must remain valid throughout the create call. Value-initialise it first, then fill in the
// sub-states for which zero is not a usable setting.
typedef struct D3D12_GRAPHICS_PIPELINE_STATE_DESC {
    ID3D12RootSignature* pRootSignature;
    D3D12_SHADER_BYTECODE VS;
    D3D12_SHADER_BYTECODE PS;
    D3D12_SHADER_BYTECODE DS;
    D3D12_SHADER_BYTECODE HS;
    D3D12_SHADER_BYTECODE GS;
    D3D12_STREAM_OUTPUT_DESC StreamOutput;
    D3D12_BLEND_DESC BlendState;
    // One bit per sample. Zero discards every sample, so a zeroed description draws nothing;
    // D3D12_DEFAULT_SAMPLE_MASK keeps them all.
    UINT SampleMask;
    D3D12_RASTERIZER_DESC RasterizerState;
    D3D12_DEPTH_STENCIL_DESC DepthStencilState;
    D3D12_INPUT_LAYOUT_DESC InputLayout;
    D3D12_INDEX_BUFFER_STRIP_CUT_VALUE IBStripCutValue;
    D3D12_PRIMITIVE_TOPOLOGY_TYPE PrimitiveTopologyType;
    // Only the first NumRenderTargets entries of RTVFormats count, and the remaining ones should
    // be DXGI_FORMAT_UNKNOWN. The formats have to agree with the views bound by
    // OMSetRenderTargets.
    UINT NumRenderTargets;
    DXGI_FORMAT RTVFormats[8];
    DXGI_FORMAT DSVFormat;
    DXGI_SAMPLE_DESC SampleDesc;
    UINT NodeMask;
    D3D12_CACHED_PIPELINE_STATE CachedPSO;
    D3D12_PIPELINE_STATE_FLAGS Flags;
} D3D12_GRAPHICS_PIPELINE_STATE_DESC;

typedef struct D3D12_COMPUTE_PIPELINE_STATE_DESC {
    ID3D12RootSignature* pRootSignature;
    D3D12_SHADER_BYTECODE CS;
    UINT NodeMask;
    D3D12_CACHED_PIPELINE_STATE CachedPSO;
    D3D12_PIPELINE_STATE_FLAGS Flags;
} D3D12_COMPUTE_PIPELINE_STATE_DESC;

// --- drawing -------------------------------------------------------------------------------------

typedef struct D3D12_VIEWPORT {
    FLOAT TopLeftX;
    FLOAT TopLeftY;
    FLOAT Width;
    FLOAT Height;
    FLOAT MinDepth;
    FLOAT MaxDepth;
} D3D12_VIEWPORT;

// SizeInBytes covers the whole view, not one vertex: 24 vertices of 32 bytes give SizeInBytes 768
// and StrideInBytes 32.
typedef struct D3D12_VERTEX_BUFFER_VIEW {
    D3D12_GPU_VIRTUAL_ADDRESS BufferLocation;
    UINT SizeInBytes;
    UINT StrideInBytes;
} D3D12_VERTEX_BUFFER_VIEW;

typedef struct D3D12_INDEX_BUFFER_VIEW {
    D3D12_GPU_VIRTUAL_ADDRESS BufferLocation;
    UINT SizeInBytes;
    // Sets the index width, R16_UINT or R32_UINT. It takes part in the size too: 36 indices need
    // 72 bytes in the first format and 144 in the second.
    DXGI_FORMAT Format;
} D3D12_INDEX_BUFFER_VIEW;

// --- feature queries -----------------------------------------------------------------------------

enum D3D12_FEATURE {
    D3D12_FEATURE_D3D12_OPTIONS = 0,
    D3D12_FEATURE_ARCHITECTURE = 1,
    D3D12_FEATURE_FEATURE_LEVELS = 2,
    D3D12_FEATURE_FORMAT_SUPPORT = 3,
    D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS = 4,
    D3D12_FEATURE_FORMAT_INFO = 5,
    D3D12_FEATURE_GPU_VIRTUAL_ADDRESS_SUPPORT = 6,
    D3D12_FEATURE_SHADER_MODEL = 7,
    D3D12_FEATURE_D3D12_OPTIONS1 = 8,
    D3D12_FEATURE_ROOT_SIGNATURE = 12,
};

// Works in both directions. The caller stores the highest version it understands, and the answer
// comes back in the same field, so it has to be set again before each query.
typedef struct D3D12_FEATURE_DATA_ROOT_SIGNATURE {
    D3D_ROOT_SIGNATURE_VERSION HighestVersion;
} D3D12_FEATURE_DATA_ROOT_SIGNATURE;

// The first two fields are input, a caller-owned array and its length. MaxSupportedFeatureLevel is
// the output and is chosen from the levels listed in that array.
typedef struct D3D12_FEATURE_DATA_FEATURE_LEVELS {
    UINT NumFeatureLevels;
    const D3D_FEATURE_LEVEL* pFeatureLevelsRequested;
    D3D_FEATURE_LEVEL MaxSupportedFeatureLevel;
} D3D12_FEATURE_DATA_FEATURE_LEVELS;

// --- interfaces ----------------------------------------------------------------------------------

struct ID3D12Device;

// Root of the device-made interfaces. Virtual slots follow declaration order through the whole
// inheritance chain, so inserting a method here moves every slot of each derived interface, and
// all implementers and callers have to be rebuilt together.
struct ID3D12Object : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) = 0;

protected:
    // Protected and non-virtual, so deleting through an interface pointer does not compile.
    // Objects go away through the reference count of IUnknown, and the concrete class handles its
    // own destruction. The derived interfaces repeat this pattern.
    ~ID3D12Object() = default;
};

struct ID3D12DeviceChild : public ID3D12Object {
    // Follows the COM convention: a device returned this way carries a reference that the caller
    // has to release.
    virtual HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** ppvDevice) = 0;

protected:
    ~ID3D12DeviceChild() = default;
};

// Adds no methods of its own. It exists as a separate type so that only root signatures can be
// passed where one is expected, and its parameters cannot be read back through it.
struct ID3D12RootSignature : public ID3D12DeviceChild {
protected:
    ~ID3D12RootSignature() = default;
};

struct ID3D12Pageable : public ID3D12DeviceChild {
protected:
    ~ID3D12Pageable() = default;
};

struct ID3D12Resource : public ID3D12Pageable {
    // pReadRange says what the CPU intends to read, not what it maps. Null means possibly
    // everything, while a range with Begin equal to End states that nothing will be read, which
    // suits upload memory.
    virtual HRESULT STDMETHODCALLTYPE Map(UINT Subresource, const D3D12_RANGE* pReadRange, void** ppData) = 0;
    // Takes the range the CPU really wrote. Null stands for the whole subresource and an empty
    // range for no writes, so a read-only mapping should pass Begin equal to End.
    virtual void STDMETHODCALLTYPE Unmap(UINT Subresource, const D3D12_RANGE* pWrittenRange) = 0;
    virtual D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() = 0;
    // Meaningful for buffers, whose address feeds constant, vertex and index buffer views. The
    // platform returns 0 for textures.
    virtual D3D12_GPU_VIRTUAL_ADDRESS STDMETHODCALLTYPE GetGPUVirtualAddress() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHeapProperties(D3D12_HEAP_PROPERTIES* pHeapProperties,
                                                        D3D12_HEAP_FLAGS* pHeapFlags) = 0;

protected:
    ~ID3D12Resource() = default;
};

// Holds the memory behind recorded commands. By the platform's rules Reset may be called only
// after the GPU has finished every list recorded from it, which callers establish with a fence;
// resetting a list has no such condition.
struct ID3D12CommandAllocator : public ID3D12Pageable {
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;

protected:
    ~ID3D12CommandAllocator() = default;
};

// A counter that moves to the values it is given. Callers usually signal rising numbers and treat
// a value as reached when GetCompletedValue is greater than or equal to it; a test for equality
// could miss a value already passed.
struct ID3D12Fence : public ID3D12Pageable {
    virtual UINT64 STDMETHODCALLTYPE GetCompletedValue() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 Value, HANDLE hEvent) = 0;
    // Sets the value from the CPU straight away. The queue method of the same name does so in
    // queue order, after the work submitted earlier.
    virtual HRESULT STDMETHODCALLTYPE Signal(UINT64 Value) = 0;

protected:
    ~ID3D12Fence() = default;
};

struct ID3D12PipelineState : public ID3D12Pageable {
    virtual HRESULT STDMETHODCALLTYPE GetCachedBlob(ID3DBlob** ppBlob) = 0;

protected:
    ~ID3D12PipelineState() = default;
};

struct ID3D12DescriptorHeap : public ID3D12Pageable {
    // Returned by value, so later changes to the copy do not affect the heap. NumDescriptors from
    // it is the bound for handle arithmetic, as the handles themselves carry no limit.
    virtual D3D12_DESCRIPTOR_HEAP_DESC STDMETHODCALLTYPE GetDesc() = 0;
    virtual D3D12_CPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetCPUDescriptorHandleForHeapStart() = 0;
    virtual D3D12_GPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetGPUDescriptorHandleForHeapStart() = 0;

protected:
    ~ID3D12DescriptorHeap() = default;
};

struct ID3D12CommandList : public ID3D12DeviceChild {
    virtual D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() = 0;

protected:
    ~ID3D12CommandList() = default;
};

// Recorder for commands. Most methods return void, so recording errors surface at Close at the
// earliest. State set on a list, such as root signature, heaps and viewports, does not carry over
// to another list.
struct ID3D12GraphicsCommandList : public ID3D12CommandList {
    // Ends recording and has to succeed before the list is submitted or Reset. On the platform it
    // is also where an error made during recording is reported.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Reopens a closed list on the given allocator. It may follow submission immediately, provided
    // that the allocator is not one the GPU still reads from. pInitialState may be null.
    virtual HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* pAllocator, ID3D12PipelineState* pInitialState) = 0;
    virtual void STDMETHODCALLTYPE ClearState(ID3D12PipelineState* pPipelineState) = 0;
    virtual void STDMETHODCALLTYPE DrawInstanced(UINT VertexCountPerInstance, UINT InstanceCount,
                                                 UINT StartVertexLocation, UINT StartInstanceLocation) = 0;
    // Counts thread groups, not threads. For a 1920x1080 image and 8x8 groups the call is 240 by
    // 135 by 1; sizes that do not divide evenly are rounded up.
    virtual void STDMETHODCALLTYPE Dispatch(UINT ThreadGroupCountX, UINT ThreadGroupCountY, UINT ThreadGroupCountZ) = 0;
    // Destination comes before source in all three copy methods. Offsets and the length are in
    // bytes.
    virtual void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource* pDstBuffer, UINT64 DstOffset,
                                                    ID3D12Resource* pSrcBuffer, UINT64 SrcOffset, UINT64 NumBytes) = 0;
    // Uploads pair a texture subresource as pDst with a placed footprint as pSrc; readback swaps
    // them. A null pSrcBox copies the whole source subresource, otherwise the box is in source
    // texels and lands at DstX, DstY, DstZ.
    virtual void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* pDst, UINT DstX, UINT DstY,
                                                     UINT DstZ, const D3D12_TEXTURE_COPY_LOCATION* pSrc,
                                                     const D3D12_BOX* pSrcBox) = 0;
    virtual void STDMETHODCALLTYPE CopyResource(ID3D12Resource* pDstResource, ID3D12Resource* pSrcResource) = 0;
    virtual void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY PrimitiveTopology) = 0;
    virtual void STDMETHODCALLTYPE RSSetViewports(UINT NumViewports, const D3D12_VIEWPORT* pViewports) = 0;
    // On the platform the scissor test is permanently on, so a list that sets no rectangle draws
    // nothing. Viewports and rectangles are set together for that reason.
    virtual void STDMETHODCALLTYPE RSSetScissorRects(UINT NumRects, const D3D12_RECT* pRects) = 0;
    virtual void STDMETHODCALLTYPE SetPipelineState(ID3D12PipelineState* pPipelineState) = 0;
    virtual void STDMETHODCALLTYPE ResourceBarrier(UINT NumBarriers, const D3D12_RESOURCE_BARRIER* pBarriers) = 0;
    // Replaces the whole set of bound heaps instead of adding to it. Resource and sampler heaps
    // must therefore go in one call, and before the root tables that point into them.
    virtual void STDMETHODCALLTYPE SetDescriptorHeaps(UINT NumDescriptorHeaps,
                                                      ID3D12DescriptorHeap* const* ppDescriptorHeaps) = 0;
    // Compute and graphics keep separate root signatures and arguments. Setting a different
    // signature discards the tables bound under the old one, so the signature comes first and its
    // arguments after.
    virtual void STDMETHODCALLTYPE SetComputeRootSignature(ID3D12RootSignature* pRootSignature) = 0;
    virtual void STDMETHODCALLTYPE SetGraphicsRootSignature(ID3D12RootSignature* pRootSignature) = 0;
    virtual void STDMETHODCALLTYPE SetComputeRootDescriptorTable(UINT RootParameterIndex,
                                                                 D3D12_GPU_DESCRIPTOR_HANDLE BaseDescriptor) = 0;
    virtual void STDMETHODCALLTYPE SetGraphicsRootDescriptorTable(UINT RootParameterIndex,
                                                                  D3D12_GPU_DESCRIPTOR_HANDLE BaseDescriptor) = 0;
    // Both counts are in 32-bit values. Num32BitValuesToSet 2 with DestOffsetIn32BitValues 4 reads
    // 8 bytes from pSrcData and replaces values 4 and 5, leaving the others as they were.
    virtual void STDMETHODCALLTYPE SetGraphicsRoot32BitConstants(UINT RootParameterIndex, UINT Num32BitValuesToSet,
                                                                 const void* pSrcData,
                                                                 UINT DestOffsetIn32BitValues) = 0;
    virtual void STDMETHODCALLTYPE IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* pView) = 0;
    virtual void STDMETHODCALLTYPE IASetVertexBuffers(UINT StartSlot, UINT NumViews,
                                                      const D3D12_VERTEX_BUFFER_VIEW* pViews) = 0;
    // With RTsSingleHandleToDescriptorRange TRUE, only the first handle is read and the remaining
    // targets are taken from the descriptors that follow it in the heap. With FALSE,
    // pRenderTargetDescriptors is an array with one handle per target. A null depth handle binds
    // no depth view.
    virtual void STDMETHODCALLTYPE OMSetRenderTargets(UINT NumRenderTargetDescriptors,
                                                      const D3D12_CPU_DESCRIPTOR_HANDLE* pRenderTargetDescriptors,
                                                      BOOL RTsSingleHandleToDescriptorRange,
                                                      const D3D12_CPU_DESCRIPTOR_HANDLE* pDepthStencilDescriptor) = 0;
    // The target must be in the RENDER_TARGET state. NumRects 0 with a null pRects clears the
    // whole view; the viewport and scissor settings play no part.
    virtual void STDMETHODCALLTYPE ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE RenderTargetView,
                                                         const FLOAT ColorRGBA[4], UINT NumRects,
                                                         const D3D12_RECT* pRects) = 0;

protected:
    ~ID3D12GraphicsCommandList() = default;
};

struct ID3D12CommandQueue : public ID3D12Pageable {
    // Takes an array of base pointers. An array of ID3D12GraphicsCommandList* does not convert to
    // this type, so callers build an ID3D12CommandList* array first. Lists run in array order and
    // must be closed.
    virtual void STDMETHODCALLTYPE ExecuteCommandLists(UINT NumCommandLists,
                                                       ID3D12CommandList* const* ppCommandLists) = 0;
    virtual HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* pFence, UINT64 Value) = 0;
    // Holds back later work on this queue until the fence reaches Value; the calling thread does
    // not block. For that the CPU uses SetEventOnCompletion.
    virtual HRESULT STDMETHODCALLTYPE Wait(ID3D12Fence* pFence, UINT64 Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimestampFrequency(UINT64* pFrequency) = 0;
    virtual D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() = 0;

protected:
    ~ID3D12CommandQueue() = default;
};

// Factory for everything else. The create methods share one pattern: riid names the interface
// wanted, the last pointer receives it with a reference owned by the caller, and the HRESULT has
// to be checked before the pointer is used.
struct ID3D12Device : public ID3D12Object {
    virtual UINT STDMETHODCALLTYPE GetNodeCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* pDesc, REFIID riid,
                                                         void** ppCommandQueue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                                             void** ppCommandAllocator) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* pDesc,
                                                                  REFIID riid, void** ppPipelineState) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* pDesc,
                                                                 REFIID riid, void** ppPipelineState) = 0;
    // The new list is already open for recording, unlike one that was just closed. Code that
    // starts each frame with Reset has to call Close once after creation.
    virtual HRESULT STDMETHODCALLTYPE CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                                        ID3D12CommandAllocator* pCommandAllocator,
                                                        ID3D12PipelineState* pInitialState, REFIID riid,
                                                        void** ppCommandList) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE Feature, void* pFeatureSupportData,
                                                          UINT FeatureSupportDataSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* pDescriptorHeapDesc,
                                                           REFIID riid, void** ppvHeap) = 0;
    // Depends on the heap type, so a value fetched for one type must not be used to step through a
    // heap of another.
    virtual UINT STDMETHODCALLTYPE GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapType) = 0;
    // Expects the bytes of a blob made by one of the serialise functions below, not a description
    // struct. The length is in bytes.
    virtual HRESULT STDMETHODCALLTYPE CreateRootSignature(UINT nodeMask, const void* pBlobWithRootSignature,
                                                          SIZE_T blobLengthInBytes, REFIID riid,
                                                          void** ppvRootSignature) = 0;
    // The view methods write into a descriptor slot and return nothing, so a bad description gives
    // no error code. A repeated call for the same slot overwrites it.
    virtual void STDMETHODCALLTYPE CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* pDesc,
                                                            D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) = 0;
    virtual void STDMETHODCALLTYPE CreateShaderResourceView(ID3D12Resource* pResource,
                                                            const D3D12_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                                            D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) = 0;
    // pCounterResource is for append and consume buffers and is null in other cases;
    // CounterOffsetInBytes in the description applies to it.
    virtual void STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D12Resource* pResource,
                                                             ID3D12Resource* pCounterResource,
                                                             const D3D12_UNORDERED_ACCESS_VIEW_DESC* pDesc,
                                                             D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) = 0;
    virtual void STDMETHODCALLTYPE CreateRenderTargetView(ID3D12Resource* pResource,
                                                          const D3D12_RENDER_TARGET_VIEW_DESC* pDesc,
                                                          D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) = 0;
    // Destination precedes source. Both ranges are contiguous and of the given heap type, and the
    // platform requires the source heap not to be shader visible.
    virtual void STDMETHODCALLTYPE CopyDescriptorsSimple(UINT NumDescriptors,
                                                         D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptorRangeStart,
                                                         D3D12_CPU_DESCRIPTOR_HANDLE SrcDescriptorRangeStart,
                                                         D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapsType) = 0;
    // Creates the resource together with a heap of its own. InitialResourceState becomes the
    // StateBefore of the first transition, and pOptimizedClearValue must be null for buffers.
    virtual HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* pHeapProperties,
                                                              D3D12_HEAP_FLAGS HeapFlags,
                                                              const D3D12_RESOURCE_DESC* pDesc,
                                                              D3D12_RESOURCE_STATES InitialResourceState,
                                                              const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                                                              REFIID riidResource, void** ppvResource) = 0;
    // Pairs with OpenSharedHandle, which turns the handle back into an interface. The handle is a
    // resource separate from the object and has to be closed by whoever holds it.
    virtual HRESULT STDMETHODCALLTYPE CreateSharedHandle(ID3D12DeviceChild* pObject,
                                                         const SECURITY_ATTRIBUTES* pAttributes, DWORD Access,
                                                         LPCWSTR Name, HANDLE* pHandle) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenSharedHandle(HANDLE NTHandle, REFIID riid, void** ppvObj) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFence(UINT64 InitialValue, D3D12_FENCE_FLAGS Flags, REFIID riid,
                                                  void** ppFence) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() = 0;
    // Works out buffer layouts from a description alone, so no resource has to exist yet. The
    // three array outputs need room for NumSubresources entries. For a 100x50 texture of four-byte
    // texels the platform's rules give 50 rows, a row size of 400 and a RowPitch of 512.
    virtual void STDMETHODCALLTYPE GetCopyableFootprints(const D3D12_RESOURCE_DESC* pResourceDesc,
                                                         UINT FirstSubresource, UINT NumSubresources, UINT64 BaseOffset,
                                                         D3D12_PLACED_SUBRESOURCE_FOOTPRINT* pLayouts, UINT* pNumRows,
                                                         UINT64* pRowSizeInBytes, UINT64* pTotalBytes) = 0;

protected:
    ~ID3D12Device() = default;
};

struct ID3D12Debug : public IUnknown {
    // Has to be called before the device is created, because the platform removes a device that
    // already exists when the layer is switched on.
    virtual void STDMETHODCALLTYPE EnableDebugLayer() = 0;

protected:
    ~ID3D12Debug() = default;
};

// Pointer types for callers that look the entry points up by name at run time. Each must keep the
// parameters and order of the matching function declared at the end, since a cast lookup result is
// not checked by the compiler.
typedef HRESULT(WINAPI* PFN_D3D12_CREATE_DEVICE)(IUnknown* pAdapter, D3D_FEATURE_LEVEL MinimumFeatureLevel, REFIID riid,
                                                 void** ppDevice);
typedef HRESULT(WINAPI* PFN_D3D12_SERIALIZE_ROOT_SIGNATURE)(const D3D12_ROOT_SIGNATURE_DESC* pRootSignature,
                                                            D3D_ROOT_SIGNATURE_VERSION Version, ID3DBlob** ppBlob,
                                                            ID3DBlob** ppErrorBlob);
typedef HRESULT(WINAPI* PFN_D3D12_SERIALIZE_VERSIONED_ROOT_SIGNATURE)(
    const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* pRootSignature, ID3DBlob** ppBlob, ID3DBlob** ppErrorBlob);
typedef HRESULT(WINAPI* PFN_D3D12_GET_DEBUG_INTERFACE)(REFIID riid, void** ppvDebug);

extern "C" {
// Only declarations: each identifier needs exactly one definition at link time. The explicit
// extern matters, as a const at namespace scope would otherwise have internal linkage. C linkage
// also leaves the names here unmangled, which lookup by plain name relies on.
extern const IID IID_ID3D12Object;
extern const IID IID_ID3D12DeviceChild;
extern const IID IID_ID3D12RootSignature;
extern const IID IID_ID3D12Pageable;
extern const IID IID_ID3D12Resource;
extern const IID IID_ID3D12CommandAllocator;
extern const IID IID_ID3D12Fence;
extern const IID IID_ID3D12PipelineState;
extern const IID IID_ID3D12DescriptorHeap;
extern const IID IID_ID3D12CommandList;
extern const IID IID_ID3D12GraphicsCommandList;
extern const IID IID_ID3D12CommandQueue;
extern const IID IID_ID3D12Device;
extern const IID IID_ID3D12Debug;

HRESULT WINAPI D3D12CreateDevice(IUnknown* pAdapter, D3D_FEATURE_LEVEL MinimumFeatureLevel, REFIID riid,
                                 void** ppDevice);
// Accepts only the 1.0 description, and Version chooses the format of the output. On failure the
// platform puts a readable message in ppErrorBlob, and that blob must be released like any other.
HRESULT WINAPI D3D12SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* pRootSignature,
                                           D3D_ROOT_SIGNATURE_VERSION Version, ID3DBlob** ppBlob,
                                           ID3DBlob** ppErrorBlob);
// Has no Version parameter because the description carries its own; that field must agree with the
// union member that was filled in.
HRESULT WINAPI D3D12SerializeVersionedRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* pRootSignature,
                                                    ID3DBlob** ppBlob, ID3DBlob** ppErrorBlob);
HRESULT WINAPI D3D12GetDebugInterface(REFIID riid, void** ppvDebug);
}
