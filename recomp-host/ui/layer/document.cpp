// Documents from markup: the element tree, its style sheets, event attributes and data bindings.
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "internal.h"

namespace Rml::detail {
namespace {

// Limit on the ancestors above a new element's parent, not counting the top node that has no
// parent. A node whose parent already sits deeper than this is dropped together with its whole
// subtree.
constexpr int MaxDepth = 128;

// The lower-case tag names that BuildElement accepts. Any other element node is logged and skipped
// along with everything beneath it. The function-local static is built once, on the first call.
const std::set<String> &knownTags() {
    static const std::set<String> tags = {
        "div", "p", "span", "h1", "h2", "h3", "button", "input", "select", "option", "tabset", "tab", "panel",
        "label", "em", "strong", "b", "i", "form", "br", "hr",
    };
    return tags;
}

// Logs each distinct unknown tag only once. insert().second is true only the first time a tag is
// seen, and the mutex guards the shared set of tags already reported.
void logUnknownElement(const String &tag) {
    static std::mutex mutex;
    static std::set<String> reported;
    std::lock_guard lock(mutex);
    if (reported.insert(tag).second) LogLine("unknown element: <" + tag + ">");
}

// Runs of white space become one space; a node of white space only makes no text.
String collapse(const String &text) {
    String out;
    bool space = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // The flag is set only once some text has been written, so leading white space is
            // dropped. Trailing white space sets the flag but nothing follows to emit it, so "  a
            // \n b  " becomes "a b".
            space = !out.empty();
        } else {
            if (space) out += ' ';
            space = false;
            out += c;
        }
    }
    return out;
}

// Text binding: it re-renders a text node whose markup holds {{expression}} parts.
class TextView : public DataView {
public:
    TextView(DataModel &model, Scope scope, String format) : model_(model), scope_(std::move(scope)), format_(std::move(format)) {}
    // Copies literal text and substitutes each expression in turn, so "Hi {{name}}!" with name
    // "Bo" gives "Hi Bo!". A "{{" with no closing "}}" is copied literally from there to the end.
    // Evaluate records the variables it reads in dependencies.
    void Refresh() override {
        String out;
        size_t i = 0;
        while (i < format_.size()) {
            size_t open = format_.find("{{", i);
            if (open == String::npos) {
                out += format_.substr(i);
                break;
            }
            size_t close = format_.find("}}", open + 2);
            if (close == String::npos) {
                out += format_.substr(i);
                break;
            }
            out += format_.substr(i, open - i);
            out += Evaluate(format_.substr(open + 2, close - open - 2), model_, scope_, &dependencies).Get<String>();
            i = close + 2;
        }
        // Writes the text and marks layout dirty only when the text changed, so an unchanged
        // refresh costs no relayout.
        if (ElementAccess::text(*element) != out) {
            ElementAccess::text(*element) = out;
            if (Context *context = element->GetContext()) context->state().layout_dirty = true;
        }
    }

private:
    DataModel &model_;
    Scope scope_;
    String format_;
};

// Binding for data-if: a false expression sets the element's data-hidden flag, which IsDisplayed
// checks.
class IfView : public DataView {
public:
    IfView(DataModel &model, Scope scope, String expression)
        : model_(model), scope_(std::move(scope)), expression_(std::move(expression)) {}
    void Refresh() override {
        bool hidden = !Evaluate(expression_, model_, scope_, &dependencies).Get<bool>();
        if (ElementAccess::dataHidden(*element) != hidden) {
            ElementAccess::dataHidden(*element) = hidden;
            if (Context *context = element->GetContext()) context->state().layout_dirty = true;
        }
    }

private:
    DataModel &model_;
    Scope scope_;
    String expression_;
};

// Shows a variable as the control's value and writes the control's changes back.
class ValueView : public DataView, public EventListener {
public:
    // Refresh reads through model_.Get rather than Evaluate, so no dependency would be recorded on
    // its own; the root variable is registered here instead.
    ValueView(DataModel &model, String address) : model_(model), address_(std::move(address)) {
        dependencies.insert(root(address_));
    }
    void Refresh() override {
        Variant value;
        if (model_.Get(address_, value)) element->SetAttribute("value", value.Get<String>());
    }
    void ProcessEvent(Event &event) override {
        // Ignores change events that bubble up from descendants, so only this control's own
        // changes write to the variable.
        if (event.GetTargetElement() != element) return;
        // Takes the event's "value" parameter, and falls back to the control's current value
        // attribute when the event carries none.
        Variant value = event.GetParameter<String>("value", element->GetAttribute<String>("value", ""));
        // Marks the root variable dirty after a successful write, so other views that depend on it
        // refresh.
        if (model_.Set(address_, value)) model_.Dirty(root(address_));
    }
    // Keeps the part before the first '.' or '[', so "player.stats[2].hp" gives "player". An
    // address with neither character is returned whole.
    static String root(const String &address) { return address.substr(0, address.find_first_of(".[")); }

private:
    DataModel &model_;
    String address_;
};

