// Data models: variables reached by address ("rows[2].label"), the views that show them, and the
// small expression language of bindings: literals, addresses, !, comparisons, && and ||.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "internal.h"

namespace Rml {

namespace {

// An address split into its root variable and the steps that follow. The bool is true for a
// bracketed index.
struct Path {
    String root;
    std::vector<std::pair<bool, String>> steps; // (index step, text)
};

// "rows[2].label" gives root "rows" and steps (true,"2") and (false,"label"). With no '.' or '[',
// the whole text is the root. An unclosed '[' ends the split, dropping that step and everything
// after it.
Path splitAddress(const String &address) {
    Path path;
    size_t i = address.find_first_of(".[");
    path.root = address.substr(0, i);
    while (i != String::npos && i < address.size()) {
        if (address[i] == '[') {
            size_t close = address.find(']', i);
            if (close == String::npos) break;
            path.steps.emplace_back(true, address.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            size_t next = address.find_first_of(".[", i + 1);
            path.steps.emplace_back(false, address.substr(i + 1, next == String::npos ? String::npos : next - i - 1));
            i = next;
        }
    }
    return path;
}

} // namespace

DataModel::~DataModel() {
    // Elements that outlive the model must not report to it when they go.
    for (auto &view : views_) {
        if (!view->element) continue;
        auto &models = detail::ElementAccess::models(*view->element);
        models.erase(std::remove(models.begin(), models.end(), this), models.end());
        auto &listeners = detail::ElementAccess::listeners(*view->element);
        // The cast finds the view as an event listener, so its entries in the element's listener
        // list can be matched by pointer.
        auto *listener = dynamic_cast<EventListener *>(view.get());
        listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                       [listener](auto &entry) { return entry.second == listener; }),
                        listeners.end());
    }
}

// Walks an address to the struct member it names; `array_size` answers ".size".
static bool walk(const DataModel &model, const String &address, const DataModel::Variable *&variable, void *&object,
                 const detail::StructMember *&member, int &array_size) {
    // Only a few shapes resolve. A plain variable must have no steps. An array may have no steps,
    // ".size" alone, an index, or an index followed by one member name. Anything deeper, or any
    // step on a plain variable, fails.
    Path path = splitAddress(address);
    auto it = model.variables.find(path.root);
    if (it == model.variables.end()) return false;
    variable = &it->second;
    object = nullptr;
    member = nullptr;
    array_size = -1;
    size_t step = 0;
    if (variable->is_array) {
        // A bare array name succeeds with no object or member, and Get and Set then refuse it.
        if (step == path.steps.size()) return true;
        if (!path.steps[step].first) {
            if (path.steps[step].second != "size" || step + 1 != path.steps.size()) return false;
            array_size = int(variable->size());
            return true;
        }
        // atoi reads a non-numeric index as 0, so "rows[x]" names the first row. With 3 rows,
        // "rows[3]" fails the bound check.
        int index = std::atoi(path.steps[step].second.c_str());
        if (index < 0 || size_t(index) >= variable->size()) return false;
        object = variable->at(size_t(index));
        step++;
        auto def = model.structs.find(variable->element);
        if (def == model.structs.end()) return false;
        if (step == path.steps.size()) return true;
        if (path.steps[step].first) return false;
        // There is no break, so the last member whose name matches wins.
        for (auto &[name, m] : def->second.members) {
            if (name == path.steps[step].second) member = &m;
        }
        return member != nullptr && step + 1 == path.steps.size();
    }
    return step == path.steps.size();
}

// The answer depends on what walk found: an array size, a struct member read from the element
// object, or a plain variable's getter. On false, out is left untouched.
bool DataModel::Get(const String &address, Variant &out) const {
    const Variable *variable = nullptr;
    void *object = nullptr;
    const detail::StructMember *member = nullptr;
    int size = -1;
    if (!walk(*this, address, variable, object, member, size)) return false;
    if (size >= 0) out = size;
    else if (member) member->get(object, out);
    else if (!variable->is_array && variable->get) variable->get(out);
    else return false;
    return true;
}

// A ".size" address is read-only. A bare array name, or a plain variable without a setter, cannot
// be set.
bool DataModel::Set(const String &address, const Variant &value) {
    const Variable *variable = nullptr;
    void *object = nullptr;
    const detail::StructMember *member = nullptr;
    int size = -1;
    if (!walk(*this, address, variable, object, member, size) || size >= 0) return false;
    if (member) member->set(object, value);
    else if (!variable->is_array && variable->set) variable->set(value);
    else return false;
    return true;
}

// Takes only a bare variable name, with no path. The result is -1 for unknown names and for plain
// variables.
int DataModel::Size(const String &address) const {
    auto it = variables.find(address);
    return it != variables.end() && it->second.is_array ? int(it->second.size()) : -1;
}

