// FreeType faces and their glyphs. Each face at each pixel size keeps one atlas of rendered
// glyphs, handed to the render interface as a generated texture whenever new glyphs joined it.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "internal.h"

namespace Rml::detail {

namespace {
// The atlas is a square RGBA buffer, so each FontSize holds 512 * 512 * 4 = 1,048,576 bytes from
// the moment it is created.
constexpr int AtlasSize = 512;

// One loaded FreeType face. The family is lowercased at load, and bold comes either from the
// weight passed to LoadFace or from the face's style flags.
struct Face {
    FT_Face face = nullptr;
    String family;
    bool bold = false, italic = false, fallback = false;
};

// Decodes one UTF-8 sequence at `i`; malformed bytes read as U+FFFD, one byte each.
uint32_t nextCodepoint(const String &text, size_t &i) {
    // Casts to unsigned char so lead bytes of 0x80 and above compare as the values the shifts
    // below expect.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    // Counts the continuation bytes from the lead byte's high bits: 0xC3 >> 5 == 6 gives 1, 0xE2
    // >> 4 == 14 gives 2, and 0xF0 >> 3 == 30 gives 3. A stray continuation byte such as 0x80
    // matches none of these and gets -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // A lead byte whose sequence would run past the end of the text reads as U+FFFD and consumes
    // only that one byte.
    if (extra < 0 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) {
        i++;
        return extra == 0 ? c : 0xFFFD;
    }
    // Keeps the payload bits of the lead byte. For "é" (C3 A9), the mask is 0x3F >> 1 = 0x1F, so
    // cp starts at 0x03. The loop then gives (0x03 << 6) | 0x29 = 0xE9.
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; k++) {
        // On a bad continuation byte only the lead byte is consumed, so the next call decodes the
        // offending byte as a lead of its own.
        if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
            i++;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += extra + 1;
    return cp;
}
} // namespace

// One face at one pixel size. Glyphs are rendered into `atlas` on first use and packed left to
// right on shelves. `dirty` tells TextGeometry to hand a fresh copy of the atlas to the render
// interface.
class FontSize {
public:
    Face *face = nullptr;
    int px = 0;
    float line_height = 0, ascender = 0;
    std::map<uint32_t, Glyph> glyphs;
    std::vector<uint8_t> atlas = std::vector<uint8_t>(size_t(AtlasSize) * AtlasSize * 4, 0);
    // Top-left corner of the next free slot, plus the tallest glyph on the current shelf. Starting
    // at 1 keeps a one-pixel border free at the atlas edges.
    int shelf_x = 1, shelf_y = 1, shelf_height = 0;
    TextureHandle texture = 0;
    // Starts true, so the first TextGeometry call creates a texture even before any glyph has been
    // packed.
    bool dirty = true;
};

// `faces` owns every FT_Face. `sizes` keys each FontSize by (index into faces, pixel size).
// `replaced` holds atlas textures waiting to be released at the next BeginFrame.
// `missing_families` makes each missing family log only once.
struct FontEngine::Impl {
    FT_Library library = nullptr;
    std::vector<Face> faces;
    std::map<std::pair<size_t, int>, std::unique_ptr<FontSize>> sizes;
    std::vector<TextureHandle> replaced;
    std::set<String> missing_families;

