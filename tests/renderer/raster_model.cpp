/*
 * Computes on the CPU what the raster pixel program yields at one pixel, as the oracle for the GPU
 * tests. rasterPixel samples two tiles, runs one or two combiner passes whose inputs come from the
 * ccL/ccH fields, applies the alpha compare, then runs the blender cycles selected in omL. It
 * returns a colour plus a dual-source weight, or a discard. blendedPixel takes that result with
 * the memory colour and applies the pipeline's blend state. A noise generator seeded per pixel
 * from frame, position and instance feeds both the combiner's noise input and the dithered alpha
 * compare.
 */
#include "raster_model.h"

#include <algorithm>
#include <cmath>

#include "prism/raster_shader.h"

namespace prism_test {

namespace {

uint32_t field(uint32_t word, uint32_t shift, uint32_t mask) { return (word >> shift) & mask; }

// Mixes two words over 16 rounds and keeps only the first, so nearby inputs give unrelated seeds.
uint32_t teaHash(uint32_t a, uint32_t b) {
    uint32_t sum = 0;
    for (int i = 0; i < 16; i++) {
        sum += 0x9E3779B9u;
        a += ((b << 4) + 0xA341316Cu) ^ (b + sum) ^ ((b >> 5) + 0xC8013EA4u);
        b += ((a << 4) + 0xAD90777Du) ^ (a + sum) ^ ((a >> 5) + 0x7E95761Eu);
    }
    return a;
}

struct Noise {
    uint32_t state;
    // Linear congruential step. Only the low 24 bits are scaled, giving a value in [0, 1); for
    // example 8388608 maps to 0.5.
    float next() {
        state = state * 1664525u + 1013904223u;
        return float(state & 0xFFFFFFu) * (1.0f / 16777216.0f);
    }
};

// Clamps when bit 1 of cm is set or there is no mask, limiting c to 0..extent. A nonzero mask then
// wraps c. With mask 8 and c 10, mirroring (bit 0) turns c into ~10, and masking with 7 gives 5;
// without mirroring the result is 2.
int addressTexel(int c, int cm, int mask, float extent) {
    if ((cm & 2) != 0 || mask == 0) c = std::clamp(c, 0, std::max(int(extent), 0));
    if (mask != 0) {
        if ((cm & 1) != 0 && (c & mask) != 0) c = ~c;
        c &= mask - 1;
    }
    return c;
}

Color fetch(const RasterDraw &draw, const Prism::RDPTile &tile, int x, int y) {
    x = addressTexel(x, tile.cms, tile.masks, tile.lrs - tile.uls);
    y = addressTexel(y, tile.cmt, tile.maskt, tile.lrt - tile.ult);
    // Masks and clamps work in tile space, so the coordinates are also clamped to the decoded
    // texture to keep the row-major index inside texels.
    x = std::clamp(x, 0, int(draw.textureWidth) - 1);
    y = std::clamp(y, 0, int(draw.textureHeight) - 1);
    return draw.texels[size_t(y) * draw.textureWidth + x];
}

Color lerp(const Color &a, const Color &b, float t) {
    Color out;
    for (int c = 0; c < 4; c++) out[c] = a[c] + (b[c] - a[c]) * t;
    return out;
}

Color sampleTile(const RasterDraw &draw, uint32_t t, const float uv[2]) {
    if (draw.textureWidth == 0) return {0, 0, 0, 0};
    // A tileCount of 0 counts as 1, and any tile index past the last is clamped to the last tile.
    const uint32_t count = std::max(draw.tileCount, 1u);
    const Prism::RDPTile &tile = draw.tiles[std::min(t, count - 1)];
    const float s = uv[0] * tile.shifts - tile.uls, u = uv[1] * tile.shiftt - tile.ult;
    const int x0 = int(std::floor(s)), y0 = int(std::floor(u));
    const uint32_t filter = field(draw.words.omH, 12, 3), cycle = field(draw.words.omH, 20, 3);
    // Filtering only applies when omH bits 12-13 equal 2 and the cycle type isn't 2; otherwise the
    // nearest texel at the floored coordinate is used.
    if (filter != 2 || cycle == 2) return fetch(draw, tile, x0, y0);
    const float fx = s - float(x0), fy = u - float(y0);
    const Color t00 = fetch(draw, tile, x0, y0), t10 = fetch(draw, tile, x0 + 1, y0),
                t01 = fetch(draw, tile, x0, y0 + 1), t11 = fetch(draw, tile, x0 + 1, y0 + 1);
    // Flag 0x10 selects bilinear filtering. Otherwise the three-point branch below interpolates
    // from whichever corner's triangle holds the point: fx 0.25 and fy 0.5 sum to 0.75, so t00 +
    // 0.25(t10-t00) + 0.5(t01-t00).
    if ((draw.words.flags & 0x10u) != 0) return lerp(lerp(t00, t10, fx), lerp(t01, t11, fx), fy);
    Color out;
    for (int c = 0; c < 4; c++) {
        out[c] = fx + fy < 1.0f ? t00[c] + fx * (t10[c] - t00[c]) + fy * (t01[c] - t00[c])
                                : t11[c] + (1.0f - fx) * (t01[c] - t11[c]) + (1.0f - fy) * (t10[c] - t11[c]);
    }
    return out;
}

struct Inputs {
    Color combined, tex0, tex1, prim, shade, env;
    float noise, lodFraction, primLodFraction, k4, k5;
    float keyCenter[3], keyScale[3];
};

// slot is the operand's position in (A-B)*C+D. Fields 0-7 serve every slot, with 6 and 7 varying
// by slot. Fields 8-15 are only valid as C, and any other slot reads them as 0.
float colorInput(const Inputs &in, uint32_t field, uint32_t slot, int c) {
    switch (field) {
    case 0: return in.combined[c];
    case 1: return in.tex0[c];
    case 2: return in.tex1[c];
    case 3: return in.prim[c];
    case 4: return in.shade[c];
    case 5: return in.env[c];
    case 6: return slot == 1 ? in.keyCenter[c] : slot == 2 ? in.keyScale[c] : 1.0f;
    case 7: return slot == 0 ? in.noise : slot == 1 ? in.k4 : slot == 2 ? in.combined[3] : 0.0f;
    default: break;
    }
    if (slot != 2) return 0.0f;
    switch (field) {
    case 8: return in.tex0[3];
    case 9: return in.tex1[3];
    case 10: return in.prim[3];
    case 11: return in.shade[3];
    case 12: return in.env[3];
    case 13: return in.lodFraction;
    case 14: return in.primLodFraction;
    case 15: return in.k5;
    default: return 0.0f;
    }
}

// isC switches fields 0 and 6 from combined alpha and 1 to the two LOD fractions, used only for
// the alpha C operand.
float alphaInput(const Inputs &in, uint32_t field, bool isC) {
    switch (field) {
    case 0: return isC ? in.lodFraction : in.combined[3];
    case 1: return in.tex0[3];
    case 2: return in.tex1[3];
    case 3: return in.prim[3];
    case 4: return in.shade[3];
    case 5: return in.env[3];
    case 6: return isC ? in.primLodFraction : 1.0f;
    default: return 0.0f;
    }
}

// f holds color A, B, C, D then alpha A, B, C, D; fma evaluates (A-B)*C+D with one rounding.
Color combinePass(const Inputs &in, const uint32_t f[8]) {
    Color out;
    for (int c = 0; c < 3; c++) {
        out[c] = std::fma(colorInput(in, f[0], 0, c) - colorInput(in, f[1], 1, c), colorInput(in, f[2], 2, c),
                          colorInput(in, f[3], 3, c));
    }
    out[3] = std::fma(alphaInput(in, f[4], false) - alphaInput(in, f[5], false), alphaInput(in, f[6], true),
                      alphaInput(in, f[7], false));
    return out;
}

// Shifts a channel by 512/255 when it reaches either bound. With high 383.5/255 (about 1.504), a
// value of 1.6 becomes about -0.408.
Color wrap(Color v, float low, float high) {
    const float add = 512.0f / 255.0f;
    for (float &c : v) c += (c <= low ? add : 0.0f) - (c >= high ? add : 0.0f);
    return v;
}

Color blendColorInput(const RasterDraw &draw, uint32_t f, const Color &pixel) {
    if (f == 0) return pixel;
    // Input 1 and unknown inputs give zero here; the memory colour only enters through the
    // pipeline's blend.
    if (f == 2) return {draw.rdp.blendColor[0], draw.rdp.blendColor[1], draw.rdp.blendColor[2], 0};
    if (f == 3) return {draw.rdp.fogColor[0], draw.rdp.fogColor[1], draw.rdp.fogColor[2], 0};
    return {0, 0, 0, 0};
}

float blendA(const RasterDraw &draw, uint32_t f, float combinedAlpha, float shadeAlpha) {
    if (f == 0) return combinedAlpha;
    if (f == 1) return draw.rdp.fogColor[3];
    if (f == 2) return shadeAlpha;
    return 0.0f;
}

float blendB(uint32_t f, float a) {
    if (f == 0) return 1.0f - a;
    if (f == 1 || f == 2) return 1.0f;
    return 0.0f;
}

} // namespace

RasterPixel rasterPixel(const RasterDraw &draw, uint32_t x, uint32_t y, const float uv[2], const Color &smooth,
                        const Color &flat) {
    const Prism::RenderParams &w = draw.words;
    const uint32_t cycle = field(w.omH, 20, 3);
    // Cycle type 1 runs two combiner passes and two blender cycles. Type 2 copies tile 0 and type
    // 3 fills with primitive colour; both skip the combiner.
    const bool two = cycle == 1;
    Inputs in{};
    for (int c = 0; c < 4; c++) {
        in.prim[c] = draw.rdp.primColor[c];
        in.env[c] = draw.rdp.envColor[c];
    }
    // Flag 0x8 selects the interpolated shade. Otherwise the flat RGB is kept with the
    // interpolated alpha.
    in.shade = (w.flags & 0x8u) != 0 ? smooth : Color{flat[0], flat[1], flat[2], smooth[3]};
    for (int c = 0; c < 3; c++) {
        in.keyCenter[c] = draw.rdp.keyCenter[c];
        in.keyScale[c] = draw.rdp.keyScale[c];
    }
    in.k4 = float(draw.rdp.convertK[4]) / 255.0f;
    in.k5 = float(draw.rdp.convertK[5]) / 255.0f;
    in.primLodFraction = draw.rdp.primLOD[0];
    in.lodFraction = in.primLodFraction;
    // The seed depends only on frame, pixel and instance, so the oracle reproduces the same noise
    // for each run. The second draw from this generator is the dither threshold for the alpha
    // compare.
    Noise noise{teaHash(draw.frameCount, (y * 65536u + x) ^ (draw.instanceIndex * 0x01000193u))};
    in.noise = noise.next();
    in.tex0 = sampleTile(draw, 0, uv);
    in.tex1 = sampleTile(draw, 1, uv);

    Color result;
    if (cycle == 2) {
        result = in.tex0;
    } else if (cycle == 3) {
        result = in.prim;
    } else {
        in.combined = {0, 0, 0, 0};
        if (two) {
            const uint32_t first[8] = {field(w.ccL, 20, 15), field(w.ccH, 28, 15), field(w.ccL, 15, 31),
                                       field(w.ccH, 15, 7),  field(w.ccL, 12, 7),  field(w.ccH, 12, 7),
                                       field(w.ccL, 9, 7),   field(w.ccH, 9, 7)};
            result = combinePass(in, first);
            // When the second pass's alpha... rather its RGB C operand reads combined (field 0),
            // the first pass is wrapped into a symmetric range. Its alpha is never wrapped.
            const bool cCombined = field(w.ccL, 0, 31) == 0;
            const Color wrapped = wrap(result, cCombined ? -256.0f / 255.0f : -128.5f / 255.0f,
                                       cCombined ? 256.0f / 255.0f : 383.5f / 255.0f);
            in.combined = {wrapped[0], wrapped[1], wrapped[2], result[3]};
            // After the swap, the second pass's tex0 operand reads tile 1 and tex1 reads tile 0.
            std::swap(in.tex0, in.tex1);
        }
        const uint32_t second[8] = {field(w.ccL, 5, 15),  field(w.ccH, 24, 15), field(w.ccL, 0, 31),
                                    field(w.ccH, 6, 7),   field(w.ccH, 21, 7),  field(w.ccH, 3, 7),
                                    field(w.ccH, 18, 7),  field(w.ccH, 0, 7)};
        result = wrap(combinePass(in, second), -128.5f / 255.0f, 383.5f / 255.0f);
        // The second pass is wrapped and then clamped to [0, 1]; the single-cycle type runs only
        // this pass, with combined left at zero.
        for (float &c : result) c = std::clamp(c, 0.0f, 1.0f);
    }

    // Compare mode 1 tests alpha against the blend colour's alpha and mode 3 against noise. A
    // discard carries weight 0 and is ignored by blendedPixel.
    const uint32_t compare = w.omL & 3;
    if (compare == 1 && result[3] < draw.rdp.blendColor[3]) return {true, {}, 0};
    if (compare == 3 && result[3] < noise.next()) return {true, {}, 0};

    // The blender, as the program runs it before the pipeline's blend.
    const bool force = (w.omL & 0x4000u) != 0;
    // Cycle 0 reads the higher bit pair of each blender operand and cycle 1 the lower pair.
    const auto P = [&](uint32_t c) { return field(w.omL, c == 0 ? 30 : 28, 3); };
    const auto A = [&](uint32_t c) { return field(w.omL, c == 0 ? 26 : 24, 3); };
    const auto M = [&](uint32_t c) { return field(w.omL, c == 0 ? 22 : 20, 3); };
    const auto B = [&](uint32_t c) { return field(w.omL, c == 0 ? 18 : 16, 3); };
    const auto cycleBlend = [&](uint32_t c, const Color &pixel) {
        const Color p = blendColorInput(draw, P(c), pixel);
        // Without the force bit a cycle passes its P input through unchanged; with it the result
        // is P*a + M*b.
        if (!force) return p;
        const float a = blendA(draw, A(c), result[3], in.shade[3]);
        const Color m = blendColorInput(draw, M(c), pixel);
        const float b = blendB(B(c), a);
        Color out;
        for (int k = 0; k < 3; k++) out[k] = p[k] * a + m[k] * b;
        return out;
    };
    Color color = {result[0], result[1], result[2], 0};
    const uint32_t last = two ? 1 : 0;
    if (two) color = cycleBlend(0, color);
    float weight = 1.0f;
    // When the pipeline blends with memory, the last cycle's math is left to it. If P is 1
    // (memory), M supplies the colour and memory receives weight a, M getting 1-a under force and
    // 0 otherwise. For any other P, P supplies the colour with weight a.
    if (Prism::rasterPipelineOptions(w).memoryBlend) {
        const float a = blendA(draw, A(last), result[3], in.shade[3]);
        if (P(last) == 1) {
            color = blendColorInput(draw, M(last), color);
            weight = force ? 1.0f - a : 0.0f;
        } else {
            color = blendColorInput(draw, P(last), color);
            weight = a;
        }
    } else if (cycle == 0 || two) {
        color = cycleBlend(last, color);
    }
    return {false, {color[0], color[1], color[2], result[3]}, weight};
}

Color blendedPixel(const RasterDraw &draw, const RasterPixel &pixel, const Color &memory) {
    if (pixel.discarded) return memory;
    const Prism::RasterPipelineOptions options = Prism::rasterPipelineOptions(draw.words);
    Color out = pixel.color;
    if (options.memoryBlend) {
        // The weight mixes source and memory: weight 0.25 with colour 1 over memory 0 gives 0.25.
        for (int c = 0; c < 3; c++) out[c] = pixel.color[c] * pixel.weight + memory[c] * (1.0f - pixel.weight);
    }
    // Under coverage wrap, the memory alpha is added to the pixel's alpha before clamping.
    if (options.coverageWrap) out[3] = pixel.color[3] + memory[3];
    for (float &c : out) c = std::clamp(c, 0.0f, 1.0f);
    return out;
}

} // namespace prism_test
