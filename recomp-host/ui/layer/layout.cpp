// Cascade, layout, drawing and hit testing. Blocks stack downwards; inline-level children (text,
// buttons, spans) share a line; a flex element puts its children in one row. Text wraps at spaces
// when it is alone on its line.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "internal.h"

namespace Rml::detail {
namespace {

using A = ElementAccess;

// Parsed once, on first use. computeElement applies it before the document's sheet, so document
// rules overwrite these defaults.
const StyleSheet &userAgentSheet() {
    static const StyleSheet sheet = [] {
        StyleSheet s;
        ParseStyleSheet("span, button, input, select, label, tab, option, em, strong, b, i { display: inline-block; }"
                        "button, input, select, tab { tab-index: auto; }"
                        "strong, b { font-weight: bold; } em, i { font-style: italic; }"
                        "input { width: 160px; height: 16px; } slidertrack { height: 16px; }",
                        s);
        return s;
    }();
    return sheet;
}

// Only colour, font family, size, weight, style and visibility are inherited from the parent;
// every other value starts from its default. Matching rules apply in the order the sheet stores
// them, and inline style applies last. So the last declaration of a property wins.
void computeElement(Element &e, const ComputedValues *parent, const StyleSheet *sheet, float dp) {
    ComputedValues v;
    if (parent) {
        v.color_ = parent->color_;
        v.font_family_ = parent->font_family_;
        v.font_size_ = parent->font_size_;
        v.font_weight_ = parent->font_weight_;
        v.font_style_ = parent->font_style_;
        v.visibility_ = parent->visibility_;
    }
    if (!A::isText(e)) {
        auto apply = [&](const StyleSheet &s) {
            for (auto &rule : s.rules) {
                if (Matches(rule, e)) {
                    for (auto &[name, value] : rule.declarations) ApplyProperty(v, name, value, dp);
                }
            }
        };
        apply(userAgentSheet());
        if (sheet) apply(*sheet);
        String inline_style = e.GetAttribute<String>("style", "");
        if (!inline_style.empty()) {
            for (auto &[name, value] : ParseDeclarations(inline_style)) ApplyProperty(v, name, value, dp);
        }
    } else {
        // Text nodes take no rules and are always inline-block, so they join their parent's inline
        // runs.
        v.display_ = Style::Display::InlineBlock;
    }
    A::computed(e) = v;
    // Children are computed after this element's values are stored, because each child inherits
    // from them through a pointer.
    for (auto &child : A::children(e)) computeElement(*child, &A::computed(e), sheet, dp);
}

bool inlineLevel(Element &e) { return A::isText(e) || A::computed(e).display_ == Style::Display::InlineBlock; }
bool shown(Element &e) { return A::displayed(e); }

FontSize *fontOf(Element &e) {
    auto &v = A::computed(e);
    FontEngine *fonts = GetGlobals().fonts.get();
    return fonts ? fonts->Get(v.font_family_, v.font_weight_, v.font_style_, v.font_size_) : nullptr;
}

// Edge arrays are ordered top, right, bottom, left, as layoutBox's use of [3] for x and [0] for y
// shows. So [1] and [3] are the horizontal edges.
float extrasX(const ComputedValues &v) {
    return v.margin_[1] + v.margin_[3] + v.padding_[1] + v.padding_[3] + v.border_[1] + v.border_[3];
}

float maxContent(Element &e);

float textWidth(Element &e) {
    FontEngine *fonts = GetGlobals().fonts.get();
    return fonts ? fonts->MeasureText(fontOf(e), A::text(e)) : 0;
}

float outerMaxContent(Element &e) {
    if (A::isText(e)) return textWidth(e);
    auto &v = A::computed(e);
    return (v.width_ >= 0 ? v.width_ : maxContent(e)) + extrasX(v);
}

// Widest line when nothing wraps. Inline-level children, and all children of a flex element, add
// up into a run; a block child closes the run. For text 40, button 50, a 70-wide block and a
// 30-wide span, this gives max(40+50, 70, 30) = 90.
float maxContent(Element &e) {
    float width = 0, run = 0;
    bool row = A::computed(e).display_ == Style::Display::Flex;
    for (auto &child : A::children(e)) {
        if (!shown(*child)) continue;
        float w = outerMaxContent(*child);
        if (row || inlineLevel(*child)) {
            run += w;
        } else {
            width = std::max(width, run);
            run = 0;
            width = std::max(width, w);
        }
    }
    return std::max(width, run);
}

float layoutBox(Element &e, float x, float y, float containing, bool shrink);

void layoutText(Element &e, float x, float y, float width, bool wrap) {
    FontEngine *fonts = GetGlobals().fonts.get();
    FontSize *font = fontOf(e);
    FontMetrics metrics = fonts ? fonts->Metrics(font) : FontMetrics{};
    // Without font metrics, the line height falls back to 1.2 times the font size: 16 gives 19.2.
    float lh = metrics.line_height > 0 ? metrics.line_height : A::computed(e).font_size_ * 1.2f;
    A::lineHeight(e) = lh;
    A::baseline(e) = metrics.ascender;
    auto &lines = A::lines(e);
    lines.clear();
    const String &text = A::text(e);
    float widest = 0;
    if (!wrap || !fonts) {
        float w = textWidth(e);
        lines.push_back({{x, y}, text});
        widest = w;
    } else {
        // Words are split on whitespace, so runs of spaces and newlines collapse to one space. A
        // word wider than `width` still gets a line of its own, because a line is only broken when
        // it already holds a word.
        std::istringstream words(text);
        String line, word;
        float lineWidth = 0;
        while (words >> word) {
            String candidate = line.empty() ? word : line + " " + word;
            float w = fonts->MeasureText(font, candidate);
            // With width 100, if "hello world" measures 110, then "hello" is emitted and "world"
            // starts the next line.
            if (!line.empty() && w > width) {
                lines.push_back({{x, y + lh * float(lines.size())}, line});
                widest = std::max(widest, lineWidth);
                line = word;
                lineWidth = fonts->MeasureText(font, word);
            } else {
                line = candidate;
                lineWidth = w;
            }
        }
        if (!line.empty()) {
            lines.push_back({{x, y + lh * float(lines.size())}, line});
            widest = std::max(widest, lineWidth);
        }
    }
    A::offset(e) = {x, y};
    // The box is reset, so text carries no margin, border or padding; its content size is the
    // widest line by the line count times the line height.
    A::box(e) = Box{};
    A::box(e).content = {widest, lh * float(lines.size())};
}

// Lays out the inline-level run from a line's start; returns its height.
float layoutRun(std::vector<Element *> &run, float x, float y, float width) {
    // Only a run made of a single text node wraps. Otherwise items sit side by side from x and may
    // overflow `width`. The run is cleared so the caller can keep filling the same vector.
    if (run.empty()) return 0;
    float height = 0;
    if (run.size() == 1 && A::isText(*run[0])) {
        layoutText(*run[0], x, y, width, true);
        height = A::box(*run[0]).content.y;
    } else {
        float cursor = x;
        for (Element *item : run) {
            float h;
            if (A::isText(*item)) {
                layoutText(*item, cursor, y, 0, false);
                h = A::box(*item).content.y;
                cursor += A::box(*item).content.x;
            } else {
                // shrink makes inline boxes without an explicit width take their max-content width
                // rather than the whole line.
                h = layoutBox(*item, cursor, y, width, true);
                cursor += A::box(*item).GetSize(BoxArea::Margin).x;
            }
            height = std::max(height, h);
        }
    }
    run.clear();
    return height;
}

float layoutChildren(Element &e, float x, float y, float width) {
    float cursor = y;
    // Flex children go in one unwrapped row, and text in it never wraps. The row's height is its
    // tallest child.
    if (A::computed(e).display_ == Style::Display::Flex) {
        float cx = x, height = 0;
        for (auto &child : A::children(e)) {
            if (!shown(*child)) continue;
            float h;
            if (A::isText(*child)) {
                layoutText(*child, cx, y, 0, false);
                h = A::box(*child).content.y;
                cx += A::box(*child).content.x;
            } else {
                h = layoutBox(*child, cx, y, width, true);
                cx += A::box(*child).GetSize(BoxArea::Margin).x;
            }
            height = std::max(height, h);
        }
        return height;
    }
    std::vector<Element *> run;
    for (auto &child : A::children(e)) {
        if (!shown(*child)) continue;
        if (inlineLevel(*child)) {
            run.push_back(child.get());
        } else {
            // Each block child first closes the pending inline run, then stacks below it at the
            // full width.
            cursor += layoutRun(run, x, cursor, width);
            cursor += layoutBox(*child, x, cursor, width, false);
        }
    }
    cursor += layoutRun(run, x, cursor, width);
    return cursor - y;
}

// Returns the margin-box height.
float layoutBox(Element &e, float x, float y, float containing, bool shrink) {
    auto &v = A::computed(e);
    Box &box = A::box(e);
    std::copy(v.margin_, v.margin_ + 4, box.margin);
    std::copy(v.padding_, v.padding_ + 4, box.padding);
    std::copy(v.border_, v.border_ + 4, box.border);
    // Width is the explicit width, else max-content when shrinking, else what remains of the
    // container. For example, 800 minus margins 10+10, padding 5+5 and border 1+1 gives 768.
    float width = v.width_ >= 0 ? v.width_ : shrink ? maxContent(e) : std::max(0.0f, containing - extrasX(v));
    // The offset is the border box's top-left; the content starts a further border and padding
    // inside it.
    A::offset(e) = {x + box.margin[3], y + box.margin[0]};
    float cx = A::offset(e).x + box.border[3] + box.padding[3];
    float cy = A::offset(e).y + box.border[0] + box.padding[0];
    // Hidden overflow also shifts children by scrollTop, just like auto and scroll.
    bool scrolls = v.overflow_y_ == Style::Overflow::Auto || v.overflow_y_ == Style::Overflow::Scroll ||
                   v.overflow_y_ == Style::Overflow::Hidden;
    float scroll = scrolls ? A::scrollTop(e) : 0;
    float contentHeight = layoutChildren(e, cx, cy - scroll, width);
    float height = v.height_ >= 0 ? v.height_ : contentHeight;
    box.content = {width, height};
    A::scrollHeight(e) = contentHeight + box.padding[0] + box.padding[2];
    if (scrolls) {
        // Clamps the scroll to the content that can scroll. With scrollHeight 500 and a client
        // height of 200, the limit is 300, so a scrollTop of 400 becomes 300. The children are
        // then laid out again, since the first pass used the old offset.
        float limit = std::max(0.0f, A::scrollHeight(e) - e.GetClientHeight());
        if (A::scrollTop(e) > limit) {
            A::scrollTop(e) = limit;
            layoutChildren(e, cx, cy - limit, width);
        }
    }
    return box.GetSize(BoxArea::Margin).y;
}

struct Clip {
    float x0, y0, x1, y1;
};

// Collects quads until flush, which draws them in one RenderGeometry call with one texture. That
// is why the background, the border and each text node flush separately.
struct Painter {
    RenderInterface &render;
    FontEngine *fonts;
    std::vector<Vertex> vertices;
    std::vector<int> indices;
    bool scissor = false;