    // Returns the cached glyph, or renders it and caches the result. A codepoint that cannot be
    // rendered is still cached, as a zero Glyph, so it is never retried and measures as zero
    // advance.
    const Glyph &glyph(FontSize &font, uint32_t cp) {
        auto found = font.glyphs.find(cp);
        if (found != font.glyphs.end()) return found->second;
        Glyph g;
        FT_Face face = font.face->face;
        // Glyph index 0 means the face's charmap lacks the codepoint. The first fallback face that
        // has it, in load order, is used instead.
        if (FT_Get_Char_Index(face, cp) == 0) {
            for (auto &f : faces) {
                if (f.fallback && FT_Get_Char_Index(f.face, cp) != 0) {
                    face = f.face;
                    break;
                }
            }
        }
        // The pixel size is set on every load because one FT_Face is shared by every FontSize of
        // that face and by fallback use. Without this, the glyph would render at whatever size was
        // set last.
        if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(font.px)) == 0 && FT_Load_Char(face, cp, FT_LOAD_RENDER) == 0) {
            FT_GlyphSlot slot = face->glyph;
            // FreeType advances are 26.6 fixed point: 640 / 64 = 10 pixels.
            g.advance = float(slot->advance.x) / 64.0f;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            int w = int(slot->bitmap.width), h = int(slot->bitmap.rows);
            // Only 8-bit gray bitmaps are copied. Any other glyph keeps its advance but has width
            // 0, so TextGeometry emits no quad for it.
            if (w > 0 && h > 0 && slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
                // Starts a new shelf when the glyph would cross the right edge. With shelf_x 500
                // and w 12, 500 + 12 + 1 = 513 > 512, so the glyph moves to x 1, below the current
                // shelf plus a one-pixel gap.
                if (font.shelf_x + w + 1 > AtlasSize) {
                    font.shelf_x = 1;
                    font.shelf_y += font.shelf_height + 1;
                    font.shelf_height = 0;
                }
                // When the atlas has no room, the glyph is cached without a bitmap, so it advances
                // the pen but draws nothing.
                if (font.shelf_y + h + 1 <= AtlasSize && w + 2 <= AtlasSize) {
                    for (int y = 0; y < h; y++) {
                        for (int x = 0; x < w; x++) {
                            uint8_t *p = &font.atlas[(size_t(font.shelf_y + y) * AtlasSize + font.shelf_x + x) * 4];
                            p[0] = p[1] = p[2] = 255;
                            // Rows are read with the bitmap's pitch because a FreeType row can be
                            // longer than its width.
                            p[3] = slot->bitmap.buffer[y * slot->bitmap.pitch + x];
                        }
                    }
                    g.width = w, g.height = h;
                    // Normalised texture coordinates: a glyph at shelf_x 1 with w 10 spans u 1/512
                    // to 11/512.
                    g.u0 = float(font.shelf_x) / AtlasSize, g.v0 = float(font.shelf_y) / AtlasSize;
                    g.u1 = float(font.shelf_x + w) / AtlasSize, g.v1 = float(font.shelf_y + h) / AtlasSize;
                    // Leaves a one-pixel gap before the next glyph on the shelf.
                    font.shelf_x += w + 1;
                    font.shelf_height = std::max(font.shelf_height, h);
                    font.dirty = true;
                }
            }
        }
        // std::map never moves its entries, so the returned reference stays valid while later
        // glyphs are inserted.
        return font.glyphs.emplace(cp, g).first->second;
    }
};

FontEngine::FontEngine() : impl_(std::make_unique<Impl>()) {
    // A failed FreeType start leaves the library null. LoadFace then refuses every face, and Get
    // returns null.
    if (FT_Init_FreeType(&impl_->library) != 0) impl_->library = nullptr;
}

FontEngine::~FontEngine() {
    // Sizes are destroyed before the faces they point into are closed. Their atlas textures are
    // not released here.
    impl_->sizes.clear();
    for (auto &f : impl_->faces) FT_Done_Face(f.face);
    if (impl_->library) FT_Done_FreeType(impl_->library);
}

bool FontEngine::LoadFace(const String &path, bool fallback, Style::FontWeight weight) {
    FT_Face face = nullptr;
    if (!impl_->library || FT_New_Face(impl_->library, path.c_str(), 0, &face) != 0) return false;
    Face f;
    f.face = face;
    f.family = face->family_name ? face->family_name : "";
    // Get compares families with plain ==, so only a lowercase family name can ever match a loaded
    // face.
    for (char &c : f.family) c = char(std::tolower(static_cast<unsigned char>(c)));
    f.bold = weight == Style::FontWeight::Auto ? (face->style_flags & FT_STYLE_FLAG_BOLD) != 0
                                               : weight == Style::FontWeight::Bold;
    f.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    f.fallback = fallback;
    impl_->faces.push_back(f);
    return true;
}

