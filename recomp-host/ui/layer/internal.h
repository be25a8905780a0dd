// The layer's own parts, shared by its translation units: the global state, the style sheet,
// fonts, layout, data models and the reach into elements.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "rml/core.h"

namespace pugi {
class xml_node;
}

namespace Rml {

// One log line of the layer, on standard error, with the menu's tag.
void LogLine(const String &text);

namespace detail {

// ---- Style subset ----------------------------------------------------------------------------

struct SimpleSelector {
    String tag, id;
    std::vector<String> classes, pseudo;
};
struct StyleRule {
    std::vector<SimpleSelector> chain; // ancestors first, the subject last
    int specificity = 0;
    size_t order = 0;
    std::vector<std::pair<String, String>> declarations;
};
struct StyleSheet {
    std::vector<StyleRule> rules;
};
// Reads rules into `sheet`; unknown properties are logged once each and dropped.
void ParseStyleSheet(const String &text, StyleSheet &sheet);
std::vector<std::pair<String, String>> ParseDeclarations(const String &text);
// Applies one declaration; false for a property outside the subset.
bool ApplyProperty(ComputedValues &values, const String &name, const String &value, float dp_ratio);
bool Matches(const StyleRule &rule, const Element &element);

// ---- Fonts -----------------------------------------------------------------------------------

struct Glyph {
    float advance = 0;
    int left = 0, top = 0, width = 0, height = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};
class FontSize; // one face at one pixel size, with its glyph atlas
struct FontMetrics {
    float line_height = 0, ascender = 0;
};
class FontEngine {
public:
    FontEngine();
    ~FontEngine();
    bool LoadFace(const String &path, bool fallback, Style::FontWeight weight);
    // Null when no face is loaded at all.
    FontSize *Get(const String &family, Style::FontWeight weight, Style::FontStyle style, float size);
    FontMetrics Metrics(FontSize *font) const;
    float MeasureText(FontSize *font, const String &text);
    // Appends one quad per visible glyph at `origin` (the baseline start); returns the atlas.
    TextureHandle TextGeometry(FontSize *font, const String &text, Vector2f origin, Colourb colour,
                               std::vector<Vertex> &vertices, std::vector<int> &indices);
    // Atlases replaced during a frame may still be drawn from by that frame: they go at the next.
    void BeginFrame();
    void ReleaseTextures();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- Data models -----------------------------------------------------------------------------

struct Scope {
    std::vector<std::pair<String, String>> aliases; // name -> address ("row" -> "rows[2]")
    std::vector<std::pair<String, int>> indices;    // name -> index ("it_index" -> 2)
};

class DataView {
public:
    virtual ~DataView() = default;
    virtual void Refresh() = 0;
    Element *element = nullptr;
    std::set<String> dependencies;
};

} // namespace detail

class DataModel {
public:
    explicit DataModel(String name) : name_(std::move(name)) {}
    ~DataModel();
    const String &name() const { return name_; }

    struct Variable {
        DataGetFunc get;
        DataSetFunc set;
        std::type_index element = typeid(void);
        std::function<size_t()> size;
        std::function<void *(size_t)> at;
        bool is_array = false;
    };
    std::map<String, Variable> variables;
    std::map<String, DataEventFunc> events;
    std::map<std::type_index, detail::StructDef> structs;

    bool Get(const String &address, Variant &out) const;
    bool Set(const String &address, const Variant &value);
    // Number of entries of an array address; -1 when it is not one.
    int Size(const String &address) const;

    void Dirty(const String &name) { dirty_.insert(name); }
    void DirtyAll() { dirty_all_ = true; }
    bool IsDirty(const String &name) const { return dirty_all_ || dirty_.count(name) != 0; }
    // Refreshes the views whose variables changed; true when any did.
    bool Update();

