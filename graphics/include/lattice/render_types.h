// Plain values that cross the graphics layer: enumerations with their fixed numbers, the
// description records taken by creation calls and the small records taken by recording calls.
// Every back end translates these itself; the numbering is the layer's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

namespace lattice {

// Declared only by name, so the records below can point at objects of the layer without their
// definitions; as raw pointers they never destroy what they point to.
class RenderBuffer;
class RenderBufferFormattedView;
class RenderTexture;
class RenderTextureView;
class RenderSampler;
class RenderShader;
class RenderPipelineLayout;
class RenderAccelerationStructure;

// ---- Formats -------------------------------------------------------------------------------

enum class RenderFormat : uint32_t {
    // UNKNOWN is 0, so a zeroed RenderFormat reads as unknown. The names after it take consecutive
    // numbers in declaration order: R32G32B32A32_TYPELESS is 1 and R32G32B32A32_FLOAT is 2.
    // Inserting a name anywhere in the list shifts the number of every format after it.
    UNKNOWN = 0,
    R32G32B32A32_TYPELESS, R32G32B32A32_FLOAT, R32G32B32A32_UINT, R32G32B32A32_SINT,
    R32G32B32_TYPELESS, R32G32B32_FLOAT, R32G32B32_UINT, R32G32B32_SINT,
    R16G16B16A16_TYPELESS, R16G16B16A16_FLOAT, R16G16B16A16_UNORM, R16G16B16A16_UINT,
    R16G16B16A16_SNORM, R16G16B16A16_SINT,
    R32G32_TYPELESS, R32G32_FLOAT, R32G32_UINT, R32G32_SINT,
    R8G8B8A8_TYPELESS, R8G8B8A8_UNORM, R8G8B8A8_UINT, R8G8B8A8_SNORM, R8G8B8A8_SINT,
    B8G8R8A8_UNORM,
    R16G16_TYPELESS, R16G16_FLOAT, R16G16_UNORM, R16G16_UINT, R16G16_SNORM, R16G16_SINT,
    R32_TYPELESS,
    D32_FLOAT,
    D32_FLOAT_S8_UINT,
    R32_FLOAT, R32_UINT, R32_SINT,
    R8G8_TYPELESS, R8G8_UNORM, R8G8_UINT, R8G8_SNORM, R8G8_SINT,
    R16_TYPELESS, R16_FLOAT, D16_UNORM, R16_UNORM, R16_UINT, R16_SNORM, R16_SINT,
    R8_TYPELESS, R8_UNORM, R8_UINT, R8_SNORM, R8_SINT,
    // The block-compressed formats come last, three to a family. formatBytesPerPixel sizes these
    // per block rather than per pixel.
    BC1_TYPELESS, BC1_UNORM, BC1_UNORM_SRGB,
    BC2_TYPELESS, BC2_UNORM, BC2_UNORM_SRGB,
    BC3_TYPELESS, BC3_UNORM, BC3_UNORM_SRGB,
    BC4_TYPELESS, BC4_UNORM, BC4_SNORM,
    BC5_TYPELESS, BC5_UNORM, BC5_SNORM,
    BC6H_TYPELESS, BC6H_UF16, BC6H_SF16,
    BC7_TYPELESS, BC7_UNORM, BC7_UNORM_SRGB,
};

// Bytes per pixel, or per 4x4 block for the block-compressed formats; 1 for unknown values.
uint32_t formatBytesPerPixel(RenderFormat format);
// Tells a caller whether formatBytesPerPixel gives a per-pixel size or a per-4x4-block size for
// `format`.
bool formatIsBlockCompressed(RenderFormat format);

// Unlike RenderFormat, these enumerations spell out each number, and 0 stays UNKNOWN. A value
// keeps its number wherever its name sits, as DXBC = 3 declared after SPIRV = 2 shows.
enum class RenderShaderFormat : uint32_t { UNKNOWN = 0, DXIL = 1, SPIRV = 2, DXBC = 3 };
enum class RenderCommandListType : uint32_t { UNKNOWN = 0, DIRECT = 1, COMPUTE = 2, COPY = 3 };
enum class RenderPipelineType : uint32_t { UNKNOWN = 0, COMPUTE = 1, GRAPHICS = 2, RAYTRACING = 3 };
enum class RenderDeviceType : uint32_t { UNKNOWN = 0, INTEGRATED = 1, DISCRETE = 2, VIRTUAL = 3, CPU = 4 };
enum class RenderHeapType : uint32_t { UNKNOWN = 0, DEFAULT = 1, UPLOAD = 2, READBACK = 3, GPU_UPLOAD = 4 };

// ---- Capabilities and descriptions ---------------------------------------------------------

struct RenderInterfaceCapabilities {
    // Stays UNKNOWN until an interface fills it in.
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
};

struct RenderDeviceDescription {
    // Defaults to readable text rather than an empty string, so a description that was never
    // filled in can still be printed.
    std::string name = "Unknown";
    RenderDeviceType type = RenderDeviceType::UNKNOWN;
    uint32_t vendor = 0;
    uint64_t driverVersion = 0;
    uint64_t dedicatedVideoMemory = 0;
};

// Every flag starts false and maxTextureSize starts at 0, so a default value claims no optional
// feature at all.
struct RenderDeviceCapabilities {
    bool geometryShader = false;
    bool raytracing = false;
    bool raytracingStateUpdate = false;
    bool sampleLocations = false;
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool bufferDeviceAddress = false;
    bool samplerMirrorClampToEdge = false;
    bool presentWait = false;
    bool displayTiming = false;
    uint64_t maxTextureSize = 0;
    bool preferHDR = false;
    bool triangleFan = false;
    bool dynamicDepthBias = false;
    bool uma = false;
    bool gpuUploadHeap = false;
};

// ---- Textures ------------------------------------------------------------------------------

enum class RenderTextureDimension : uint32_t { UNKNOWN = 0, TEXTURE_1D = 1, TEXTURE_2D = 2, TEXTURE_3D = 3 };
enum class RenderTextureViewDimension : uint32_t {
    UNKNOWN = 0, TEXTURE_1D = 1, TEXTURE_2D = 2, TEXTURE_3D = 3, TEXTURE_CUBE = 4
};
enum class RenderTextureArrangement : uint32_t { UNKNOWN = 0, ROW_MAJOR = 1 };
// Stored in one byte each. IDENTITY is 0, so a zeroed RenderComponentMapping leaves every channel
// as it is.
enum class RenderSwizzle : uint8_t { IDENTITY = 0, ZERO = 1, ONE = 2, R = 3, G = 4, B = 5, A = 6 };

namespace RenderTextureFlag {
// Each flag is its own bit, so flags combine with `|`: RENDER_TARGET | STORAGE is 0x5.
// RenderTextureFlags is a plain uint32_t so that such a sum needs no cast.
enum : uint32_t {
    NONE = 0x0,
    RENDER_TARGET = 0x1,
    DEPTH_TARGET = 0x2,
    STORAGE = 0x4,
    UNORDERED_ACCESS = 0x8,
    CUBE = 0x10,
};
}
using RenderTextureFlags = uint32_t;

// Each coordinate is a signed byte, so it spans -128 to 127.
struct RenderSampleLocation {
    int8_t x = 0;
    int8_t y = 0;
};

// sampleCount 1 is the single-sampled default. There is room for 16 sample locations, so any count
// of locations used must stay within 16.
struct RenderMultisampling {
    uint32_t sampleCount = 1;
    RenderSampleLocation sampleLocations[16] = {};
    bool sampleLocationsEnabled = false;
};

// color and the depth/stencil pair share storage. depth overlays the bytes of color[0] and stencil
// the first byte of color[1], so a value carries either a color or a depth with its stencil, never
// both.
struct RenderClearValue {
    RenderFormat format = RenderFormat::UNKNOWN;
    union {
        // Only one member of a union may carry a default initializer. Here it is color, so a new
        // value starts with four zero floats.
        float color[4] = {};
        struct {
            float depth;
            uint8_t stencil;
        };
    };
};

// Every size, count and enumeration starts at zero or UNKNOWN, so a default description names no
// usable texture until its fields are set.
struct RenderTextureDesc {
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mipLevels = 0;
    uint32_t arraySize = 0;
    RenderMultisampling multisampling;
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureArrangement textureArrangement = RenderTextureArrangement::UNKNOWN;
    // Points at a value the caller keeps; null, the default, means no clear value is given.
    const RenderClearValue *optimizedClearValue = nullptr;
    RenderTextureFlags flags = RenderTextureFlag::NONE;
    bool committed = false;