    void quad(float x, float y, float w, float h, Colourb c) {
        int base = int(vertices.size());
        vertices.push_back({{x, y}, c, {0, 0}});
        vertices.push_back({{x + w, y}, c, {1, 0}});
        vertices.push_back({{x + w, y + h}, c, {1, 1}});
        vertices.push_back({{x, y + h}, c, {0, 1}});
        for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(base + k);
    }
    void flush(TextureHandle texture) {
        if (!indices.empty())
            render.RenderGeometry(vertices.data(), int(vertices.size()), indices.data(), int(indices.size()), texture, {0, 0});
        vertices.clear();
        indices.clear();
    }
    // Tracks whether scissoring is on, so enable and disable go out only on a change. The
    // rectangle is rounded outwards to whole pixels and clamped to zero size when the clip is
    // empty.
    void setClip(const Clip *clip) {
        if (!clip) {
            if (scissor) render.EnableScissorRegion(false);
            scissor = false;
            return;
        }
        if (!scissor) render.EnableScissorRegion(true);
        scissor = true;
        int x = int(std::floor(clip->x0)), y = int(std::floor(clip->y0));
        render.SetScissorRegion(x, y, std::max(0, int(std::ceil(clip->x1)) - x), std::max(0, int(std::ceil(clip->y1)) - y));
    }