// Scores every face and keeps the first one with the highest score. Family match counts 8, being a
// non-fallback face 4, bold matching 2 and italic matching 1. So a matching family in the wrong
// weight (8+4+1 = 13) beats another non-fallback family with the right weight and style (4+2+1 =
// 7).
FontSize *FontEngine::Get(const String &family, Style::FontWeight weight, Style::FontStyle style, float size) {
    auto &faces = impl_->faces;
    if (faces.empty()) return nullptr;
    bool bold = weight == Style::FontWeight::Bold, italic = style == Style::FontStyle::Italic;
    size_t best = faces.size();
    int bestScore = -1;
    for (size_t i = 0; i < faces.size(); i++) {
        int score = (faces[i].family == family ? 8 : 0) + (faces[i].bold == bold ? 2 : 0) +
                    (faces[i].italic == italic ? 1 : 0) + (faces[i].fallback ? 0 : 4);
        if (score > bestScore) bestScore = score, best = i;
    }
    // insert().second is true only the first time, so each missing family logs once.
    if (!family.empty() && faces[best].family != family && impl_->missing_families.insert(family).second)
        LogLine("font missing: " + family);
    // Rounds to whole pixels and never goes below 1: 13.5 gives 14, 0.2 gives 1.
    int px = std::max(1, int(std::lround(size)));
    // operator[] creates an empty slot on first request. The FontSize is then built once and
    // reused for every later request with the same face and pixel size.
    auto &slot = impl_->sizes[{best, px}];
    if (!slot) {
        slot = std::make_unique<FontSize>();
        slot->face = &faces[best];
        slot->px = px;
        FT_Face face = faces[best].face;
        if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(px)) == 0) {
            // Line height and ascender are read once, at creation, from 26.6 metrics.
            slot->line_height = float(face->size->metrics.height) / 64.0f;
            slot->ascender = float(face->size->metrics.ascender) / 64.0f;
        }
    }
    return slot.get();
}

FontMetrics FontEngine::Metrics(FontSize *font) const {
    return font ? FontMetrics{font->line_height, font->ascender} : FontMetrics{};
}

float FontEngine::MeasureText(FontSize *font, const String &text) {
    if (!font) return 0;
    float width = 0;
    // The sum of glyph advances, without kerning. Measuring also renders any new glyph into the
    // atlas and marks it dirty.
    for (size_t i = 0; i < text.size();) width += impl_->glyph(*font, nextCodepoint(text, i)).advance;
    return width;
}

TextureHandle FontEngine::TextGeometry(FontSize *font, const String &text, Vector2f origin, Colourb colour,
                                       std::vector<Vertex> &vertices, std::vector<int> &indices) {
    if (!font) return 0;
    // Rounding the origin puts each line's start on a whole pixel. Later glyphs follow fractional
    // advances.
    float x = std::round(origin.x), y = std::round(origin.y);
    for (size_t i = 0; i < text.size();) {
        const Glyph &g = impl_->glyph(*font, nextCodepoint(text, i));
        if (g.width > 0) {
            // bitmap_top is the height above the baseline, and y grows downwards, so the quad's
            // top is y minus it.
            float left = x + float(g.left), top = y - float(g.top);
            int base = int(vertices.size());
            vertices.push_back({{left, top}, colour, {g.u0, g.v0}});
            vertices.push_back({{left + float(g.width), top}, colour, {g.u1, g.v0}});
            vertices.push_back({{left + float(g.width), top + float(g.height)}, colour, {g.u1, g.v1}});
            vertices.push_back({{left, top + float(g.height)}, colour, {g.u0, g.v1}});
            // Two triangles per glyph, 0-1-2 and 0-2-3, cover the quad.
            for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(base + k);
        }
        x += g.advance;
    }
    RenderInterface *render = GetGlobals().render;
    // The upload happens after the loop because glyph() above may have just added glyphs. On
    // failure the texture stays 0 and dirty is still cleared, so no upload is tried again until
    // another glyph joins the atlas.
    if (font->dirty && render) {
        if (font->texture != 0) impl_->replaced.push_back(font->texture);
        font->texture = 0;
        TextureHandle handle = 0;
        if (render->GenerateTexture(handle, font->atlas.data(), {AtlasSize, AtlasSize})) font->texture = handle;
        font->dirty = false;
    }
    return font->texture;
}

void FontEngine::BeginFrame() {
    RenderInterface *render = GetGlobals().render;
    if (render) {
        // Releases the atlases queued by TextGeometry during the previous frame.
        for (TextureHandle handle : impl_->replaced) render->ReleaseTexture(handle);
    }
    impl_->replaced.clear();
}

// Drops every queued and every live atlas texture. Each font is marked dirty, so its next
// TextGeometry call generates a new one from the kept pixel buffer.
void FontEngine::ReleaseTextures() {
    BeginFrame();
    RenderInterface *render = GetGlobals().render;
    for (auto &[key, font] : impl_->sizes) {
        if (font->texture != 0 && render) render->ReleaseTexture(font->texture);
        font->texture = 0;
        font->dirty = true;
    }
}

} // namespace Rml::detail