    void AddView(std::unique_ptr<detail::DataView> view);
    void ForgetElement(Element *element);

private:
    String name_;
    std::set<String> dirty_;
    bool dirty_all_ = false;
    std::vector<std::unique_ptr<detail::DataView>> views_;
    bool updating_ = false;
};

namespace detail {

String ResolveAddress(const String &name, const Scope &scope, int *index_value);
// Evaluates the expression subset; adds the model variables it reads to `dependencies`.
Variant Evaluate(const String &expression, DataModel &model, const Scope &scope, std::set<String> *dependencies);
// "name(arg, ...)" of an event attribute: the name and the evaluated arguments.
bool ParseEventCall(const String &text, DataModel &model, const Scope &scope, String &name, VariantList &args);

// ---- Elements, documents, contexts -----------------------------------------------------------

struct ElementAccess {
    static String &text(Element &e) { return e.text_; }
    static bool &isText(Element &e) { return e.is_text_; }
    static bool &dataHidden(Element &e) { return e.data_hidden_; }
    static bool &styleDirty(Element &e) { return e.style_dirty_; }
    static ComputedValues &computed(Element &e) { return e.computed_; }
    static Box &box(Element &e) { return e.box_; }
    static Vector2f &offset(Element &e) { return e.offset_; }
    static float &scrollTop(Element &e) { return e.scroll_top_; }
    static float &scrollHeight(Element &e) { return e.scroll_height_; }
    static std::vector<std::pair<Vector2f, String>> &lines(Element &e) { return e.lines_; }
    static float &lineHeight(Element &e) { return e.line_height_; }
    static float &baseline(Element &e) { return e.baseline_; }
    static std::vector<std::pair<String, EventListener *>> &listeners(Element &e) { return e.listeners_; }
    static std::vector<std::unique_ptr<Element>> &children(Element &e) { return e.children_; }
    static std::vector<String> &pseudo(Element &e) { return e.pseudo_classes_; }
    static std::vector<DataModel *> &models(Element &e) { return e.bound_models_; }
    static void setDocument(Element &e, ElementDocument *document);
    static StyleSheet *sheet(ElementDocument &d) { return static_cast<StyleSheet *>(d.sheet_.get()); }
    static std::shared_ptr<void> &sheetHolder(ElementDocument &d) { return d.sheet_; }
    static std::shared_ptr<void> &markup(ElementDocument &d) { return d.markup_; }
    static void defaultAction(Element &e, Event &event) { e.ProcessDefaultAction(event); }
    static bool displayed(const Element &e) { return e.IsDisplayed(); }
};

void SetPseudoClass(Element &element, const String &name, bool set);
std::unique_ptr<Element> MakeElement(const String &tag, const String &type);
// Builds the elements of `node` under `parent`, binding data views through `model`.
void BuildChildren(const pugi::xml_node &node, Element &parent, DataModel *model, const Scope &scope,
                   Context &context);
// With `instance`, the node is one repetition of a data-for template and its data-for is not read
// again. Returns the element made, or null.
Element *BuildElement(const pugi::xml_node &node, Element &parent, DataModel *model, const Scope &scope,
                      Context &context, int insert_at, bool instance = false);

struct ContextState {
    String name;
    Vector2i dimensions;
    float dp_ratio = 1;
    std::unique_ptr<Element> root;
    std::vector<ElementDocument *> documents;
    std::map<String, std::unique_ptr<DataModel>> models;
    Element *focus = nullptr;
    Element *hover = nullptr;
    Element *active = nullptr;
    bool layout_dirty = true;
    bool style_dirty = true;
    Vector2f mouse;
};

// Cascade and layout of every shown document.
void ComputeStyles(Context &context);
void LayoutDocuments(Context &context);
void RenderDocuments(Context &context, RenderInterface &render);
Element *HitTest(Context &context, Vector2f point);
// Elements a tab press visits, in document order.
void CollectTabOrder(Element &element, std::vector<Element *> &out);
void ForgetElement(Context &context, Element *element);

struct Globals {
    SystemInterface *system = nullptr;
    RenderInterface *render = nullptr;
    EventListenerInstancer *instancer = nullptr;
    std::vector<std::unique_ptr<Context>> contexts;
    std::unique_ptr<FontEngine> fonts;
    bool initialised = false;
};
Globals &GetGlobals();

} // namespace detail
} // namespace Rml