// Binding for data-event-*. Refresh does nothing because the call is parsed again on each event,
// so its argument expressions see the model as it is at that moment. A handler name the model does
// not know is ignored.
class EventView : public DataView, public EventListener {
public:
    EventView(DataModel &model, Scope scope, String call) : model_(model), scope_(std::move(scope)), call_(std::move(call)) {}
    void Refresh() override {}
    void ProcessEvent(Event &event) override {
        String name;
        VariantList args;
        if (!ParseEventCall(call_, model_, scope_, name, args)) return;
        auto it = model_.events.find(name);
        if (it != model_.events.end()) it->second(DataModelHandle(&model_), event, args);
    }

private:
    DataModel &model_;
    Scope scope_;
    String call_;
};

// Repeats its template once per entry of an array, right after a hidden placeholder.
class ForView : public DataView {
public:
    ForView(DataModel &model, Scope scope, pugi::xml_node node, String alias, String index, String array, Context &context)
        : model_(model), scope_(std::move(scope)), node_(node), alias_(std::move(alias)), index_(std::move(index)),
          array_(std::move(array)), context_(context) {}
    // Rebuilds all instances from scratch on each refresh. RemoveChild hands back ownership, and
    // dropping that result destroys each old instance.
    void Refresh() override {
        Element *parent = element->GetParentNode();
        for (Element *instance : instances_) parent->RemoveChild(instance);
        instances_.clear();
        int index_value = -1;
        String address = ResolveAddress(array_, scope_, &index_value);
        // Depends only on the root of the resolved array address, replacing whatever the previous
        // refresh recorded.
        dependencies = {address.substr(0, address.find_first_of(".["))};
        // A negative size is treated as zero, so no instances are made.
        int count = std::max(0, model_.Size(address));
        int at = 0;
        while (parent->GetChild(at) != element) at++;
        for (int i = 0; i < count; i++) {
            Scope scope = scope_;
            // Each instance sees the alias bound to one entry, so for "item : items" instance 2
            // gets item = items[2]. The index name defaults to "it_index".
            scope.aliases.emplace_back(alias_, address + "[" + std::to_string(i) + "]");
            scope.indices.emplace_back(index_.empty() ? "it_index" : index_, i);
            // instance=true stops BuildElement from treating the same data-for node as a new loop.
            // When a build returns null, at is lowered so that the next instance still lands right
            // after the last one made. For example, with the placeholder at 3 and instance 0
            // failing, instance 1 goes to 4.
            Element *made = BuildElement(node_, *parent, &model_, scope, context_, at + 1 + i, true);
            if (made) instances_.push_back(made);
            else at--;
        }
    }

private:
    DataModel &model_;
    Scope scope_;
    pugi::xml_node node_;
    String alias_, index_, array_;
    Context &context_;
    std::vector<Element *> instances_;
};

// Points the view at the element, records the model on the element so the element's destructor can
// detach from it, and gives ownership of the view to the model. It returns a raw pointer so the
// caller can finish setting the view up.
template <typename View>
View *attach(DataModel &model, Element &element, std::unique_ptr<View> view) {
    View *raw = view.get();
    view->element = &element;
    ElementAccess::models(element).push_back(&model);
    model.AddView(std::move(view));
    return raw;
}

// Input made only of white space gives an empty string.
String trim(const String &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == String::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

} // namespace

// Appends each child at the current end, so the document order is kept.
void BuildChildren(const pugi::xml_node &node, Element &parent, DataModel *model, const Scope &scope, Context &context) {
    for (pugi::xml_node child : node.children()) BuildElement(child, parent, model, scope, context, parent.GetNumChildren());
}

