/*
 * Maintains the element tree. Each Element owns its children through unique_ptr and keeps
 * attributes, classes, pseudo-classes and event listeners. Changes reach the Context through the
 * owner document and mark its style or layout state dirty. An event bubbles through listeners from
 * the target up to the root, then default actions run along the same path. The tab set, panel,
 * range, select and option controls override those actions and IsDisplayed, so their state follows
 * from their siblings and the value attribute.
 */
#include <algorithm>
#include <cmath>
#include <sstream>

#include "controls.h"
#include "internal.h"

namespace Rml {

using detail::ElementAccess;

// Edges are indexed top, right, bottom, left, and each larger area adds the next ring. Content
// 100x20 with a padding of 4 on each side gives a padding size of 108x28.
Vector2f Box::GetSize(BoxArea area) const {
    Vector2f size = content;
    if (area == BoxArea::Content) return size;
    size.x += padding[1] + padding[3], size.y += padding[0] + padding[2];
    if (area == BoxArea::Padding) return size;
    size.x += border[1] + border[3], size.y += border[0] + border[2];
    if (area == BoxArea::Border) return size;
    size.x += margin[1] + margin[3], size.y += margin[0] + margin[2];
    return size;
}

Element::Element(String tag) : tag_(std::move(tag)) {}

Element::~Element() {
    // Children go first, while this element and its document still stand.
    children_.clear();
    for (DataModel *model : bound_models_) model->ForgetElement(this);
    if (Context *context = GetContext()) detail::ForgetElement(*context, this);
}

// Unlike SetAttribute, this marks style dirty even when the id is unchanged.
void Element::SetId(const String &id) {
    id_ = id;
    attributes_["id"] = id;
    MarkLayoutDirty(true);
}

void Element::SetAttribute(const String &name, const String &value) {
    auto it = attributes_.find(name);
    // An unchanged value returns early, so no dirty marking and no OnAttributeChange call happen.
    if (it != attributes_.end() && it->second == value) return;
    attributes_[name] = value;
    if (name == "id") {
        id_ = value;
    } else if (name == "class") {
        // The class list is rebuilt by splitting on white space, so "a  b" gives the classes a and
        // b.
        classes_.clear();
        std::istringstream words(value);
        for (String word; words >> word;) classes_.push_back(word);
    }
    // Style is re-resolved only for id, class and style; any other attribute only dirties layout.
    MarkLayoutDirty(name == "id" || name == "class" || name == "style");
    // Subclasses react here, after the id and class state is already up to date.
    OnAttributeChange(name);
}

void Element::RemoveAttribute(const String &name) {
    // Removing an absent attribute does nothing.
    if (attributes_.erase(name) == 0) return;
    if (name == "class") classes_.clear();
    if (name == "id") id_.clear();
    MarkLayoutDirty(true);
    OnAttributeChange(name);
}

bool Element::IsClassSet(const String &name) const {
    return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

void Element::SetClass(const String &name, bool set) {
    if (IsClassSet(name) == set) return;
    if (set) classes_.push_back(name);
    else classes_.erase(std::find(classes_.begin(), classes_.end(), name));
    // Keeps the class attribute in step with the list, without calling OnAttributeChange.
    attributes_["class"] = GetClassNames();
    MarkLayoutDirty(true);
}

String Element::GetClassNames() const {
    String out;
    // Joins the class names with single spaces.
    for (auto &c : classes_) out += (out.empty() ? "" : " ") + c;
    return out;
}

bool Element::IsPseudoClassSet(const String &name) const {
    return std::find(pseudo_classes_.begin(), pseudo_classes_.end(), name) != pseudo_classes_.end();
}

Element *Element::GetChild(int index) const {
    // An out-of-range index gives null.
    return index >= 0 && index < int(children_.size()) ? children_[size_t(index)].get() : nullptr;
}

Element *Element::AppendChild(std::unique_ptr<Element> child) { return InsertChild(std::move(child), GetNumChildren()); }

Element *Element::InsertChild(std::unique_ptr<Element> child, int index) {
    Element *raw = child.get();
    raw->parent_ = this;
    // The owner document is set through the whole inserted subtree. When this is the document
    // itself, the children point at it.
    ElementAccess::setDocument(*raw, document_ ? document_ : dynamic_cast<ElementDocument *>(this));
    // Clamps the index, so -1 inserts first and any index past the end appends.
    index = std::clamp(index, 0, GetNumChildren());
    children_.insert(children_.begin() + index, std::move(child));
    MarkLayoutDirty(true);
    return raw;
}

// Returns ownership of the child, and dropping the result destroys its subtree. A pointer that is
// not a direct child gives null.
std::unique_ptr<Element> Element::RemoveChild(Element *child) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (it->get() == child) {
            std::unique_ptr<Element> out = std::move(*it);
            children_.erase(it);
            MarkLayoutDirty(true);
            return out;
        }
    }
    return nullptr;
}

