// One menu frame after one data change (the model's refresh, the new layout and the geometry of a
// settings-sized document of about 200 elements), as a ratio to generating the same geometry with
// no layout pass, in the same run. Goal: at most 3. The full frame's time is reported beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "rml/core.h"

namespace {

using Clock = std::chrono::steady_clock;

// Copies every piece of geometry, as the real interface copies it into its upload buffers.
class CopyingInterface : public Rml::RenderInterface {
public:
    // Appends each call's vertices and indices after the used counts, resizing to fit: with used_v
    // 100 and n 4, vertices becomes 104 long and the copy lands at 100. Resize keeps capacity, so
    // after the first frame copies usually do not reallocate.
    void RenderGeometry(Rml::Vertex *v, int n, int *i, int m, Rml::TextureHandle, const Rml::Vector2f &) override {
        vertices.resize(used_v + size_t(n));
        indices.resize(used_i + size_t(m));
        std::memcpy(vertices.data() + used_v, v, size_t(n) * sizeof(Rml::Vertex));
        std::memcpy(indices.data() + used_i, i, size_t(m) * sizeof(int));
        used_v += size_t(n), used_i += size_t(m);
        draws++;
    }
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
    // Loading textures from files fails, while generated textures get increasing handles from 2,
    // so each generated texture has a distinct nonzero handle.
    bool LoadTexture(Rml::TextureHandle &, Rml::Vector2i &, const Rml::String &) override { return false; }
    bool GenerateTexture(Rml::TextureHandle &handle, const Rml::byte *, const Rml::Vector2i &) override {
        handle = next++;
        return true;
    }
    void ReleaseTexture(Rml::TextureHandle) override {}
    void SetTransform(const Rml::Matrix4f *) override {}
    // Zeroes the counts but keeps the vectors' storage for the next frame.
    void reset() { used_v = used_i = 0, draws = 0; }

    std::vector<Rml::Vertex> vertices;
    std::vector<int> indices;
    size_t used_v = 0, used_i = 0;
    int draws = 0;
    Rml::TextureHandle next = 2;
};

// label, p0 and k0 are the members registered with the data model and shown by the document.
struct Row {
    std::string label, p0, k0;
    int cap = 0;
};

// The data-for loop expands one config-option row per element of rows, and bind_status is the only
// binding the timed loop changes.
std::string settingsDocument() {
    std::string rml = R"doc(<rml><head><style>
        body { width: 1200px; padding: 20px; font-family: Lato; font-size: 18px; color: #e0e0e0; background-color: #101018; }
        tab { width: 120px; height: 30px; background-color: #303040; margin: 0px 4px; }
        .config-option { display: flex; height: 28px; margin: 2px 0px; background-color: #1c1c28; }
        .label { width: 300px; } button { width: 120px; height: 24px; background-color: #404058; margin: 0px 4px; }
        #rows { height: 700px; overflow-y: auto; }
        </style></head><body data-model="controls">
        <tabset id="config_tabset"><tab id="tab_general">General</tab><tab id="tab_controls">Controls</tab>
        <tab id="tab_graphics">Graphics</tab><panel><div id="rows">
        <div class="config-option" data-for="row, i : rows"><span class="label">{{row.label}}</span>
        <button data-event-click="rebind(i, 0, 0)">{{row.p0}}</button><button>{{row.k0}}</button></div>
        </div><div id="status">{{bind_status}}</div></panel><panel/><panel/></tabset></body></rml>)doc";
    return rml;
}

void BM_FrameAfterOneChangeVsGeometryOnly(benchmark::State &state) {
    CopyingInterface render;
    Rml::SetRenderInterface(&render);
    Rml::Initialise();
    // Text needs a loaded font face to produce geometry, so without it the benchmark skips.
    if (!Rml::LoadFontFace(UI_FONTS_DIR "/LatoLatin-Regular.ttf")) {
        state.SkipWithError("no menu font: build vurk_ui_fonts (fonts-lato)");
        return;
    }
    Rml::Context *context = Rml::CreateContext("bench", {1280, 800});
    // 45 rows with label, pad and key text; cap stays 0.
    std::vector<Row> rows(45);
    for (size_t i = 0; i < rows.size(); i++) rows[i] = {"Input " + std::to_string(i), "button:a", "key:X"};
    std::string status = "Choose a slot, then press the new button or key.";
    // The model must be registered and bound before the document loads, since the body's
    // data-model attribute refers to "controls".
    Rml::DataModelConstructor model = context->CreateDataModel("controls");
    auto handle = model.RegisterStruct<Row>();
    handle.RegisterMember("label", &Row::label).RegisterMember("p0", &Row::p0).RegisterMember("k0", &Row::k0);
    model.RegisterArray<std::vector<Row>>();
    model.Bind("rows", &rows);
    model.Bind("bind_status", &status);
    Rml::DataModelHandle models = model.GetModelHandle();
    Rml::ElementDocument *document = context->LoadDocumentFromMemory(settingsDocument());
    document->Show();
    // One untimed update and render, so the first timed iteration does not include the initial
    // layout and font texture generation.
    context->Update();
    context->Render();

    double frameSeconds = 0, geometrySeconds = 0;
    int counter = 0;
    for (auto _ : state) {
        // A status that changes every iteration, cycling through 18 values, is marked dirty so
        // Update has a real change to propagate.
        status = "Input " + std::to_string(counter++ % 18) + ": press a key";
        models.DirtyVariable("bind_status");
        auto start = Clock::now();
        render.reset();
        // The frame time covers Update, with the model refresh and layout, and Render together.
        context->Update();
        context->Render();
        frameSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        // A second Render with nothing changed in between measures geometry generation and copying
        // alone.
        render.reset();
        context->Render();
        geometrySeconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(render.vertices.data());
    }
    // A 300 µs frame against 120 µs of geometry gives 2.5; a zero geometry time reports 0.
    state.counters["frame_to_geometry_only"] = geometrySeconds > 0 ? frameSeconds / geometrySeconds : 0;
    state.counters["frame_us"] = benchmark::Counter(frameSeconds * 1e6 / double(state.iterations()));
    // reset() zeroes the count before each Render, so this is the last geometry-only pass's draw
    // count.
    state.counters["draws"] = render.draws;
    // The context shuts down while the copying interface is still set, and only then is the
    // interface cleared.
    Rml::Shutdown();
    Rml::SetRenderInterface(nullptr);
}
BENCHMARK(BM_FrameAfterOneChangeVsGeometryOnly)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