    void paint(Element &e, const Clip *clip) {
        if (!shown(e)) return;
        auto &v = A::computed(e);
        bool visible = v.visibility_ == Style::Visibility::Visible;
        if (A::isText(e)) {
            if (!visible || !fonts) return;
            FontSize *font = fontOf(e);
            TextureHandle atlas = 0;
            // All lines share one flush. The atlas only ever gains glyphs, so the handle from the
            // last line holds every glyph used. Geometry is discarded when no texture came back.
            for (auto &[at, text] : A::lines(e))
                atlas = fonts->TextGeometry(font, text, {at.x, at.y + A::baseline(e)}, v.color_, vertices, indices);
            if (atlas != 0) flush(atlas);
            vertices.clear();
            indices.clear();
            return;
        }
        const Box &box = A::box(e);
        Vector2f at = A::offset(e);
        Vector2f size = box.GetSize(BoxArea::Border);
        if (visible && v.background_.alpha > 0) {
            // The background fills the padding box: the border box minus the four border widths.
            quad(at.x + box.border[3], at.y + box.border[0], size.x - box.border[1] - box.border[3],
                 size.y - box.border[0] - box.border[2], v.background_);
            flush(0);
        }
        if (visible && v.border_color_.alpha > 0 && (box.border[0] + box.border[1] + box.border[2] + box.border[3]) > 0) {
            // Top and bottom strips span the full width. The left and right strips fill only the
            // height between them, so corners are not drawn twice.
            quad(at.x, at.y, size.x, box.border[0], v.border_color_);
            quad(at.x, at.y + size.y - box.border[2], size.x, box.border[2], v.border_color_);
            quad(at.x, at.y + box.border[0], box.border[3], size.y - box.border[0] - box.border[2], v.border_color_);
            quad(at.x + size.x - box.border[1], at.y + box.border[0], box.border[1], size.y - box.border[0] - box.border[2],
                 v.border_color_);
            flush(0);
        }
        Clip inner;
        const Clip *childClip = clip;
        // Any non-visible overflow clips the children to this element's padding box, intersected
        // with the inherited clip. The parent's clip is restored after the children.
        if (v.overflow_y_ != Style::Overflow::Visible) {
            Vector2f p = e.GetAbsoluteOffset(BoxArea::Padding);
            Vector2f ps = box.GetSize(BoxArea::Padding);
            inner = {p.x, p.y, p.x + ps.x, p.y + ps.y};
            if (clip) inner = {std::max(inner.x0, clip->x0), std::max(inner.y0, clip->y0), std::min(inner.x1, clip->x1),
                               std::min(inner.y1, clip->y1)};
            childClip = &inner;
            setClip(childClip);
        }
        for (auto &child : A::children(e)) paint(*child, childClip);
        if (childClip != clip) setClip(clip);
    }
};

bool contains(Element &e, Vector2f p) {
    Vector2f at = A::offset(e), size = A::box(e).GetSize(BoxArea::Border);
    return p.x >= at.x && p.y >= at.y && p.x < at.x + size.x && p.y < at.y + size.y;
}

// Children are tried last to first, so the one painted on top wins. An element that clips rejects
// points outside itself before its children are tried; otherwise a child may be hit outside its
// parent. Text is never a target, and an invisible element is skipped while its children can still
// be hit.
Element *hit(Element &e, Vector2f p) {
    if (!shown(e) || A::isText(e)) return nullptr;
    auto &v = A::computed(e);
    bool clips = v.overflow_y_ != Style::Overflow::Visible;
    if (clips && !contains(e, p)) return nullptr;
    auto &children = A::children(e);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (Element *found = hit(**it, p)) return found;
    }
    return contains(e, p) && v.visibility_ == Style::Visibility::Visible ? &e : nullptr;
}

} // namespace