    // Fills a 2D texture with depth and arraySize fixed at 1. It leaves multisampling at one
    // sample, the arrangement UNKNOWN, no clear value and committed false. For example,
    // Texture2D(1024, 512, 1, R8G8B8A8_UNORM) describes one 1024x512 mip with no flags.
    static RenderTextureDesc Texture2D(uint32_t width, uint32_t height, uint32_t mipLevels, RenderFormat format,
                                       RenderTextureFlags flags = RenderTextureFlag::NONE) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = mipLevels;
        desc.arraySize = 1;
        desc.format = format;
        desc.flags = flags;
        return desc;
    }
};

// All four channels default to IDENTITY, so a default mapping leaves each channel in place.
struct RenderComponentMapping {
    RenderSwizzle r = RenderSwizzle::IDENTITY;
    RenderSwizzle g = RenderSwizzle::IDENTITY;
    RenderSwizzle b = RenderSwizzle::IDENTITY;
    RenderSwizzle a = RenderSwizzle::IDENTITY;
};

// Starts at zero and UNKNOWN throughout, with an identity component mapping.
struct RenderTextureViewDesc {
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    uint32_t mipLevels = 0;
    uint32_t mipSlice = 0;
    uint32_t arraySize = 0;
    uint32_t arrayIndex = 0;
    RenderComponentMapping componentMapping;
};

