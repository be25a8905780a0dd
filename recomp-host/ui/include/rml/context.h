// A context holds documents, their data models, the focus and hover state, and turns input calls
// into events. Update lays out what changed; Render draws through the render interface.
#pragma once

#include <memory>
#include <string>

#include "rml/data_model.h"
#include "rml/element.h"
#include "rml/input.h"
#include "rml/types.h"

namespace Rml {

namespace detail {
struct ContextState;
}

class Context {
public:
    Context(String name, Vector2i dimensions);
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    const String &GetName() const;

    // A document that does not parse is logged with its file, line and reason and loads empty.
    ElementDocument *LoadDocument(const String &path);
    ElementDocument *LoadDocumentFromMemory(const String &markup, const String &source = "[from memory]");
    void UnloadDocument(ElementDocument *document);

    void SetDimensions(Vector2i dimensions);
    Vector2i GetDimensions() const;
    void SetDensityIndependentPixelRatio(float ratio);
    float GetDensityIndependentPixelRatio() const;

    bool Update();
    bool Render();

    Element *GetRootElement();
    Element *GetFocusElement();
    Element *GetHoverElement();
    Element *GetElementAtPoint(Vector2f point);

    // Each returns true when no element took the input, so it may go on to the application.
    bool ProcessKeyDown(Input::KeyIdentifier key, int modifiers);
    bool ProcessKeyUp(Input::KeyIdentifier key, int modifiers);
    bool ProcessTextInput(const String &text);
    bool ProcessMouseMove(int x, int y, int modifiers);
    bool ProcessMouseButtonDown(int button, int modifiers);
    bool ProcessMouseButtonUp(int button, int modifiers);
    bool ProcessMouseWheel(float delta, int modifiers);
    bool ProcessMouseLeave();

    // An invalid constructor when the name is taken.
    DataModelConstructor CreateDataModel(const String &name);
    DataModelConstructor GetDataModel(const String &name);
    bool RemoveDataModel(const String &name);

    detail::ContextState &state() { return *state_; }

private:
    std::unique_ptr<detail::ContextState> state_;
};

} // namespace Rml
