// The menu layer's entry: the system and render interfaces it calls, start and shutdown, contexts,
// font faces and the listener instancer.
#pragma once

#include <memory>
#include <string>

#include "rml/context.h"
#include "rml/types.h"

namespace Rml {

namespace Log {
enum Type { LT_ERROR, LT_WARNING, LT_INFO, LT_DEBUG };
}

class SystemInterface {
public:
    virtual ~SystemInterface() = default;
    virtual double GetElapsedTime() = 0;
    virtual int TranslateString(String &translated, const String &input);
    virtual void JoinPath(String &translated_path, const String &document_path, const String &path);
    virtual bool LogMessage(Log::Type type, const String &message);
    virtual void SetMouseCursor(const String &) {}
    virtual void SetClipboardText(const String &) {}
    virtual void GetClipboardText(String &text) { text.clear(); }
    virtual void ActivateKeyboard(Vector2f, float) {}
    virtual void DeactivateKeyboard() {}
};

// What the layer draws through: one call per piece of geometry, with a texture handle that the
// interface gave out (0 for untextured geometry).
class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    virtual void RenderGeometry(Vertex *vertices, int num_vertices, int *indices, int num_indices,
                                TextureHandle texture, const Vector2f &translation) = 0;
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(int x, int y, int width, int height) = 0;
    virtual bool LoadTexture(TextureHandle &handle, Vector2i &dimensions, const String &source) = 0;
    virtual bool GenerateTexture(TextureHandle &handle, const byte *source, const Vector2i &dimensions) = 0;
    virtual void ReleaseTexture(TextureHandle handle) = 0;
    virtual void SetTransform(const Matrix4f *transform) = 0;
};

// The shape older render interfaces are written in; GetAdaptedInterface is what SetRenderInterface
// takes.
class RenderInterfaceCompatibility {
public:
    RenderInterfaceCompatibility();
    virtual ~RenderInterfaceCompatibility();
    virtual void RenderGeometry(Vertex *vertices, int num_vertices, int *indices, int num_indices,
                                TextureHandle texture, const Vector2f &translation) = 0;
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(int x, int y, int width, int height) = 0;
    virtual bool LoadTexture(TextureHandle &handle, Vector2i &dimensions, const String &source) = 0;
    virtual bool GenerateTexture(TextureHandle &handle, const byte *source, const Vector2i &dimensions) = 0;
    virtual void ReleaseTexture(TextureHandle handle) = 0;
    virtual void SetTransform(const Matrix4f *transform) = 0;
    RenderInterface *GetAdaptedInterface() { return adapter_.get(); }

private:
    std::unique_ptr<RenderInterface> adapter_;
};

struct NonCopyMoveable {
    NonCopyMoveable() = default;
    NonCopyMoveable(const NonCopyMoveable &) = delete;
    NonCopyMoveable &operator=(const NonCopyMoveable &) = delete;
};

void SetSystemInterface(SystemInterface *system_interface);
SystemInterface *GetSystemInterface();
void SetRenderInterface(RenderInterface *render_interface);
RenderInterface *GetRenderInterface();
bool Initialise();
// Releases every context, its documents and the fonts' textures.
void Shutdown();
Context *CreateContext(const String &name, Vector2i dimensions);
Context *GetContext(const String &name);
// Registers a face under its family name, weight and style; the fallback faces serve characters
// the chosen face lacks. Weight Auto takes the face's own.
bool LoadFontFace(const String &path, bool fallback_face = false, Style::FontWeight weight = Style::FontWeight::Auto);

namespace Factory {
void RegisterEventListenerInstancer(EventListenerInstancer *instancer);
}

} // namespace Rml