// A RenderTextureBarrier names one of these as the layout its texture is moved to.
enum class RenderTextureLayout : uint32_t {
    UNKNOWN = 0,
    GENERAL = 1,
    SHADER_READ = 2,
    COLOR_WRITE = 3,
    DEPTH_WRITE = 4,
    DEPTH_READ = 5,
    COPY_SOURCE = 6,
    COPY_DEST = 7,
    RESOLVE_SOURCE = 8,
    RESOLVE_DEST = 9,
    PRESENT = 10,
};

// ---- Buffers and memory pools --------------------------------------------------------------

namespace RenderBufferFlag {
// One bit each, combined with `|` like the texture flags. VERTEX | INDEX is 0x3.
enum : uint32_t {
    NONE = 0x0,
    VERTEX = 0x1,
    INDEX = 0x2,
    STORAGE = 0x4,
    CONSTANT = 0x8,
    FORMATTED = 0x10,
    ACCELERATION_STRUCTURE = 0x20,
    ACCELERATION_STRUCTURE_INPUT = 0x40,
    UNORDERED_ACCESS = 0x80,
    SHADER_BINDING_TABLE = 0x100,
    READ_WRITE = 0x200,
};
}
using RenderBufferFlags = uint32_t;

// committed defaults to false, and Make leaves it that way.
struct RenderBufferDesc {
    uint64_t size = 0;
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    RenderBufferFlags flags = RenderBufferFlag::NONE;
    bool committed = false;

    // Make(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT) gives size 256, heapType
    // UPLOAD and flags 0x8.
    static RenderBufferDesc Make(uint64_t size, RenderHeapType heapType, RenderBufferFlags flags = RenderBufferFlag::NONE) {
        RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = heapType;
        desc.flags = flags;
        return desc;
    }
};

// Both block counts start at 0 and both options start off.
struct RenderPoolDesc {
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
    bool useLinearAlgorithm = false;
    bool allowOnlyBuffers = false;
};

// Both ends are 64-bit and start at 0.
struct RenderRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// Pairs a buffer with a 64-bit offset. The default has a null buffer and offset 0.
struct RenderBufferReference {
    const RenderBuffer *ref = nullptr;
    uint64_t offset = 0;
};

struct RenderBufferStructuredView {
    uint32_t structureByteStride = 0;
    uint32_t firstElement = 0;
};

// size is 32-bit while the reference's offset is 64-bit. A view can start anywhere in a large
// buffer, but it can span at most 4294967295 bytes.
struct RenderIndexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
};

// Same limit as the index view: a 32-bit size after a 64-bit offset.
struct RenderVertexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
};

// ---- Samplers ------------------------------------------------------------------------------

