// Data models: named variables that documents bind to ({{ }}, data-if, data-value, data-for) and
// named events they call (data-event-click). Values are read through the bound functions or
// pointers each time a view refreshes; a view refreshes when its variable is marked changed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "rml/element.h"
#include "rml/types.h"

namespace Rml {

class DataModel;
class DataModelHandle;
using DataGetFunc = std::function<void(Variant &)>;
using DataSetFunc = std::function<void(const Variant &)>;
using DataEventFunc = std::function<void(DataModelHandle, Event &, const VariantList &)>;

namespace detail {
// Members of a registered struct: read and written through a pointer to one object.
struct StructMember {
    // get copies the member of the object at the pointer into a Variant; set converts the Variant
    // to the member's type and stores it.
    std::function<void(const void *, Variant &)> get;
    std::function<void(void *, const Variant &)> set;
};
struct StructDef {
    // Kept in registration order; a name registered twice gets two entries.
    std::vector<std::pair<String, StructMember>> members;
    bool array_registered = false;
};
// Only these five types bind as scalars; any other type, such as long or unsigned, fails the
// static_asserts unless it is a vector.
template <typename T>
constexpr bool is_scalar_v = std::is_same_v<T, String> || std::is_same_v<T, int> || std::is_same_v<T, bool> ||
                             std::is_same_v<T, float> || std::is_same_v<T, double>;
// Recognizes std::vector<T> and exposes T as element; every other type reports false.
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {
    using element = T;
};
} // namespace detail

class DataModelHandle {
public:
    // A default handle holds no model and converts to false.
    DataModelHandle() = default;
    explicit DataModelHandle(DataModel *model) : model_(model) {}
    bool IsVariableDirty(const String &name) const;
    void DirtyVariable(const String &name);
    void DirtyAllVariables();
    explicit operator bool() const { return model_ != nullptr; }

private:
    // Not owned: the handle only points at the model.
    DataModel *model_ = nullptr;
};

template <typename T>
class StructHandle {
public:
    // A null definition makes the handle false and turns RegisterMember into a no-op that still
    // returns the handle.
    explicit StructHandle(detail::StructDef *def) : def_(def) {}
    explicit operator bool() const { return def_ != nullptr; }

    template <typename M>
    StructHandle &RegisterMember(const String &name, M T::*member) {
        static_assert(detail::is_scalar_v<M>, "members are text, numbers or truth values");
        if (def_) {
            // The member pointer is captured by value, so one definition serves every object of T
            // that is handed in later.
            def_->members.emplace_back(
                name, detail::StructMember{
                          [member](const void *object, Variant &out) { out = static_cast<const T *>(object)->*member; },
                          [member](void *object, const Variant &in) { static_cast<T *>(object)->*member = in.Get<M>(); }});
        }
        return *this;
    }

private:
    detail::StructDef *def_;
};

class DataModelConstructor {
public:
    // A default constructor holds no model and converts to false.
    DataModelConstructor() = default;
    explicit DataModelConstructor(DataModel *model) : model_(model) {}
    explicit operator bool() const { return model_ != nullptr; }

    bool BindFunc(const String &name, DataGetFunc get, DataSetFunc set = {});
    bool BindEventCallback(const String &name, DataEventFunc callback);
    DataModelHandle GetModelHandle() const { return DataModelHandle(model_); }

    // Scalars (text, int, bool, float, double) and vectors of registered structs.
    template <typename T>
    bool Bind(const String &name, T *pointer) {
        // The getter and setter read and write *pointer on every refresh, so the pointed-to value
        // must stay alive as long as the model.
        if constexpr (detail::is_scalar_v<T>) {
            return BindFunc(name, [pointer](Variant &out) { out = *pointer; },
                            [pointer](const Variant &in) { *pointer = in.template Get<T>(); });
        } else {
            static_assert(detail::is_vector<T>::value, "bind scalars or vectors of registered structs");
            using E = typename detail::is_vector<T>::element;
            // The size and element address are fetched anew on each call, so the vector may grow
            // or shrink after binding; its element type goes along as a type_index.
            return bindArray(name, typeid(E), [pointer] { return pointer->size(); },
                             [pointer](size_t i) -> void * { return &(*pointer)[i]; });
        }
    }

    template <typename T>
    StructHandle<T> RegisterStruct() {
        return StructHandle<T>(addStruct(typeid(T)));
    }
    template <typename Container>
    bool RegisterArray() {
        static_assert(detail::is_vector<Container>::value, "arrays are vectors");
        // Only the element type is passed on, so a vector of T is registered by T alone.
        return registerArray(typeid(typename detail::is_vector<Container>::element));
    }

private:
    bool bindArray(const String &name, std::type_index element, std::function<size_t()> size,
                   std::function<void *(size_t)> at);
    detail::StructDef *addStruct(std::type_index type);
    bool registerArray(std::type_index element);

    DataModel *model_ = nullptr;
};

} // namespace Rml
