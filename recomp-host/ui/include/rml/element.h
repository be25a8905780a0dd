// The element tree of the menu layer: elements with ids, classes, attributes and their laid-out
// boxes, the document that owns a tree, the tab set, and events with their listeners.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rml/types.h"

namespace Rml {

class Context;
class Element;
class ElementDocument;
class DataModel;
namespace detail {
struct ElementAccess;
}

namespace Style {
enum class Display { None, Block, InlineBlock, Flex };
enum class Visibility { Visible, Hidden };
enum class Focus { None, Auto };
enum class TabIndex { None, Auto };
enum class Overflow { Visible, Hidden, Auto, Scroll };
enum class FontWeight { Auto = 0, Normal = 400, Bold = 700 };
enum class FontStyle { Normal, Italic };
} // namespace Style

// The values of the style subset after the cascade; lengths are in pixels.
struct ComputedValues {
    Style::Display display_ = Style::Display::Block;
    Style::Visibility visibility_ = Style::Visibility::Visible;
    Style::Focus focus_ = Style::Focus::Auto;
    Style::TabIndex tab_index_ = Style::TabIndex::None;
    Style::Overflow overflow_y_ = Style::Overflow::Visible;
    float width_ = -1, height_ = -1; // negative: auto
    float margin_[4] = {}, padding_[4] = {}, border_[4] = {}; // top, right, bottom, left
    Colourb color_{255, 255, 255, 255}, background_{0, 0, 0, 0}, border_color_{0, 0, 0, 0};
    String font_family_;
    float font_size_ = 16;
    Style::FontWeight font_weight_ = Style::FontWeight::Normal;
    Style::FontStyle font_style_ = Style::FontStyle::Normal;

    Style::Display display() const { return display_; }
    Style::Visibility visibility() const { return visibility_; }
    Style::Focus focus() const { return focus_; }
    Style::TabIndex tab_index() const { return tab_index_; }
    Style::Overflow overflow_y() const { return overflow_y_; }
    float font_size() const { return font_size_; }
    Colourb color() const { return color_; }
    Colourb background_color() const { return background_; }
};

// The boxes of one laid-out element: content size and the edges around it.
struct Box {
    Vector2f content;
    float padding[4] = {}, border[4] = {}, margin[4] = {};
    Vector2f GetSize(BoxArea area = BoxArea::Content) const;
};

class Event {
public:
    Event(Element *target, String type, Dictionary parameters)
        : target_(target), type_(std::move(type)), parameters_(std::move(parameters)) {}
    const String &GetType() const { return type_; }
    Element *GetTargetElement() const { return target_; }
    Element *GetCurrentElement() const { return current_; }
    template <typename T>
    T GetParameter(const String &key, const T &fallback) const {
        auto it = parameters_.find(key);
        return it == parameters_.end() ? fallback : it->second.Get<T>();
    }
    const Dictionary &GetParameters() const { return parameters_; }
    void StopPropagation() { propagating_ = false; }
    bool IsPropagating() const { return propagating_; }
    void SetCurrentElement(Element *element) { current_ = element; }

private:
    Element *target_;
    Element *current_ = nullptr;
    String type_;
    Dictionary parameters_;
    bool propagating_ = true;
};

class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void ProcessEvent(Event &event) = 0;
    virtual void OnAttach(Element *) {}
    virtual void OnDetach(Element *) {}
};

// Turns the value of an event attribute ("onclick" and the like) into a listener, or null.
class EventListenerInstancer {
public:
    virtual ~EventListenerInstancer() = default;
    virtual EventListener *InstanceEventListener(const String &value, Element *element) = 0;
};

class Element {
public:
    explicit Element(String tag);
    Element(const Element &) = delete;
    Element &operator=(const Element &) = delete;
    virtual ~Element();

    const String &GetTagName() const { return tag_; }
    const String &GetId() const { return id_; }
    void SetId(const String &id);

    // Attributes keep their text; typed reads convert it (a text that is no number reads as 0).
    template <typename T>
    T GetAttribute(const String &name, const T &fallback) const {
        auto it = attributes_.find(name);
        return it == attributes_.end() ? fallback : Variant(it->second).Get<T>();
    }
    bool HasAttribute(const String &name) const { return attributes_.count(name) != 0; }
    void SetAttribute(const String &name, const String &value);
    void SetAttribute(const String &name, const Variant &value) { SetAttribute(name, value.Get<String>()); }
    void RemoveAttribute(const String &name);
    const std::unordered_map<String, String> &GetAttributes() const { return attributes_; }