enum class RenderFilter : uint32_t { UNKNOWN = 0, NEAREST = 1, LINEAR = 2 };
enum class RenderMipmapMode : uint32_t { UNKNOWN = 0, NEAREST = 1, LINEAR = 2 };
// MIRROR_ONCE is 5; RenderDeviceCapabilities has a separate samplerMirrorClampToEdge flag.
enum class RenderTextureAddressMode : uint32_t {
    UNKNOWN = 0, WRAP = 1, MIRROR = 2, CLAMP = 3, BORDER = 4, MIRROR_ONCE = 5
};
enum class RenderBorderColor : uint32_t { UNKNOWN = 0, TRANSPARENT_BLACK = 1, OPAQUE_BLACK = 2, OPAQUE_WHITE = 3 };
enum class RenderComparisonFunction : uint32_t {
    UNKNOWN = 0, NEVER = 1, LESS = 2, EQUAL = 3, LESS_EQUAL = 4, GREATER = 5, NOT_EQUAL = 6, GREATER_EQUAL = 7, ALWAYS = 8
};
enum class RenderShaderVisibility : uint32_t { UNKNOWN = 0, ALL = 1, VERTEX = 2, GEOMETRY = 3, PIXEL = 4 };

// Defaults give linear min, mag and mip filtering with wrap addressing on all three axes.
// maxAnisotropy and comparisonFunc keep values while their enable flags are false, so turning on
// anisotropyEnabled alone leaves maxAnisotropy at 16.
struct RenderSamplerDesc {
    RenderFilter minFilter = RenderFilter::LINEAR;
    RenderFilter magFilter = RenderFilter::LINEAR;
    RenderMipmapMode mipmapMode = RenderMipmapMode::LINEAR;
    RenderTextureAddressMode addressU = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressV = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressW = RenderTextureAddressMode::WRAP;
    float mipLODBias = 0.0f;
    uint32_t maxAnisotropy = 16;
    bool anisotropyEnabled = false;
    RenderComparisonFunction comparisonFunc = RenderComparisonFunction::LESS_EQUAL;
    bool comparisonEnabled = false;
    RenderBorderColor borderColor = RenderBorderColor::OPAQUE_BLACK;
    float minLOD = 0.0f;
    float maxLOD = 1000.0f;
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::ALL;
};

// ---- Descriptor sets and pipeline layouts --------------------------------------------------

enum class RenderDescriptorRangeType : uint32_t {
    UNKNOWN = 0,
    CONSTANT_BUFFER = 1,
    FORMATTED_BUFFER = 2,
    READ_WRITE_FORMATTED_BUFFER = 3,
    TEXTURE = 4,
    READ_WRITE_TEXTURE = 5,
    SAMPLER = 6,
    STRUCTURED_BUFFER = 7,
    READ_WRITE_STRUCTURED_BUFFER = 8,
    BYTE_ADDRESS_BUFFER = 9,
    READ_WRITE_BYTE_ADDRESS_BUFFER = 10,
    ACCELERATION_STRUCTURE = 11,
};

// immutableSampler points at an array of sampler pointers; null, the default, gives none.
struct RenderDescriptorRange {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    uint32_t count = 0;
    uint32_t binding = 0;
    const RenderSampler *const *immutableSampler = nullptr;
};

// A pointer with a count. descriptorRanges must hold descriptorRangesCount entries, and the null
// default goes with a count of 0.
struct RenderDescriptorSetDesc {
    const RenderDescriptorRange *descriptorRanges = nullptr;
    uint32_t descriptorRangesCount = 0;
    bool lastRangeIsBoundless = false;
    uint32_t boundlessRangeSize = 0;
};

namespace RenderShaderStageFlag {
enum : uint32_t {
    NONE = 0x0,
    VERTEX = 0x1,
    GEOMETRY = 0x2,
    PIXEL = 0x4,
    COMPUTE = 0x8,
    RAYGEN = 0x10,
    ANY_HIT = 0x20,
    CLOSEST_HIT = 0x40,
    MISS = 0x80,
    // Bit 0x100 is unused, so CALLABLE is 0x200. The stage bits do not form a dense range, and
    // code that loops over them must not assume they do.
    CALLABLE = 0x200,
};
}
using RenderShaderStageFlags = uint32_t;

// stageFlags starts as NONE, so a default range names no stage.
struct RenderPushConstantRange {
    uint32_t binding = 0;
    uint32_t set = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    RenderShaderStageFlags stageFlags = RenderShaderStageFlag::NONE;
};

enum class RenderRootDescriptorType : uint32_t { UNKNOWN = 0, CONSTANT_BUFFER = 1, SHADER_RESOURCE = 2, UNORDERED_ACCESS = 3 };

