// The plain values of the menu layer: vectors, colours, the vertex the render interface draws,
// the column-major matrix, and the variant that data models and events carry.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace Rml {

using String = std::string;
using byte = uint8_t;
using TextureHandle = uintptr_t;

struct Vector2f {
    float x = 0, y = 0;
};
struct Vector2i {
    int x = 0, y = 0;
};
struct Colourb {
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    bool operator==(const Colourb &) const = default;
};

// The render interface's vertex: 20 bytes, as the menu's vertex input reads it.
struct Vertex {
    Vector2f position;
    Colourb colour;
    Vector2f tex_coord;
};
static_assert(sizeof(Vertex) == 20);

// 4x4 floats stored column after column.
struct Matrix4f {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static Matrix4f Identity() { return {}; }
    static Matrix4f ProjectOrtho(float left, float right, float bottom, float top, float nearPlane, float farPlane);
    const float *data() const { return m; }
    float operator()(int row, int column) const { return m[column * 4 + row]; }
    Matrix4f operator*(const Matrix4f &other) const;
};

enum class BoxArea { Margin, Border, Padding, Content };
enum class ModalFlag { None, Modal, Keep };
enum class FocusFlag { None, Document, Keep, Auto };
enum class ScrollAlignment { Start, Center, End, Nearest };
enum class ScrollBehavior { Auto, Smooth, Instant };
struct ScrollIntoViewOptions {
    ScrollAlignment vertical = ScrollAlignment::Start;
    ScrollAlignment horizontal = ScrollAlignment::Nearest;
    ScrollBehavior behavior = ScrollBehavior::Instant;
};

// A loosely typed value: reads convert between text, numbers and truth values, a text that is no
// number reading as 0.
class Variant {
public:
    Variant() = default;
    Variant(bool v) : value_(v) {}
    Variant(int v) : value_(v) {}
    Variant(int64_t v) : value_(double(v)) {}
    Variant(float v) : value_(double(v)) {}
    Variant(double v) : value_(v) {}
    Variant(const char *v) : value_(String(v)) {}
    Variant(String v) : value_(std::move(v)) {}

    bool empty() const { return value_.index() == 0; }
    bool isString() const { return value_.index() == 4; }
    template <typename T>
    T Get() const;
    bool operator==(const Variant &other) const { return value_ == other.value_; }

private:
    std::variant<std::monostate, bool, int, double, String> value_;
};
template <> bool Variant::Get<bool>() const;
template <> int Variant::Get<int>() const;
template <> float Variant::Get<float>() const;
template <> double Variant::Get<double>() const;
template <> String Variant::Get<String>() const;

using VariantList = std::vector<Variant>;
using Dictionary = std::map<String, Variant>;

} // namespace Rml
