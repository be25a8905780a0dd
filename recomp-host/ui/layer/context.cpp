// Input into events, focus and hover, and the update and render passes of one context.
#include <algorithm>

#include "internal.h"

namespace Rml {

using detail::ElementAccess;

// The state sits behind a pointer, and each context starts with its own root element; documents
// are attached beneath it later.
Context::Context(String name, Vector2i dimensions) : state_(std::make_unique<detail::ContextState>()) {
    state_->name = std::move(name);
    state_->dimensions = dimensions;
    state_->root = std::make_unique<Element>("#root");
}

Context::~Context() {
    // Documents go while the models their bindings name still stand.
    state_->documents.clear();
    // The focus, hover and active pointers are cleared before the root is released, so none of
    // them names a destroyed element. Models are cleared last, after every element is gone.
    state_->focus = state_->hover = state_->active = nullptr;
    state_->root.reset();
    state_->models.clear();
}

const String &Context::GetName() const { return state_->name; }

// An unchanged size does nothing. A change only marks layout dirty, and the next Update lays the
// documents out again.
void Context::SetDimensions(Vector2i dimensions) {
    if (dimensions.x == state_->dimensions.x && dimensions.y == state_->dimensions.y) return;
    state_->dimensions = dimensions;
    state_->layout_dirty = true;
}
Vector2i Context::GetDimensions() const { return state_->dimensions; }

// The ratio is compared exactly. A change marks both style and layout dirty, so the next Update
// recomputes both.
void Context::SetDensityIndependentPixelRatio(float ratio) {
    if (ratio == state_->dp_ratio) return;
    state_->dp_ratio = ratio;
    state_->style_dirty = state_->layout_dirty = true;
}
float Context::GetDensityIndependentPixelRatio() const { return state_->dp_ratio; }

// Models refresh their views before styles and layout run, so changes made by data views are
// styled and laid out in the same call. Each pass runs only when its flag is set, and the result
// is always true.
bool Context::Update() {
    for (auto &[name, model] : state_->models) model->Update();
    if (state_->style_dirty) detail::ComputeStyles(*this);
    if (state_->layout_dirty) detail::LayoutDocuments(*this);
    return true;
}

// If no render interface has been set through SetRenderInterface, nothing is drawn and the result
// is false.
bool Context::Render() {
    RenderInterface *render = detail::GetGlobals().render;
    if (!render) return false;
    detail::RenderDocuments(*this, *render);
    return true;
}

Element *Context::GetRootElement() { return state_->root.get(); }
Element *Context::GetFocusElement() { return state_->focus; }
Element *Context::GetHoverElement() { return state_->hover; }
Element *Context::GetElementAtPoint(Vector2f point) { return detail::HitTest(*this, point); }

namespace {
// Keys go to the focused element. Without focus they go to the last visible document in the list.
// The result is null when there is neither, and callers then report the input as not taken (true).
Element *keyTarget(detail::ContextState &state) {
    if (state.focus) return state.focus;
    for (auto it = state.documents.rbegin(); it != state.documents.rend(); ++it)
        if ((*it)->IsVisible()) return *it;
    return nullptr;
}

// Sets or clears the pseudo-class on the element and on every ancestor up to the root. A null
// start does nothing.
void setChain(Element *from, const String &pseudo, bool set) {
    for (Element *e = from; e; e = e->GetParentNode()) detail::SetPseudoClass(*e, pseudo, set);
}
} // namespace

// Returns true when the key was not taken, meaning the keydown propagated and no element holds
// focus.
bool Context::ProcessKeyDown(Input::KeyIdentifier key, int modifiers) {
    Element *target = keyTarget(*state_);
    if (!target) return true;
    bool propagated = target->DispatchEvent("keydown", {{"key_identifier", int(key)}, {"modifiers", modifiers}});
    // Tab, unless a listener stops it, moves focus through the owner document's tab order and is
    // always consumed, even when that order is empty.
    if (key == Input::KI_TAB && propagated) {
        std::vector<Element *> order;
        if (ElementDocument *document = target->GetOwnerDocument()) detail::CollectTabOrder(*document, order);
        if (!order.empty()) {
            auto it = std::find(order.begin(), order.end(), state_->focus);
            bool back = (modifiers & Input::KM_SHIFT) != 0;
            size_t n = order.size();
            // Adding n-1 instead of subtracting 1 keeps the size_t from wrapping. With n=3: focus
            // at 2 goes forward to (2+1)%3=0, and focus at 0 goes back to (0+2)%3=2. With focus
            // outside the order, forward picks 0 and back picks 2.
            size_t index = it == order.end() ? (back ? n - 1 : 0)
                                             : (size_t(it - order.begin()) + (back ? n - 1 : 1)) % n;
            order[index]->Focus(true);
        }
        return false;
    }
    // A key that propagated still counts as taken while an element has focus.
    return propagated && state_->focus == nullptr;
}

bool Context::ProcessKeyUp(Input::KeyIdentifier key, int modifiers) {
    Element *target = keyTarget(*state_);
    if (!target) return true;
    return target->DispatchEvent("keyup", {{"key_identifier", int(key)}, {"modifiers", modifiers}}) &&
           state_->focus == nullptr;
}

bool Context::ProcessTextInput(const String &text) {
    Element *target = keyTarget(*state_);
    if (!target) return true;
    return target->DispatchEvent("textinput", {{"text", text}}) && state_->focus == nullptr;
}

// Update runs first so the hit test sees the current layout. The result is true only when no
// element lies under the pointer.
bool Context::ProcessMouseMove(int x, int y, int modifiers) {
    state_->mouse = {float(x), float(y)};
    Update();
    Element *hover = detail::HitTest(*this, state_->mouse);
    // The old chain loses :hover before the new chain gains it, so an ancestor shared by both
    // chains ends up set. In the reverse order it would be cleared. mouseout is sent before
    // mouseover.
    if (hover != state_->hover) {
        Element *old = state_->hover;
        setChain(old, "hover", false);
        state_->hover = hover;
        setChain(hover, "hover", true);
        if (old) old->DispatchEvent("mouseout");
        if (hover) hover->DispatchEvent("mouseover");
    }
    if (hover) hover->DispatchEvent("mousemove", {{"mouse_x", x}, {"mouse_y", y}, {"modifiers", modifiers}});
    return hover == nullptr;
}

// Only the left button (0) sets :active and moves focus. Focus goes to the nearest element, from
// the hovered one upward, whose tab index is Auto and whose Focus call succeeds. Any press over an
// element is consumed.
bool Context::ProcessMouseButtonDown(int button, int modifiers) {
    Element *hover = state_->hover;
    if (!hover) return true;
    if (button == 0) {
        state_->active = hover;
        setChain(hover, "active", true);
        for (Element *e = hover; e; e = e->GetParentNode()) {
            if (e->GetComputedValues().tab_index() == Style::TabIndex::Auto && e->Focus()) break;
        }
    }
    hover->DispatchEvent("mousedown", {{"button", button}, {"modifiers", modifiers}});
    return false;
}

// The :active chain is cleared even when the release happens off the menu. A click fires only when
// the release lands on the pressed element or one of its descendants.
bool Context::ProcessMouseButtonUp(int button, int modifiers) {
    Element *hover = state_->hover;
    Element *active = state_->active;
    if (button == 0 && active) {
        setChain(active, "active", false);
        state_->active = nullptr;
    }
    if (!hover) return true;
    hover->DispatchEvent("mouseup", {{"button", button}, {"modifiers", modifiers}});
    if (button == 0 && active) {
        for (Element *e = hover; e; e = e->GetParentNode()) {
            if (e == active) {
                active->Click();
                break;
            }
        }
    }
    return false;
}

// Scrolls the nearest element, from the hover upward, whose overflow-y is auto or scroll and whose
// content is taller than its client area. Each wheel unit is 40 pixels times the dp ratio; for
// example, delta 2 at ratio 1.5 moves 120 pixels. The event's result does not stop the scroll.
bool Context::ProcessMouseWheel(float delta, int modifiers) {
    Update();
    for (Element *e = state_->hover; e; e = e->GetParentNode()) {
        auto overflow = e->GetComputedValues().overflow_y();
        if ((overflow == Style::Overflow::Auto || overflow == Style::Overflow::Scroll) &&
            e->GetScrollHeight() > e->GetClientHeight()) {
            e->DispatchEvent("mousescroll", {{"wheel_delta", delta}, {"modifiers", modifiers}});
            e->SetScrollTop(e->GetScrollTop() + delta * 40.0f * state_->dp_ratio);
            return false;
        }
    }
    return true;
}

// Clears the hover chain and sends mouseout, but leaves any active element in place.
bool Context::ProcessMouseLeave() {
    if (state_->hover) {
        setChain(state_->hover, "hover", false);
        state_->hover->DispatchEvent("mouseout");
        state_->hover = nullptr;
    }
    return true;
}

// operator[] makes an empty slot for a new name. An existing model is not replaced; the caller
// gets an empty constructor instead.
DataModelConstructor Context::CreateDataModel(const String &name) {
    auto &slot = state_->models[name];
    if (slot) return DataModelConstructor();
    slot = std::make_unique<DataModel>(name);
    return DataModelConstructor(slot.get());
}

DataModelConstructor Context::GetDataModel(const String &name) {
    auto it = state_->models.find(name);
    return it == state_->models.end() ? DataModelConstructor() : DataModelConstructor(it->second.get());
}

bool Context::RemoveDataModel(const String &name) { return state_->models.erase(name) != 0; }

namespace detail {
// Clears every context pointer that names the element and removes it from the document list, so
// none of them keeps pointing at it afterwards.
void ForgetElement(Context &context, Element *element) {
    auto &state = context.state();
    for (Element **slot : {&state.focus, &state.hover, &state.active})
        if (*slot == element) *slot = nullptr;
    auto &docs = state.documents;
    docs.erase(std::remove(docs.begin(), docs.end(), element), docs.end());
}
} // namespace detail

} // namespace Rml