// shaderRegister and registerSpace both start at 0, with type UNKNOWN.
struct RenderRootDescriptorDesc {
    uint32_t shaderRegister = 0;
    uint32_t registerSpace = 0;
    RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

// Three pointer and count pairs. Each pointer must cover its count of entries, and each pair
// defaults to null with 0.
struct RenderPipelineLayoutDesc {
    const RenderPushConstantRange *pushConstantRanges = nullptr;
    uint32_t pushConstantRangesCount = 0;
    const RenderDescriptorSetDesc *descriptorSetDescs = nullptr;
    uint32_t descriptorSetDescsCount = 0;
    const RenderRootDescriptorDesc *rootDescriptorDescs = nullptr;
    uint32_t rootDescriptorDescsCount = 0;
    bool isLocal = false;
    bool allowInputLayout = false;
};

// ---- Pipelines -----------------------------------------------------------------------------

enum class RenderPrimitiveTopology : uint32_t {
    // TRIANGLE_FAN sits beside the triangleFan device capability flag.
    UNKNOWN = 0, POINT_LIST = 1, LINE_LIST = 2, LINE_STRIP = 3, TRIANGLE_LIST = 4, TRIANGLE_STRIP = 5, TRIANGLE_FAN = 6
};
enum class RenderCullMode : uint32_t { UNKNOWN = 0, NONE = 1, FRONT = 2, BACK = 3 };
// Unlike its neighbours this enumeration has no 0 value, so a zero-filled RenderFrontFace names no
// enumerator. The field default in RenderGraphicsPipelineDesc is CLOCKWISE, which is 1.
enum class RenderFrontFace : uint32_t { CLOCKWISE = 1, COUNTER_CLOCKWISE = 2 };
enum class RenderStencilOp : uint32_t {
    UNKNOWN = 0, KEEP = 1, ZERO = 2, REPLACE = 3, INCREMENT_SATURATE = 4, DECREMENT_SATURATE = 5, INVERT = 6,
    INCREMENT = 7, DECREMENT = 8
};
enum class RenderBlend : uint32_t {
    UNKNOWN = 0, ZERO = 1, ONE = 2, SRC_COLOR = 3, INV_SRC_COLOR = 4, SRC_ALPHA = 5, INV_SRC_ALPHA = 6,
    DEST_ALPHA = 7, INV_DEST_ALPHA = 8, DEST_COLOR = 9, INV_DEST_COLOR = 10, SRC_ALPHA_SAT = 11,
    BLEND_FACTOR = 12, INV_BLEND_FACTOR = 13, SRC1_COLOR = 14, INV_SRC1_COLOR = 15, SRC1_ALPHA = 16, INV_SRC1_ALPHA = 17
};
enum class RenderBlendOperation : uint32_t { UNKNOWN = 0, ADD = 1, SUBTRACT = 2, REV_SUBTRACT = 3, MIN = 4, MAX = 5 };
enum class RenderLogicOperation : uint32_t {
    UNKNOWN = 0, CLEAR = 1, SET = 2, COPY = 3, COPY_INVERTED = 4, NOOP = 5, INVERT = 6, AND = 7, NAND = 8,
    OR = 9, NOR = 10, XOR = 11, EQUIV = 12, AND_REVERSE = 13, AND_INVERTED = 14, OR_REVERSE = 15, OR_INVERTED = 16
};
enum class RenderInputSlotClassification : uint32_t { UNKNOWN = 0, PER_VERTEX_DATA = 1, PER_INSTANCE_DATA = 2 };

// With the default factors ONE and ZERO under ADD, the result is src*1 + dst*0, which is the
// source unchanged. That holds even if blendEnabled is turned on. The write mask 0xF sets the low
// four bits.
struct RenderBlendDesc {
    bool blendEnabled = false;
    RenderBlend srcBlend = RenderBlend::ONE;
    RenderBlend dstBlend = RenderBlend::ZERO;
    RenderBlendOperation blendOp = RenderBlendOperation::ADD;
    RenderBlend srcBlendAlpha = RenderBlend::ONE;
    RenderBlend dstBlendAlpha = RenderBlend::ZERO;
    RenderBlendOperation blendOpAlpha = RenderBlendOperation::ADD;
    uint8_t renderTargetWriteMask = 0xF;
};

// Every operation KEEPs and the test is ALWAYS, so a default face passes and leaves the stencil
// value as it was.
struct RenderStencilOpDesc {
    RenderStencilOp passOp = RenderStencilOp::KEEP;
    RenderStencilOp failOp = RenderStencilOp::KEEP;
    RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
    RenderComparisonFunction compareFunction = RenderComparisonFunction::ALWAYS;
};

// Per-vertex data by default.
struct RenderInputSlot {
    uint32_t index = 0;
    uint32_t stride = 0;
    RenderInputSlotClassification classification = RenderInputSlotClassification::PER_VERTEX_DATA;
};

// semanticName is a borrowed C string. The element carries both a semantic and a numeric location.
struct RenderInputElement {
    const char *semanticName = nullptr;
    uint32_t semanticIndex = 0;
    uint32_t location = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t slotIndex = 0;
    uint32_t alignedByteOffset = 0;
};

struct RenderSpecConstant {
    uint32_t index = 0;
    uint32_t value = 0;
};

// specConstants must hold specConstantsCount entries.
struct RenderComputePipelineDesc {
    const RenderPipelineLayout *pipelineLayout = nullptr;
    const RenderShader *computeShader = nullptr;
    const RenderSpecConstant *specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

// A description starts with depth, stencil and blending all off, one sample, triangle lists and no
// culling.
struct RenderGraphicsPipelineDesc {
    const RenderPipelineLayout *pipelineLayout = nullptr;
    const RenderShader *vertexShader = nullptr;
    const RenderShader *geometryShader = nullptr;
    const RenderShader *pixelShader = nullptr;
    RenderComparisonFunction depthFunction = RenderComparisonFunction::LESS;
    bool depthClipEnabled = false;
    int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    bool dynamicDepthBiasEnabled = false;
    bool depthEnabled = false;
    bool depthWriteEnabled = false;
    bool stencilEnabled = false;
    // Both masks default to 0xFF, the low eight bits, even though the fields are 32-bit.
    uint32_t stencilReadMask = 0xFF;
    uint32_t stencilWriteMask = 0xFF;
    uint32_t stencilReference = 0;
    RenderStencilOpDesc stencilFrontFace;
    RenderStencilOpDesc stencilBackFace;
    RenderMultisampling multisampling;
    bool alphaToCoverageEnabled = false;
    RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    RenderCullMode cullMode = RenderCullMode::NONE;
    RenderFrontFace frontFace = RenderFrontFace::CLOCKWISE;
    // There is room for 8 render targets, so renderTargetCount must stay within 8. The `{}`
    // zero-fills every format to UNKNOWN.
    RenderFormat renderTargetFormat[8] = {};
    // Each of the 8 entries takes RenderBlendDesc's own defaults.
    RenderBlendDesc renderTargetBlend[8] = {};
    uint32_t renderTargetCount = 0;
    bool logicOpEnabled = false;
    // logicOp defaults to NOOP, but it matters only with logicOpEnabled, which starts false.
    RenderLogicOperation logicOp = RenderLogicOperation::NOOP;
    RenderFormat depthTargetFormat = RenderFormat::UNKNOWN;
    const RenderInputSlot *inputSlots = nullptr;
    uint32_t inputSlotsCount = 0;
    const RenderInputElement *inputElements = nullptr;
    uint32_t inputElementsCount = 0;
    const RenderSpecConstant *specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

enum class RenderRaytracingPipelineLibrarySymbolType : uint32_t {
    UNKNOWN = 0, RAYGEN = 1, MISS = 2, CLOSEST_HIT = 3, ANY_HIT = 4, INTERSECTION = 5, CALLABLE = 6
};

struct RenderRaytracingPipelineLibrarySymbol {
    const char *importName = nullptr;
    RenderRaytracingPipelineLibrarySymbolType type = RenderRaytracingPipelineLibrarySymbolType::UNKNOWN;
    const char *exportName = nullptr;
    const RenderSpecConstant *specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrary {
    const RenderShader *shader = nullptr;
    const RenderRaytracingPipelineLibrarySymbol *symbols = nullptr;
    uint32_t symbolsCount = 0;
};

struct RenderRaytracingPipelineHitGroup {
    const char *hitGroupName = nullptr;
    const char *closestHitName = nullptr;
    const char *anyHitName = nullptr;
    const char *intersectionName = nullptr;
};

struct RenderRaytracingPipelineDesc {
    const RenderRaytracingPipelineLibrary *libraries = nullptr;
    uint32_t librariesCount = 0;
    const RenderRaytracingPipelineHitGroup *hitGroups = nullptr;
    uint32_t hitGroupsCount = 0;
    const RenderPipelineLayout *pipelineLayout = nullptr;
    uint32_t maxPayloadSize = 0;
    // Two floats, which is 8 bytes where float is 4 bytes wide.
    uint32_t maxAttributeSize = 2 * sizeof(float);
    // Defaults to one level.
    uint32_t maxRecursionDepth = 1;
    bool stateUpdateEnabled = false;
};

struct RenderPipelineProgram {
    uint32_t programIndex = 0;
};

// ---- Acceleration structures and shader binding tables -------------------------------------

enum class RenderAccelerationStructureType : uint32_t { UNKNOWN = 0, TOP_LEVEL = 1, BOTTOM_LEVEL = 2 };

// Points into a buffer through a reference that includes an offset, and carries a 64-bit size.
struct RenderAccelerationStructureDesc {
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    RenderBufferReference buffer;
    uint64_t size = 0;
};

// Index and vertex data come as separate references with their own formats and counts.
struct RenderBottomLevelASMesh {
    RenderBufferReference indexBuffer;
    RenderBufferReference vertexBuffer;
    RenderFormat indexFormat = RenderFormat::UNKNOWN;
    RenderFormat vertexFormat = RenderFormat::UNKNOWN;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    uint32_t vertexStride = 0;
    bool isOpaque = false;
};

// buildData is held by value, so copying the info copies its bytes.
struct RenderBottomLevelASBuildInfo {
    uint32_t meshCount = 0;
    uint32_t primitiveCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
    std::vector<uint8_t> buildData;
};

// instanceMask defaults to 0xFF.
struct RenderTopLevelASInstance {
    RenderBufferReference bottomLevelAS;
    uint32_t instanceID = 0;
    uint32_t instanceMask = 0xFF;
    uint32_t instanceContributionToHitGroupIndex = 0;
    bool cullDisable = false;
    // Three rows of four floats. The first three columns hold an identity matrix and the fourth
    // column is zero.
    float transform[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
};

// instancesBufferData is an owned byte vector, like buildData in the bottom-level info.
struct RenderTopLevelASBuildInfo {
    std::vector<uint8_t> instancesBufferData;
    uint32_t instanceCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
};

struct RenderShaderBindingGroup {
    const RenderPipelineProgram *pipelinePrograms = nullptr;
    uint32_t pipelineProgramsCount = 0;
};

// Four groups, one each for ray generation, miss, hit group and callable.
struct RenderShaderBindingGroups {
    RenderShaderBindingGroup rayGen;
    RenderShaderBindingGroup miss;
    RenderShaderBindingGroup hitGroup;
    RenderShaderBindingGroup callable;
};

struct RenderShaderBindingGroupInfo {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t stride = 0;
    uint32_t startIndex = 0;
};

// The same four groups as RenderShaderBindingGroups, each given an offset, size, stride and start
// index.
struct RenderShaderBindingGroupsInfo {
    RenderShaderBindingGroupInfo rayGen;
    RenderShaderBindingGroupInfo miss;
    RenderShaderBindingGroupInfo hitGroup;
    RenderShaderBindingGroupInfo callable;
};

// The table's bytes come with the placement of each of the four groups inside them.
struct RenderShaderBindingTableInfo {
    std::vector<uint8_t> tableBufferData;
    RenderShaderBindingGroupsInfo groups;
};

// ---- Framebuffers, swap chains and windows -------------------------------------------------

// The window the swap chain presents into: the platform's plain value, so that no window-system
// or SDL header reaches the layer's users.
using RenderWindow = vurk::platform::NativeWindow;

// Both color arrays share colorAttachmentsCount, so each array that is given must hold that many
// entries.
struct RenderFramebufferDesc {
    const RenderTexture *const *colorAttachments = nullptr;
    const RenderTextureView *const *colorAttachmentViews = nullptr;
    uint32_t colorAttachmentsCount = 0;
    const RenderTexture *depthAttachment = nullptr;
    const RenderTextureView *depthAttachmentView = nullptr;
    bool depthAttachmentReadOnly = false;
};

// textureCount and maxFrameLatency both start at 0.
struct RenderSwapChainDesc {
    RenderWindow window;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t textureCount = 0;
    bool presentWaitEnabled = false;
    uint32_t maxFrameLatency = 0;
};

// ---- Recording values ----------------------------------------------------------------------

struct RenderViewport {
    // Depth defaults to the range 0 to 1; the size starts at 0x0.
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float minDepth = 0.0f;
    float maxDepth = 1.0f;
};

// The edges of a rect are signed, while a RenderBox uses unsigned edges.
struct RenderRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct RenderBox {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t front = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t back = 0;
};

// Defaults to opaque black, since alpha starts at 1.
struct RenderColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
};

namespace RenderBarrierStage {
enum : uint32_t {
    NONE = 0x0,
    GRAPHICS = 0x1,
    COMPUTE = 0x2,
    COPY = 0x4,
    // ALL is 0x1 | 0x2 | 0x4, which is 0x7.
    ALL = GRAPHICS | COMPUTE | COPY,
};
}
using RenderBarrierStages = uint32_t;

// Whether the device still runs the work it is given. Once a submission fails or the device is
// lost the status stays so (a loss may still follow a failed submission): work submitted since may
// never finish, so the caller stops rendering rather than waiting for it.
enum class RenderDeviceStatus : uint32_t { OK = 0, SUBMIT_FAILED = 1, DEVICE_LOST = 2 };

namespace RenderBufferAccessBit {
// READ | WRITE is 0x3.
enum : uint32_t { NONE = 0x0, READ = 0x1, WRITE = 0x2 };
}
using RenderBufferAccess = uint32_t;

// Holds a non-const buffer pointer, unlike the const references used elsewhere.
struct RenderBufferBarrier {
    RenderBuffer *buffer = nullptr;
    RenderBufferAccess accessBits = RenderBufferAccessBit::NONE;
};

struct RenderTextureBarrier {
    RenderTexture *texture = nullptr;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

enum class RenderTextureCopyType : uint32_t { UNKNOWN = 0, SUBRESOURCE = 1, PLACED_FOOTPRINT = 2 };

// Names either a texture subresource or a footprint placed in a buffer. type tells which union
// member is the one written; each factory sets only its own pointer and leaves the other null.
struct RenderTextureCopyLocation {
    const RenderTexture *texture = nullptr;
    const RenderBuffer *buffer = nullptr;
    RenderTextureCopyType type = RenderTextureCopyType::UNKNOWN;
    union {
        struct {
            RenderFormat format;
            uint32_t width;
            uint32_t height;
            uint32_t depth;
            uint32_t rowWidth;
            uint64_t offset;
        } placedFootprint;
        struct {
            uint32_t mipLevel;
            uint32_t arrayIndex;
        } subresource;
    };

