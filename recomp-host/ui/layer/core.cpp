/*
 * Holds the menu layer's process-wide state and the default system-interface behaviour. One static
 * Globals object, built on first use, keeps the system and render interfaces, the listener
 * instancer, the font engine and the owned contexts. Initialise creates the font engine, and
 * CreateContext and LoadFontFace fail until it has run. Shutdown drops the contexts before
 * releasing the font textures and the engine, and a later Initialise builds a fresh engine.
 * RenderInterfaceCompatibility owns an adapter that sends each render call back to it.
 */
#include <cstdio>

#include "internal.h"

namespace Rml {

// The flush makes each line appear at once, even if stderr has been given a buffer.
void LogLine(const String &text) {
    std::fprintf(stderr, "[vurk-ui] %s\n", text.c_str());
    std::fflush(stderr);
}

int SystemInterface::TranslateString(String &translated, const String &input) {
    translated = input;
    return 0;
}

// A path starting with '/' is kept whole. Otherwise the path replaces whatever follows the
// document path's last slash, so "menus/main.rml" and "img/a.png" give "menus/img/a.png". When the
// document path has no slash, the path is returned as it is.
void SystemInterface::JoinPath(String &translated_path, const String &document_path, const String &path) {
    if (!path.empty() && path[0] == '/') {
        translated_path = path;
        return;
    }
    auto slash = document_path.rfind('/');
    translated_path = slash == String::npos ? path : document_path.substr(0, slash + 1) + path;
}

bool SystemInterface::LogMessage(Log::Type, const String &message) {
    LogLine(message);
    return true;
}

namespace {
// Holds a reference to the compatibility object that owns it through adapter_, so the adapter goes
// when its owner goes.
class CompatibilityAdapter final : public RenderInterface {
public:
    explicit CompatibilityAdapter(RenderInterfaceCompatibility &inner) : inner_(inner) {}
    void RenderGeometry(Vertex *v, int n, int *i, int m, TextureHandle t, const Vector2f &tr) override {
        inner_.RenderGeometry(v, n, i, m, t, tr);
    }
    void EnableScissorRegion(bool e) override { inner_.EnableScissorRegion(e); }
    void SetScissorRegion(int x, int y, int w, int h) override { inner_.SetScissorRegion(x, y, w, h); }
    bool LoadTexture(TextureHandle &h, Vector2i &d, const String &s) override { return inner_.LoadTexture(h, d, s); }
    bool GenerateTexture(TextureHandle &h, const byte *s, const Vector2i &d) override {
        return inner_.GenerateTexture(h, s, d);
    }
    void ReleaseTexture(TextureHandle h) override { inner_.ReleaseTexture(h); }
    void SetTransform(const Matrix4f *t) override { inner_.SetTransform(t); }

private:
    RenderInterfaceCompatibility &inner_;
};
} // namespace

RenderInterfaceCompatibility::RenderInterfaceCompatibility()
    : adapter_(std::make_unique<CompatibilityAdapter>(*this)) {}
RenderInterfaceCompatibility::~RenderInterfaceCompatibility() = default;

namespace detail {
// As a function-local static it is built on the first call, with initialisation that C++ makes
// thread-safe.
Globals &GetGlobals() {
    static Globals globals;
    return globals;
}
} // namespace detail

void SetSystemInterface(SystemInterface *system_interface) { detail::GetGlobals().system = system_interface; }
SystemInterface *GetSystemInterface() { return detail::GetGlobals().system; }
void SetRenderInterface(RenderInterface *render_interface) { detail::GetGlobals().render = render_interface; }
RenderInterface *GetRenderInterface() { return detail::GetGlobals().render; }

bool Initialise() {
    auto &g = detail::GetGlobals();
    if (!g.fonts) g.fonts = std::make_unique<detail::FontEngine>();
    g.initialised = true;
    return true;
}

// Contexts go first. Font textures are then released, and only after that is the engine reset.
void Shutdown() {
    auto &g = detail::GetGlobals();
    g.contexts.clear();
    if (g.fonts) {
        g.fonts->ReleaseTextures();
        g.fonts.reset();
    }
    g.initialised = false;
}

// Returns null before Initialise or when the name is already taken. The global list owns the
// context until Shutdown.
Context *CreateContext(const String &name, Vector2i dimensions) {
    auto &g = detail::GetGlobals();
    if (!g.initialised || GetContext(name) != nullptr) return nullptr;
    g.contexts.push_back(std::make_unique<Context>(name, dimensions));
    return g.contexts.back().get();
}

Context *GetContext(const String &name) {
    for (auto &context : detail::GetGlobals().contexts) {
        if (context->GetName() == name) return context.get();
    }
    return nullptr;
}

// Fails before Initialise, because no font engine exists yet.
bool LoadFontFace(const String &path, bool fallback_face, Style::FontWeight weight) {
    auto &g = detail::GetGlobals();
    if (!g.fonts) return false;
    return g.fonts->LoadFace(path, fallback_face, weight);
}

namespace Factory {
// Only one instancer is kept; registering another replaces it.
void RegisterEventListenerInstancer(EventListenerInstancer *instancer) { detail::GetGlobals().instancer = instancer; }
} // namespace Factory

} // namespace Rml