ElementDocument *Element::GetOwnerDocument() const {
    // A document is its own owner.
    return document_ ? document_ : dynamic_cast<ElementDocument *>(const_cast<Element *>(this));
}

Context *Element::GetContext() const {
    ElementDocument *document = GetOwnerDocument();
    return document ? document->GetContext() : nullptr;
}

// Searches descendants depth first in document order and returns the first match. This element
// itself is not checked.
Element *Element::GetElementById(const String &id) {
    for (auto &child : children_) {
        if (child->id_ == id) return child.get();
        if (Element *found = child->GetElementById(id)) return found;
    }
    return nullptr;
}

bool Element::IsVisible() const { return IsDisplayed() && computed_.visibility_ == Style::Visibility::Visible; }

// data_hidden_ is set by data-if bindings and on data-for placeholders.
bool Element::IsDisplayed() const { return !data_hidden_ && computed_.display_ != Style::Display::None; }

// offset_ is the border box's top-left corner. The margin area subtracts the left and top margins,
// and the inner areas add border and then padding.
Vector2f Element::GetAbsoluteOffset(BoxArea area) const {
    Vector2f at = offset_;
    if (area == BoxArea::Margin) return {at.x - box_.margin[3], at.y - box_.margin[0]};
    if (area == BoxArea::Border) return at;
    at.x += box_.border[3], at.y += box_.border[0];
    if (area == BoxArea::Padding) return at;
    return {at.x + box_.padding[3], at.y + box_.padding[0]};
}

// Gives only the text of descendant text nodes, concatenated, without tags.
String Element::GetInnerRML() const {
    if (is_text_) return text_;
    String out;
    for (auto &child : children_) out += child->GetInnerRML();
    return out;
}

// The text is stored literally as one text child; it is not parsed as markup.
void Element::SetInnerRML(const String &text) {
    children_.clear();
    auto node = std::make_unique<Element>("#text");
    ElementAccess::isText(*node) = true;
    ElementAccess::text(*node) = text;
    AppendChild(std::move(node));
}

bool Element::Focus(bool focus_visible) {
    Context *context = GetContext();
    // Fails with no context, with focus set to none, or on a text node.
    if (!context || computed_.focus_ == Style::Focus::None || is_text_) return false;
    auto &state = context->state();
    Element *old = state.focus;
    if (old != this) {
        if (old) {
            detail::SetPseudoClass(*old, "focus", false);
            detail::SetPseudoClass(*old, "focus-visible", false);
        }
        // Focus moves before blur and focus are dispatched, so handlers already see the new
        // focused element. Focusing the same element again only updates focus-visible.
        state.focus = this;
        if (old) old->DispatchEvent("blur");
        DispatchEvent("focus");
    }
    detail::SetPseudoClass(*this, "focus", true);
    detail::SetPseudoClass(*this, "focus-visible", focus_visible);
    return true;
}

void Element::Blur() {
    Context *context = GetContext();
    if (!context || context->state().focus != this) return;
    detail::SetPseudoClass(*this, "focus", false);
    detail::SetPseudoClass(*this, "focus-visible", false);
    // Focus falls back to the owner document rather than to nothing.
    context->state().focus = GetOwnerDocument();
    DispatchEvent("blur");
}

void Element::Click() { DispatchEvent("click", {{"button", 0}}); }

