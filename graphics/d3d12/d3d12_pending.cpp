// Creation slots whose objects are not built yet on this back end: each answers with nothing and
// one line, so a caller falls back as it does for any failed creation.
#include "d3d12_backend.h"

namespace lattice {

std::unique_ptr<RenderPipeline> D3D12Device::createGraphicsPipeline(const RenderGraphicsPipelineDesc &) {
    printNotBuilt("A graphics pipeline");
    return nullptr;
}

} // namespace lattice