    bool IsClassSet(const String &name) const;
    void SetClass(const String &name, bool set);
    String GetClassNames() const;
    bool IsPseudoClassSet(const String &name) const;

    Element *GetParentNode() const { return parent_; }
    int GetNumChildren() const { return int(children_.size()); }
    Element *GetChild(int index) const;
    Element *AppendChild(std::unique_ptr<Element> child);
    Element *InsertChild(std::unique_ptr<Element> child, int index);
    std::unique_ptr<Element> RemoveChild(Element *child);
    ElementDocument *GetOwnerDocument() const;
    Context *GetContext() const;
    Element *GetElementById(const String &id);

    // Own visibility only: display none, visibility hidden or hidden by a data binding.
    virtual bool IsVisible() const;
    const ComputedValues &GetComputedValues() const { return computed_; }
    Vector2f GetAbsoluteOffset(BoxArea area = BoxArea::Content) const;
    const Box &GetBox() const { return box_; }

    // Text of a text node, or the text of every text node below.
    String GetInnerRML() const;
    // Replaces the children by one text node.
    void SetInnerRML(const String &text);

    bool Focus(bool focus_visible = false);
    void Blur();
    void Click();
    void ScrollIntoView(ScrollIntoViewOptions options = {});
    float GetScrollTop() const { return scroll_top_; }
    void SetScrollTop(float top);
    float GetScrollHeight() const { return scroll_height_; }
    float GetClientHeight() const;

    // Dispatches to this element, then to its ancestors while the event propagates. Returns
    // whether it still propagated at the end.
    bool DispatchEvent(const String &type, const Dictionary &parameters = {});
    void AddEventListener(const String &type, EventListener *listener);
    void RemoveEventListener(const String &type, EventListener *listener);

protected:
    // What the element does by itself once an event has passed it and its ancestors.
    virtual void ProcessDefaultAction(Event &event);
    virtual void OnAttributeChange(const String &) {}
    // Whether the element takes part in layout (a hidden one still keeps its place).
    virtual bool IsDisplayed() const;
    // A change of text or of what is shown needs a new layout; one of classes or structure also a
    // new cascade.
    void MarkLayoutDirty(bool style = false);

private:
    friend struct detail::ElementAccess;

    String tag_, id_;
    std::unordered_map<String, String> attributes_;
    std::vector<String> classes_;
    std::vector<String> pseudo_classes_;
    Element *parent_ = nullptr;
    ElementDocument *document_ = nullptr;
    std::vector<std::unique_ptr<Element>> children_;
    std::vector<std::pair<String, EventListener *>> listeners_;

    // Layer state: text, cascade, layout and the data bindings that hold this element.
    String text_;
    bool is_text_ = false;
    bool data_hidden_ = false;
    bool style_dirty_ = true;
    ComputedValues computed_;
    Box box_;
    Vector2f offset_; // border-box corner, absolute
    float scroll_top_ = 0, scroll_height_ = 0;
    std::vector<std::pair<Vector2f, String>> lines_; // laid-out text lines (text nodes)
    float line_height_ = 0, baseline_ = 0;
    std::vector<DataModel *> bound_models_;
};

class ElementDocument : public Element {
public:
    ElementDocument(Context *context, String source);
    ~ElementDocument() override;

    void Show(ModalFlag modal = ModalFlag::None, FocusFlag focus = FocusFlag::Auto);
    void Hide();
    bool IsVisible() const override { return shown_; }
    Context *GetContext() const { return context_; }
    const String &GetSourceURL() const { return source_; }

private:
    friend struct detail::ElementAccess;
    Context *context_;
    String source_;
    bool shown_ = false;
    std::shared_ptr<void> sheet_;    // the parsed style subset
    std::shared_ptr<void> markup_;   // the parsed markup, kept for repeated data-for templates
};

// <tabset>: <tab> children are the tab buttons, <panel> children the pages; one panel shows.
class ElementTabSet : public Element {
public:
    ElementTabSet() : Element("tabset") {}
    void SetActiveTab(int index);
    int GetActiveTab() const { return active_; }
    int GetNumTabs() const;

protected:
    void ProcessDefaultAction(Event &event) override;

private:
    friend struct detail::ElementAccess;
    int active_ = -1;
};

} // namespace Rml