void Element::ScrollIntoView(ScrollIntoViewOptions options) {
    Context *context = GetContext();
    // Updates first so offsets are current.
    if (context) context->Update();
    for (Element *scroller = parent_; scroller; scroller = scroller->parent_) {
        auto overflow = scroller->computed_.overflow_y_;
        if (overflow != Style::Overflow::Auto && overflow != Style::Overflow::Scroll) continue;
        // Adjusts each ancestor that scrolls vertically. With viewTop 100, height 200 and the
        // element spanning 350 to 380, Nearest gives delta 80.
        float viewTop = scroller->GetAbsoluteOffset(BoxArea::Padding).y;
        float viewHeight = scroller->GetClientHeight();
        float top = offset_.y, bottom = top + box_.GetSize(BoxArea::Border).y;
        float delta = 0;
        bool start = options.vertical == ScrollAlignment::Start;
        bool end = options.vertical == ScrollAlignment::End;
        if (options.vertical == ScrollAlignment::Center) delta = (top + bottom) / 2 - (viewTop + viewHeight / 2);
        else if (start || (!end && top < viewTop)) delta = top - viewTop;
        else if (end || bottom > viewTop + viewHeight) delta = bottom - (viewTop + viewHeight);
        // Nearest leaves an element that is already fully visible where it is.
        if (options.vertical == ScrollAlignment::Nearest && top >= viewTop && bottom <= viewTop + viewHeight) delta = 0;
        if (delta != 0) {
            scroller->SetScrollTop(scroller->scroll_top_ + delta);
            // Updates after each scroll, so outer scrollers see the moved offsets.
            if (context) context->Update();
        }
    }
}

void Element::SetScrollTop(float top) {
    // The range is 0 to scroll height minus client height, so 500 and 200 give at most 300.
    float limit = std::max(0.0f, scroll_height_ - GetClientHeight());
    top = std::clamp(top, 0.0f, limit);
    // An unchanged position sends no scroll event.
    if (top == scroll_top_) return;
    scroll_top_ = top;
    MarkLayoutDirty();
    DispatchEvent("scroll");
}

float Element::GetClientHeight() const { return box_.GetSize(BoxArea::Padding).y; }

bool Element::DispatchEvent(const String &type, const Dictionary &parameters) {
    Event event(this, type, parameters);
    std::vector<Element *> path;
    // The target-to-root path is fixed before any listener runs.
    for (Element *e = this; e; e = e->parent_) path.push_back(e);
    for (Element *e : path) {
        event.SetCurrentElement(e);
        // Each listener list is copied, so listeners added or removed during handling do not
        // disturb this dispatch. Stopping propagation still lets the current element's listeners
        // finish.
        auto listeners = e->listeners_;
        for (auto &[name, listener] : listeners) {
            if (name == type) listener->ProcessEvent(event);
        }
        if (!event.IsPropagating()) break;
    }
    // Default actions run along the path, so a press on a tab's label still changes tab.
    for (Element *e : path) {
        event.SetCurrentElement(e);
        e->ProcessDefaultAction(event);
    }
    // Default actions run along the whole path whatever propagation did. The result is false only
    // if a listener stopped propagation.
    return event.IsPropagating();
}

void Element::AddEventListener(const String &type, EventListener *listener) {
    // Duplicates are allowed, and the element does not take ownership of the listener.
    listeners_.emplace_back(type, listener);
    listener->OnAttach(this);
}

void Element::RemoveEventListener(const String &type, EventListener *listener) {
    // Removes only the first matching entry.
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        if (it->first == type && it->second == listener) {
            listeners_.erase(it);
            listener->OnDetach(this);
            return;
        }
    }
}

void Element::ProcessDefaultAction(Event &) {}

void Element::MarkLayoutDirty(bool style) {
    Context *context = GetContext();
    // An element with no context, such as a detached one, marks nothing.
    if (!context) return;
    context->state().layout_dirty = true;
    if (style) context->state().style_dirty = true;
}

// ---- Documents ---------------------------------------------------------------------------------

ElementDocument::ElementDocument(Context *context, String source)
    : Element("body"), context_(context), source_(std::move(source)) {}