// Returns false without work when nothing is dirty. The dirty names and flag are swapped out
// before refreshing, so anything a refresh dirties stays queued for the next Update.
bool DataModel::Update() {
    if (!dirty_all_ && dirty_.empty()) return false;
    std::set<String> dirty;
    dirty.swap(dirty_);
    bool all = dirty_all_;
    dirty_all_ = false;
    updating_ = true;
    // Views made by a refresh (the rows of a data-for) refreshed themselves when made.
    size_t count = views_.size();
    // The second bound guards the index in case the vector is shorter than count.
    for (size_t i = 0; i < count && i < views_.size(); i++) {
        detail::DataView *view = views_[i].get();
        if (!view->element) continue;
        bool affected = all;
        // A view refreshes when everything is dirty or when any of its dependency roots is in the
        // swapped-out set.
        for (auto &name : view->dependencies) affected = affected || dirty.count(name) != 0;
        if (affected) view->Refresh();
    }
    // During the loop, ForgetElement only nulls views, since erasing would shift the indices being
    // walked. Those nulled views are dropped here.
    updating_ = false;
    views_.erase(std::remove_if(views_.begin(), views_.end(), [](auto &v) { return v->element == nullptr; }), views_.end());
    return true;
}

// The model takes ownership. A view added during Update is not visited by that Update, because the
// loop stops at the count taken when it began.
void DataModel::AddView(std::unique_ptr<detail::DataView> view) { views_.push_back(std::move(view)); }

// While an update is running, views are nulled but not erased, so Update's index loop stays valid.
void DataModel::ForgetElement(Element *element) {
    for (auto &view : views_) {
        if (view->element == element) view->element = nullptr;
    }
    if (!updating_)
        views_.erase(std::remove_if(views_.begin(), views_.end(), [](auto &v) { return v->element == nullptr; }), views_.end());
}

// A handle without a model reports no variable as dirty and ignores requests to dirty one.
bool DataModelHandle::IsVariableDirty(const String &name) const { return model_ && model_->IsDirty(name); }
void DataModelHandle::DirtyVariable(const String &name) {
    if (model_) model_->Dirty(name);
}
void DataModelHandle::DirtyAllVariables() {
    if (model_) model_->DirtyAll();
}

// Refuses a name already bound by any variable, plain or array, and refuses a constructor that has
// no model.
bool DataModelConstructor::BindFunc(const String &name, DataGetFunc get, DataSetFunc set) {
    if (!model_ || model_->variables.count(name)) return false;
    DataModel::Variable variable;
    variable.get = std::move(get);
    variable.set = std::move(set);
    model_->variables.emplace(name, std::move(variable));
    return true;
}

bool DataModelConstructor::BindEventCallback(const String &name, DataEventFunc callback) {
    if (!model_ || model_->events.count(name)) return false;
    model_->events.emplace(name, std::move(callback));
    return true;
}

// The element type must first get a struct through addStruct and then be marked by registerArray.
// Otherwise the failure is logged and nothing is bound.
bool DataModelConstructor::bindArray(const String &name, std::type_index element, std::function<size_t()> size,
                                     std::function<void *(size_t)> at) {
    if (!model_ || model_->variables.count(name)) return false;
    auto def = model_->structs.find(element);
    if (def == model_->structs.end() || !def->second.array_registered) {
        LogLine("data model " + model_->name() + ": " + name + " is an array of a type that was not registered");
        return false;
    }
    DataModel::Variable variable;
    variable.is_array = true;
    variable.element = element;
    variable.size = std::move(size);
    variable.at = std::move(at);
    model_->variables.emplace(name, std::move(variable));
    return true;
}

// Returns null for a type that was already added, so each type's definition is filled only once.
detail::StructDef *DataModelConstructor::addStruct(std::type_index type) {
    if (!model_ || model_->structs.count(type)) return nullptr;
    return &model_->structs[type];
}

bool DataModelConstructor::registerArray(std::type_index element) {
    if (!model_) return false;
    auto def = model_->structs.find(element);
    if (def == model_->structs.end()) return false;
    def->second.array_registered = true;
    return true;
}

namespace detail {

// Both lists are searched from the back, so the innermost scope wins. A loop-index name writes its
// value through index_value and returns an empty address. An alias replaces only the root: alias
// "row" for "rows[2]" turns "row.label" into "rows[2].label". Unmatched names come back unchanged.
String ResolveAddress(const String &name, const Scope &scope, int *index_value) {
    for (auto it = scope.indices.rbegin(); it != scope.indices.rend(); ++it) {
        if (it->first == name) {
            *index_value = it->second;
            return {};
        }
    }
    size_t end = name.find_first_of(".[");
    String root = name.substr(0, end);
    for (auto it = scope.aliases.rbegin(); it != scope.aliases.rend(); ++it) {
        if (it->first == root) return it->second + (end == String::npos ? "" : name.substr(end));
    }
    return name;
}

namespace {

// Recursive descent, with precedence from lowest to highest: ||, &&, a single comparison, prefix
// !, then primaries. Bad input never stops it: missing parts read as empty variants and stray
// characters are skipped.
class Parser {
public:
    Parser(const String &text, DataModel &model, const Scope &scope, std::set<String> *dependencies)
        : s_(text), model_(model), scope_(scope), deps_(dependencies) {}