    // Zero-fills placedFootprint, the larger union member. Without this constructor the union
    // would start out uninitialized.
    RenderTextureCopyLocation() : placedFootprint{} {}

    // Subresource(tex, 2) gives mip level 2 at array index 0, with buffer left null.
    static RenderTextureCopyLocation Subresource(const RenderTexture *texture, uint32_t mipLevel = 0, uint32_t arrayIndex = 0) {
        RenderTextureCopyLocation loc;
        loc.texture = texture;
        loc.type = RenderTextureCopyType::SUBRESOURCE;
        loc.subresource.mipLevel = mipLevel;
        loc.subresource.arrayIndex = arrayIndex;
        return loc;
    }

    // PlacedFootprint(buf, R8G8B8A8_UNORM, 64, 64, 1, 256) places a 64x64 footprint at offset 0
    // with texture left null. rowWidth is set on its own, apart from width.
    static RenderTextureCopyLocation PlacedFootprint(const RenderBuffer *buffer, RenderFormat format, uint32_t width,
                                                     uint32_t height, uint32_t depth, uint32_t rowWidth,
                                                     uint64_t offset = 0) {
        RenderTextureCopyLocation loc;
        loc.buffer = buffer;
        loc.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        loc.placedFootprint.format = format;
        loc.placedFootprint.width = width;
        loc.placedFootprint.height = height;
        loc.placedFootprint.depth = depth;
        loc.placedFootprint.rowWidth = rowWidth;
        loc.placedFootprint.offset = offset;
        return loc;
    }
};

// Starts at MIN = 0 with no UNKNOWN value, so a zero-filled RenderResolveMode means MIN.
enum class RenderResolveMode : uint32_t { MIN = 0, MAX = 1, AVERAGE = 2 };

} // namespace lattice
