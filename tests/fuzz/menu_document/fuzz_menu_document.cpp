// The menus' documents: markup with its style block, bindings to a data model and event
// attributes. Every input is loaded, laid out, drawn through a render interface that only counts,
// and given a few key presses and a click.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "rml/core.h"

namespace {

// Element type of the "rows" array in the data model; its three members are bound by name, so
// markup can reach them.
struct Row {
    std::string label;
    int cap = 0;
    bool on = false;
};

// Draws nothing: `RenderGeometry` sums the alpha of each vertex an index names, and skips indices
// at or past the vertex count.
class CountingInterface : public Rml::RenderInterface {
public:
    void RenderGeometry(Rml::Vertex *v, int n, int *i, int m, Rml::TextureHandle, const Rml::Vector2f &) override {
        for (int k = 0; k < m; k++) sum += uint64_t(i[k] < n ? v[i[k]].colour.alpha : 0);
    }
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
    // File textures always fail to load, while generated ones get a nonzero handle.
    bool LoadTexture(Rml::TextureHandle &, Rml::Vector2i &, const Rml::String &) override { return false; }
    bool GenerateTexture(Rml::TextureHandle &h, const Rml::byte *, const Rml::Vector2i &) override {
        h = 2;
        return true;
    }
    void ReleaseTexture(Rml::TextureHandle) override {}
    void SetTransform(const Rml::Matrix4f *) override {}
    // Gathered only so that every indexed vertex is actually read.
    uint64_t sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static CountingInterface render;
    // Runs once per process: the render interface must be set before `Rml::Initialise`.
    static bool started = [] {
        Rml::SetRenderInterface(&render);
        return Rml::Initialise();
    }();
    (void)started;
    Rml::Context *context = Rml::CreateContext("fuzz", {640, 480});
    if (!context) return 0;
    // Values for the document's bindings: two rows, a string and a number.
    std::vector<Row> rows = {{"a", 1, true}, {"b", 0, false}};
    std::string text = "On";
    int number = 5;
    Rml::DataModelConstructor model = context->CreateDataModel("m");
    auto row = model.RegisterStruct<Row>();
    row.RegisterMember("label", &Row::label).RegisterMember("cap", &Row::cap).RegisterMember("on", &Row::on);
    model.RegisterArray<std::vector<Row>>();
    model.Bind("rows", &rows);
    model.Bind("text", &text);
    model.Bind("number", &number);
    // Appends a row whose `cap` is the first argument, or 0 without arguments; marking "rows"
    // dirty makes bound views refresh on the next update.
    model.BindEventCallback("grow", [&](Rml::DataModelHandle handle, Rml::Event &, const Rml::VariantList &args) {
        rows.push_back({"n", args.empty() ? 0 : args[0].Get<int>(), true});
        handle.DirtyVariable("rows");
    });

    // The input is the whole document, markup and style; the name only labels it.
    Rml::ElementDocument *document = context->LoadDocumentFromMemory(std::string(vurk::fuzz::as_text(data, size)), "fuzz.rml");
    document->Show();
    context->Update();
    context->Render();
    // Tab and the arrow keys move focus and change focused controls, reaching event attributes
    // without a pointer.
    for (auto key : {Rml::Input::KI_TAB, Rml::Input::KI_RIGHT, Rml::Input::KI_TAB, Rml::Input::KI_LEFT}) {
        context->ProcessKeyDown(key, 0);
        context->ProcessKeyUp(key, 0);
    }
    // A click and a wheel step at (20, 20), near the top-left where content is laid out first.
    context->ProcessMouseMove(20, 20, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    context->ProcessMouseWheel(1, 0);
    context->Update();
    context->Render();
    // Contexts live until shutdown; a fresh start keeps inputs apart.
    Rml::Shutdown();
    // Initialised again before returning, since the one-time start above runs only for the first
    // input.
    Rml::Initialise();
    return 0;
}