ElementDocument::~ElementDocument() {
    // Children need the document and its context while they go.
    while (GetNumChildren() > 0) RemoveChild(GetChild(GetNumChildren() - 1));
    if (context_) detail::ForgetElement(*context_, this);
    // Cleared so nothing after this point reaches the context through this document.
    context_ = nullptr;
}

void ElementDocument::Show(ModalFlag, FocusFlag focus) {
    shown_ = true;
    MarkLayoutDirty(true);
    // The modal flag is ignored; focus moves unless None or Keep is given.
    if (focus != FocusFlag::None && focus != FocusFlag::Keep) Focus();
}

void ElementDocument::Hide() {
    shown_ = false;
    MarkLayoutDirty(true);
    if (!context_) return;
    auto &state = context_->state();
    // Clears focus, hover and active when they are this document or lie inside it.
    for (Element **slot : {&state.focus, &state.hover, &state.active}) {
        for (Element *e = *slot; e; e = e->GetParentNode()) {
            if (e == this) {
                *slot = nullptr;
                break;
            }
        }
    }
}

// ---- Tab set -----------------------------------------------------------------------------------

int ElementTabSet::GetNumTabs() const {
    // Counts direct tab children only.
    int count = 0;
    for (int i = 0; i < GetNumChildren(); i++) count += GetChild(i)->GetTagName() == "tab";
    return count;
}

void ElementTabSet::SetActiveTab(int index) {
    // The index counts tabs only, not all children. An out-of-range or already active index is
    // ignored.
    if (index < 0 || index >= GetNumTabs() || index == active_) return;
    active_ = index;
    int tab = 0;
    for (int i = 0; i < GetNumChildren(); i++) {
        Element *child = GetChild(i);
        // Only the active tab keeps the selected pseudo-class.
        if (child->GetTagName() == "tab") detail::SetPseudoClass(*child, "selected", tab++ == index);
    }
    MarkLayoutDirty(true);
    DispatchEvent("tabchange", {{"tab_index", index}});
}

void ElementTabSet::ProcessDefaultAction(Event &event) {
    if (event.GetType() != "click") return;
    // Walks up from the target to the direct tab child. A click on a span inside the third tab
    // selects index 2.
    for (Element *e = event.GetTargetElement(); e && e != this; e = e->GetParentNode()) {
        if (e->GetParentNode() == this && e->GetTagName() == "tab") {
            int tab = 0;
            for (int i = 0; i < GetNumChildren() && GetChild(i) != e; i++) tab += GetChild(i)->GetTagName() == "tab";
            SetActiveTab(tab);
            return;
        }
    }
}

// ---- Form controls -----------------------------------------------------------------------------

bool ElementTabPanel::IsDisplayed() const {
    // A panel shows only when its position among panel siblings equals the active tab, so the
    // second panel goes with tab 1.
    auto *tabset = dynamic_cast<ElementTabSet *>(GetParentNode());
    if (tabset) {
        int panel = 0;
        for (int i = 0; i < tabset->GetNumChildren(); i++) {
            Element *child = tabset->GetChild(i);
            if (child == this) break;
            panel += child->GetTagName() == "panel";
        }
        if (panel != tabset->GetActiveTab()) return false;
    }
    return Element::IsDisplayed();
}

ElementRange::ElementRange() : Element("input") {
    AppendChild(std::make_unique<Element>("slidertrack"));
}

void ElementRange::ProcessDefaultAction(Event &event) {
    if (event.GetType() != "keydown" || event.GetTargetElement() != this) return;
    int key = event.GetParameter<int>("key_identifier", 0);
    if (key != Input::KI_LEFT && key != Input::KI_RIGHT) return;
    float min = GetAttribute<float>("min", 0), max = GetAttribute<float>("max", 100);
    float step = GetAttribute<float>("step", 1);
    float value = GetAttribute<float>("value", min);
    // Clamps into the range even when min exceeds max. With min 0, max 10, step 2 and value 9,
    // Right gives 10.
    float next = std::clamp(value + (key == Input::KI_LEFT ? -step : step), std::min(min, max), std::max(min, max));
    // At a limit nothing changes and no change event is sent.
    if (next == value) return;
    SetAttribute("value", Variant(next).Get<String>());
    DispatchEvent("change", {{"value", Variant(next).Get<String>()}});
}