// Returns the element that was inserted, or null when the node produces nothing. InsertChild
// clamps insert_at into range.
Element *BuildElement(const pugi::xml_node &node, Element &parent, DataModel *model, const Scope &scope,
                      Context &context, int insert_at, bool instance) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        String text = collapse(node.value());
        if (text.empty()) return nullptr;
        auto made = std::make_unique<Element>("#text");
        ElementAccess::isText(*made) = true;
        ElementAccess::text(*made) = text;
        Element *raw = parent.InsertChild(std::move(made), insert_at);
        // A text binding is attached only when a model is in scope and the text contains "{{". Its
        // first Refresh replaces the raw markup with the evaluated text.
        if (model && text.find("{{") != String::npos) attach(*model, *raw, std::make_unique<TextView>(*model, scope, text))->Refresh();
        return raw;
    }
    // Comments, processing instructions and other node kinds produce nothing.
    if (node.type() != pugi::node_element) return nullptr;
    // Layout and drawing walk the tree recursively; a hostile nesting must not exhaust the stack.
    int depth = 0;
    // Counts the ancestors of parent that themselves have a parent.
    for (Element *e = &parent; e->GetParentNode(); e = e->GetParentNode()) depth++;
    if (depth > MaxDepth) {
        static std::once_flag once;
        // Logged once per process, however many documents or nodes hit the limit.
        std::call_once(once, [] { LogLine("a document nests deeper than " + std::to_string(MaxDepth) + " elements; the rest is left out"); });
        return nullptr;
    }
    String tag = node.name();
    // Tags are matched without regard to case.
    for (char &c : tag) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!knownTags().count(tag)) {
        logUnknownElement(tag);
        return nullptr;
    }
    // Only the outer model applies here, not a data-model on the same node. For "item, i : items",
    // alias is "item", index is "i" and array is "items". With no colon, array stays empty.
    if (DataModel *m = model; !instance && m && node.attribute("data-for")) {
        // "alias : array" or "alias, index : array"
        String spec = node.attribute("data-for").value();
        size_t colon = spec.find(':');
        String names = trim(spec.substr(0, colon)), array = colon == String::npos ? "" : trim(spec.substr(colon + 1));
        size_t comma = names.find(',');
        String alias = trim(names.substr(0, comma)), index = comma == String::npos ? "" : trim(names.substr(comma + 1));
        // The hidden placeholder marks where the loop sits; its ForView inserts the copies as
        // siblings right after it.
        auto placeholder = std::make_unique<Element>("#for");
        ElementAccess::dataHidden(*placeholder) = true;
        Element *raw = parent.InsertChild(std::move(placeholder), insert_at);
        attach(*m, *raw, std::make_unique<ForView>(*m, scope, node, alias, index, array, context))->Refresh();
        return raw;
    }
    auto made = MakeElement(tag, node.attribute("type").value());
    Element *element = parent.InsertChild(std::move(made), insert_at);
    // A br element takes no attributes or children.
    if (tag == "br") return element;
    DataModel *inner = model;
    // data-model switches the model for this element and its descendants. An unknown model name
    // turns bindings off beneath it, so its data-* attributes become plain attributes.
    if (pugi::xml_attribute attribute = node.attribute("data-model")) {
        auto found = context.state().models.find(attribute.value());
        inner = found != context.state().models.end() ? found->second.get() : nullptr;
    }
    // Plain attributes first, so listeners and bindings meet the element whole.
    for (pugi::xml_attribute attribute : node.attributes()) {
        String name = attribute.name();
        // data-* attributes are stored as plain attributes only when no model is in scope.
        if (name.rfind("data-", 0) != 0 || !inner) element->SetAttribute(name, String(attribute.value()));
    }
    for (pugi::xml_attribute attribute : node.attributes()) {
        String name = attribute.name(), value = attribute.value();
        if (name == "data-for" || name == "data-model") continue;
        if (name.rfind("data-", 0) == 0 && inner) {
            if (name == "data-if") {
                attach(*inner, *element, std::make_unique<IfView>(*inner, scope, value))->Refresh();
            } else if (name == "data-value") {
                int index_value = -1;
                String address = ResolveAddress(value, scope, &index_value);
                auto *view = attach(*inner, *element, std::make_unique<ValueView>(*inner, address));
                // The view listens for change on the element itself. ProcessEvent then filters out
                // changes that come from children.
                element->AddEventListener("change", view);
                view->Refresh();
            } else if (name.rfind("data-event-", 0) == 0) {
                auto *view = attach(*inner, *element, std::make_unique<EventView>(*inner, scope, value));
                // Strips the "data-event-" prefix, so "data-event-click" listens for "click".
                element->AddEventListener(name.substr(11), view);
            }
        } else if (name.rfind("on", 0) == 0 && name.size() > 2) {
            if (EventListenerInstancer *instancer = GetGlobals().instancer) {
                if (EventListener *listener = instancer->InstanceEventListener(value, element))
                    element->AddEventListener(name.substr(2), listener);
            }
        }
    }
    BuildChildren(node, *element, inner, scope, context);
    // Selects the first tab once the children exist, because SetActiveTab rejects an index not
    // below GetNumTabs.
    if (tag == "tabset") {
        auto *tabset = static_cast<ElementTabSet *>(element);
        if (tabset->GetActiveTab() < 0) tabset->SetActiveTab(0);
    }
    return element;
}

} // namespace Rml::detail