void ComputeStyles(Context &context) {
    auto &state = context.state();
    for (ElementDocument *document : state.documents) {
        // Styles are computed for every document, shown or not. Layout is then marked stale, since
        // sizes may have changed.
        computeElement(*document, nullptr, ElementAccess::sheet(*document), state.dp_ratio);
    }
    state.style_dirty = false;
    state.layout_dirty = true;
}

void LayoutDocuments(Context &context) {
    auto &state = context.state();
    for (ElementDocument *document : state.documents) {
        if (!document->IsVisible()) continue;
        // Each visible document is laid out from the viewport's top-left against its full width.
        layoutBox(*document, 0, 0, float(state.dimensions.x), false);
    }
    state.layout_dirty = false;
}

void RenderDocuments(Context &context, RenderInterface &render) {
    // Atlases replaced during the previous frame are released before this frame draws anything.
    if (FontEngine *fonts = GetGlobals().fonts.get()) fonts->BeginFrame();
    Painter painter{render, GetGlobals().fonts.get(), {}, {}, false};
    render.SetTransform(nullptr);
    for (ElementDocument *document : context.state().documents) {
        if (document->IsVisible()) painter.paint(*document, nullptr);
    }
    // Turns scissoring off so it does not leak into drawing after the documents.
    painter.setClip(nullptr);
}

Element *HitTest(Context &context, Vector2f point) {
    auto &docs = context.state().documents;
    // Documents are tried last to first, matching the paint order in which later documents cover
    // earlier ones.
    for (auto it = docs.rbegin(); it != docs.rend(); ++it) {
        if (!(*it)->IsVisible()) continue;
        if (Element *found = hit(**it, point)) return found;
    }
    return nullptr;
}

void CollectTabOrder(Element &element, std::vector<Element *> &out) {
    for (auto &child : A::children(element)) {
        // An invisible child, or one with focus none, is skipped together with its whole subtree.
        // A child whose tab index is not auto is left out, but its descendants are still visited.
        if (A::isText(*child) || !child->IsVisible() || A::computed(*child).focus_ == Style::Focus::None) continue;
        if (A::computed(*child).tab_index_ == Style::TabIndex::Auto) out.push_back(child.get());
        CollectTabOrder(*child, out);
    }
}

} // namespace Rml::detail