namespace {
// Collects direct option children only.
std::vector<Element *> optionsOf(const Element &select) {
    std::vector<Element *> options;
    for (int i = 0; i < select.GetNumChildren(); i++)
        if (select.GetChild(i)->GetTagName() == "option") options.push_back(select.GetChild(i));
    return options;
}
} // namespace

// Returns the first option whose value matches the select's value. No match gives 0, and no
// options give -1.
int ElementSelect::GetSelection() const {
    auto options = optionsOf(*this);
    String value = GetAttribute<String>("value", "");
    for (size_t i = 0; i < options.size(); i++)
        if (options[i]->GetAttribute<String>("value", "") == value) return int(i);
    return options.empty() ? -1 : 0;
}

void ElementSelect::SetSelection(int index) {
    auto options = optionsOf(*this);
    if (index < 0 || index >= int(options.size())) return;
    String value = options[size_t(index)]->GetAttribute<String>("value", "");
    // Selecting an option with the same value as the current one sends no change event.
    if (value == GetAttribute<String>("value", "")) return;
    SetAttribute("value", value);
    DispatchEvent("change", {{"value", value}});
}

void ElementSelect::ProcessDefaultAction(Event &event) {
    int count = int(optionsOf(*this).size());
    if (count == 0) return;
    if (event.GetType() == "click") {
        // Click cycles forward with wraparound, so with 3 options, 2 goes to 0.
        SetSelection((GetSelection() + 1) % count);
    } else if (event.GetType() == "keydown" && event.GetTargetElement() == this) {
        int key = event.GetParameter<int>("key_identifier", 0);
        // Adding count before the modulo keeps Left from going negative, so 0 wraps to count - 1.
        if (key == Input::KI_LEFT) SetSelection((GetSelection() + count - 1) % count);
        if (key == Input::KI_RIGHT) SetSelection((GetSelection() + 1) % count);
    }
}

void ElementSelect::OnAttributeChange(const String &name) {
    // A new value changes which option shows, so layout is redone.
    if (name == "value") MarkLayoutDirty();
}

bool ElementOption::IsDisplayed() const {
    // Only the selected option is displayed.
    auto *select = dynamic_cast<const ElementSelect *>(GetParentNode());
    if (select) {
        int index = 0;
        for (int i = 0; i < select->GetNumChildren(); i++) {
            Element *child = select->GetChild(i);
            if (child == this) break;
            index += child->GetTagName() == "option";
        }
        if (index != select->GetSelection()) return false;
    }
    return Element::IsDisplayed();
}

namespace detail {

void ElementAccess::setDocument(Element &e, ElementDocument *document) {
    e.document_ = document;
    // Sets the document on the element and on every descendant.
    for (auto &child : e.children_) setDocument(*child, document);
}

void SetPseudoClass(Element &element, const String &name, bool set) {
    auto &pseudo = ElementAccess::pseudo(element);
    auto it = std::find(pseudo.begin(), pseudo.end(), name);
    // Nothing happens when the element is already in the requested state.
    if ((it != pseudo.end()) == set) return;
    if (set) pseudo.push_back(name);
    else pseudo.erase(it);
    if (Context *context = element.GetContext()) {
        context->state().style_dirty = true;
        context->state().layout_dirty = true;
    }
}

std::unique_ptr<Element> MakeElement(const String &tag, const String &type) {
    if (tag == "tabset") return std::make_unique<ElementTabSet>();
    if (tag == "panel") return std::make_unique<ElementTabPanel>();
    if (tag == "select") return std::make_unique<ElementSelect>();
    if (tag == "option") return std::make_unique<ElementOption>();
    // Only an input of type range gets its own class; other inputs are plain elements.
    if (tag == "input" && type == "range") return std::make_unique<ElementRange>();
    return std::make_unique<Element>(tag);
}

} // namespace detail
} // namespace Rml