namespace Rml {

ElementDocument *Context::LoadDocument(const String &path) {
    // A file that cannot be read gives no document; the caller names it in its own line.
    std::ifstream file(path, std::ios::binary);
    if (!file) return nullptr;
    std::stringstream text;
    text << file.rdbuf();
    // The path is passed as the source, so relative style sheet links resolve against its folder.
    return LoadDocumentFromMemory(text.str(), path);
}

ElementDocument *Context::LoadDocumentFromMemory(const String &markup, const String &source) {
    using namespace detail;
    auto holder = std::make_shared<pugi::xml_document>();
    auto document = std::make_unique<ElementDocument>(this, source);
    auto sheet = std::make_shared<StyleSheet>();
    pugi::xml_parse_result parsed = holder->load_buffer(markup.data(), markup.size(), pugi::parse_default, pugi::encoding_utf8);
    // A parse failure still produces an empty document, which is registered and returned. Only the
    // error is logged, with a line number found by counting the newlines before the reported
    // offset, clamped to the markup's length.
    if (!parsed) {
        size_t line = 1 + size_t(std::count(markup.begin(), markup.begin() + std::min<ptrdiff_t>(parsed.offset, ptrdiff_t(markup.size())), '\n'));
        LogLine(source + ":" + std::to_string(line) + ": " + parsed.description());
    }
    ElementAccess::sheetHolder(*document) = sheet;
    // The parsed tree is kept with the document, so the xml nodes that ForView holds stay valid
    // while the document lives.
    ElementAccess::markup(*document) = holder;
    ElementDocument *raw = document.get();
    state().documents.push_back(raw);
    state().root->AppendChild(std::move(document));
    if (parsed) {
        pugi::xml_node rml = holder->child("rml");
        // Reads only style elements and link elements of type text/rcss. All of them feed the one
        // sheet in order.
        for (pugi::xml_node node : rml.child("head").children()) {
            String name = node.name();
            if (name == "style") {
                ParseStyleSheet(node.child_value(), *sheet);
            } else if (name == "link" && String(node.attribute("type").value()) == "text/rcss") {
                String path = node.attribute("href").value();
                String joined = path;
                // A relative href is joined to the source's folder, so source "ui/menu.rml" with
                // href "menu.rcss" reads "ui/menu.rcss". A path starting with '/' is used as it
                // is.
                if (path.empty() || path[0] != '/') {
                    size_t slash = source.rfind('/');
                    joined = slash == String::npos ? path : source.substr(0, slash + 1) + path;
                }
                path = joined;
                std::ifstream file(path, std::ios::binary);
                // An unreadable sheet is logged and skipped, and the rest of the head is still
                // processed.
                if (!file) {
                    LogLine("cannot read style sheet " + path);
                    continue;
                }
                std::stringstream text;
                text << file.rdbuf();
                ParseStyleSheet(text.str(), *sheet);
            }
        }
        pugi::xml_node body = rml.child("body");
        // The body's attributes become the document element's own attributes.
        for (pugi::xml_attribute attribute : body.attributes()) raw->SetAttribute(attribute.name(), String(attribute.value()));
        DataModel *model = nullptr;
        // A data-model on body picks the model for the whole document. A name the context does not
        // know leaves the document with no bindings.
        if (pugi::xml_attribute name = body.attribute("data-model"); name && state().models.count(name.value()))
            model = state().models[name.value()].get();
        BuildChildren(body, *raw, model, {}, *this);
    }
    // Marks style and layout dirty even after a parse failure, because a document was added either
    // way.
    state().style_dirty = state().layout_dirty = true;
    return raw;
}

void Context::UnloadDocument(ElementDocument *document) {
    auto &docs = state().documents;
    auto it = std::find(docs.begin(), docs.end(), document);
    // A pointer that is not a loaded document is ignored.
    if (it == docs.end()) return;
    docs.erase(it);
    // The discarded return value of RemoveChild destroys the document and its tree.
    state().root->RemoveChild(document);
}

} // namespace Rml