    Variant expression() { return orExpr(); }
    bool atEnd() {
        skip();
        return i_ >= s_.size();
    }
    // The token is matched as a prefix after whitespace, with no word boundary.
    bool take(const char *token) {
        skip();
        size_t n = std::char_traits<char>::length(token);
        if (s_.compare(i_, n, token) != 0) return false;
        i_ += n;
        return true;
    }
    String identifier() {
        skip();
        size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) i_++;
        return s_.substr(start, i_ - start);
    }

private:
    void skip() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) i_++;
    }
    // Compares as text when either side is a string and as doubles otherwise, so int 2 equals
    // double 2.0.
    static bool equal(const Variant &a, const Variant &b) {
        if (a.isString() || b.isString()) return a.Get<String>() == b.Get<String>();
        return a.Get<double>() == b.Get<double>();
    }
    Variant orExpr() {
        Variant left = andExpr();
        // There is no short-circuit. Both sides are always evaluated, so the addresses of every
        // operand land in the dependency set.
        while (take("||")) {
            Variant right = andExpr();
            left = left.Get<bool>() || right.Get<bool>();
        }
        return left;
    }
    Variant andExpr() {
        Variant left = comparison();
        while (take("&&")) {
            Variant right = comparison();
            left = left.Get<bool>() && right.Get<bool>();
        }
        return left;
    }
    // "<=" and ">=" are tried before "<" and ">" because take matches prefixes. Only one
    // comparison is read, so in "a < b < c" the rest after "a < b" is left unread.
    Variant comparison() {
        Variant left = unary();
        if (take("==")) return equal(left, unary());
        if (take("!=")) return !equal(left, unary());
        if (take("<=")) return left.Get<double>() <= unary().Get<double>();
        if (take(">=")) return left.Get<double>() >= unary().Get<double>();
        if (take("<")) return left.Get<double>() < unary().Get<double>();
        if (take(">")) return left.Get<double>() > unary().Get<double>();
        return left;
    }
    Variant unary() {
        // Negations stack, so "!!x" gives x's truth value.
        if (take("!")) return !unary().Get<bool>();
        return primary();
    }
    Variant primary() {
        skip();
        if (i_ >= s_.size()) return {};
        char c = s_[i_];
        // A missing ")" is tolerated.
        if (c == '(') {
            i_++;
            Variant v = expression();
            take(")");
            return v;
        }
        // Quoted text runs to the next matching quote, with no escapes. An unclosed quote takes
        // the rest of the input.
        if (c == '\'' || c == '"') {
            size_t close = s_.find(c, i_ + 1);
            if (close == String::npos) close = s_.size();
            String text = s_.substr(i_ + 1, close - i_ - 1);
            i_ = std::min(close + 1, s_.size());
            return text;
        }
        // Whole values become int: "3.0" gives int 3, while "2.5" stays a double. When strtod
        // reads nothing, as for a lone '-', one character is skipped and 0 is returned.
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.') {
            const char *begin = s_.c_str() + i_;
            char *end = nullptr;
            double value = std::strtod(begin, &end);
            i_ += size_t(end - begin);
            if (end == begin) i_++;
            return value == double(int(value)) ? Variant(int(value)) : Variant(value);
        }
        size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' || s_[i_] == '.' ||
                                  s_[i_] == '[' || s_[i_] == ']'))
            i_++;
        String name = s_.substr(start, i_ - start);
        // An unexpected character is skipped and yields an empty value, so parsing always
        // advances.
        if (name.empty()) {
            i_++;
            return {};
        }
        if (name == "true") return true;
        if (name == "false") return false;
        int index = -1;
        // A loop index gives its number and records no dependency. Otherwise the root of the
        // resolved address is recorded: "rows[2].label" records "rows", which is the kind of name
        // Update checks. A failed Get leaves the value empty.
        String address = ResolveAddress(name, scope_, &index);
        if (index >= 0) return index;
        if (deps_) deps_->insert(address.substr(0, address.find_first_of(".[")));
        Variant value;
        model_.Get(address, value);
        return value;
    }

    const String &s_;
    DataModel &model_;
    const Scope &scope_;
    std::set<String> *deps_;
    size_t i_ = 0;
};

} // namespace

// dependencies may be null. Text left after one full expression is ignored.
Variant Evaluate(const String &expression, DataModel &model, const Scope &scope, std::set<String> *dependencies) {
    Parser parser(expression, model, scope, dependencies);
    return parser.expression();
}

// Reads "name" or "name(arg, ...)". Arguments are evaluated now, in the given scope, and record no
// dependencies. The call fails only when there is no leading identifier, and then args is left as
// it was.
bool ParseEventCall(const String &text, DataModel &model, const Scope &scope, String &name, VariantList &args) {
    Parser parser(text, model, scope, nullptr);
    name = parser.identifier();
    if (name.empty()) return false;
    args.clear();
    if (parser.take("(") && !parser.take(")")) {
        do {
            args.push_back(parser.expression());
        } while (parser.take(","));
        parser.take(")");
    }
    return true;
}

} // namespace detail
} // namespace Rml
