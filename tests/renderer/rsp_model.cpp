/*
 * A CPU reference for three vertex stages. rspProcess turns one vertex into a viewport position,
 * texture coordinates and a lit colour with fog alpha. rspWorld gives a world-space position, a
 * normal and the motion since the previous frame. rspModify patches screen positions in place.
 * Each per-vertex function reads element v of flat arrays (three floats a position, two a texture
 * coordinate, four bytes a colour or normal), and per-vertex indices pick the matrices, fogs,
 * lights, look-ats and viewports. Positions pass through between() before any matrix, so both
 * frames' weights act on the same interpolation.
 */
#include "rsp_model.h"

#include <algorithm>
#include <cmath>

namespace prism_model {

namespace {

using Vec3 = std::array<float, 3>;

// (v, w) × m for a row vector.
Float4 transform(const Vec3 &v, float w, const Matrix &m) {
    Float4 out;
    // Entry j is column j dotted with (v, w), so a w of 0 drops the translation row: (1,0,0,0)
    // gives row 0 of m.
    for (int j = 0; j < 4; j++) out[j] = v[0] * m[j] + v[1] * m[4 + j] + v[2] * m[8 + j] + w * m[12 + j];
    return out;
}

// The transpose of the matrix's upper 3×3 applied to d: component k is row k dotted with d.
Vec3 transposed(const Vec3 &d, const Matrix &m) {
    Vec3 out;
    for (int k = 0; k < 3; k++) out[k] = m[k * 4] * d[0] + m[k * 4 + 1] * d[1] + m[k * 4 + 2] * d[2];
    return out;
}

float dot(const Vec3 &a, const Vec3 &b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 normalizedIfLong(const Vec3 &v) {
    const float length = std::sqrt(dot(v, v));
    // The negated test also catches a NaN length, so zero and NaN vectors come back unchanged.
    if (!(length > 0.0f)) return v;
    return {v[0] / length, v[1] / length, v[2] / length};
}

Vec3 toModel(const float *d, const Matrix &world) {
    // Maps a direction given after the world matrix back through W's upper 3×3, so it can be
    // dotted with the model-space normal n.
    return normalizedIfLong(transposed({d[0], d[1], d[2]}, world));
}

Vec3 vec3At(const std::vector<float> &values, uint32_t v) {
    return {values[v * 3], values[v * 3 + 1], values[v * 3 + 2]};
}

// A position between two frames: the velocity carries it back to the previous one.
Vec3 between(const Vec3 &position, const Vec3 &velocity, float weight) {
    // Weight 1 gives the position itself and weight 0 gives position − velocity; at 0.25 three
    // quarters of the velocity is subtracted.
    const float back = 1.0f - weight;
    return {position[0] - back * velocity[0], position[1] - back * velocity[1], position[2] - back * velocity[2]};
}

} // namespace

RspProcessOutput rspProcess(const RspProcessInput &in, uint32_t v, float curFrameWeight) {
    const uint32_t viewProjIndex = in.viewProjIndices[v];
    // The same index also picks the viewport applied at the end.
    const Matrix &P = in.viewProj[viewProjIndex];
    const Matrix &W = in.world[in.worldIndices[v]];
    // Signed bytes scaled so 127 gives 1.0; the fourth byte of each normal is not read.
    const Vec3 n = {float(in.norm[v * 4]) * (1.0f / 127.0f), float(in.norm[v * 4 + 1]) * (1.0f / 127.0f),
                    float(in.norm[v * 4 + 2]) * (1.0f / 127.0f)};
    const Vec3 position = vec3At(in.pos, v);
    // Only the projected position is interpolated; lighting below uses the raw position.
    const Float4 world = transform(between(position, vec3At(in.vel, v), curFrameWeight), 1.0f, W);
    Float4 c = transform({world[0], world[1], world[2]}, world[3], P);

    float alpha;
    const uint32_t f = in.fogIndices[v];
    // Fog index 0 means no fog and the colour's own alpha byte is used; any other f reads fogs[f −
    // 1].
    if (f == 0) {
        alpha = float(in.col[v * 4 + 3]) / 255.0f;
    } else {
        const RspFog &fog = in.fogs[f - 1];
        // With c[2] = 2, c[3] = 4, mul = 100, offset = 50: (0.5·100 + 50)/255 ≈ 0.39. Negative
        // depth counts as 0.
        alpha = std::clamp((std::max(c[2], 0.0f) / c[3] * fog.mul + fog.offset) / 255.0f, 0.0f, 1.0f);
    }

    RspProcessOutput out;
    // Bit 0 of L turns texture generation on, bit 1 picks the acos mapping, and L >> 2 indexes
    // lookAts.
    const uint32_t L = in.lookAtIndices[v];
    out.tc = {in.tc[v * 2], in.tc[v * 2 + 1]};
    if ((L & 1) == 0) {
        for (int k = 0; k < 2; k++) out.tc[k] -= (1.0f - curFrameWeight) * in.tcVel[v * 2 + k];
    } else {
        const RspLookAt &lookAt = in.lookAts[L >> 2];
        const float d[2] = {std::clamp(dot(n, toModel(lookAt.x, W)), -1.0f, 1.0f),
                            std::clamp(dot(n, toModel(lookAt.y, W)), -1.0f, 1.0f)};
        for (int k = 0; k < 2; k++) {
            // In the linear mapping d = −1 gives 0 and d = 1 gives 1024.
            const float g = (L & 2) ? std::acos(-d[k]) * 325.94931f : (d[k] + 1.0f) * 512.0f;
            // The stored coordinate acts as a 16.16 scale on the generated value.
            out.tc[k] = out.tc[k] * (1.0f / 65536.0f) * g;
        }
    }

    Vec3 rgb;
    // A vertex's lights are count consecutive entries from first; the last of them is the ambient
    // one.
    const uint32_t first = in.lightIndices[v];
    const uint32_t count = in.lightCounts[v];
    if (count == 0) {
        for (int k = 0; k < 3; k++) rgb[k] = float(in.col[v * 4 + k]) / 255.0f;
    } else {
        const RspLight &ambient = in.lights[first + count - 1];
        rgb = {ambient.col[0], ambient.col[1], ambient.col[2]};
        const Float4 pw4 = transform(position, 1.0f, W);
        const Vec3 pw = {pw4[0], pw4[1], pw4[2]};
        for (uint32_t k = first; k < first + count - 1; k++) {
            const RspLight &light = in.lights[k];
            float weight;
            if (light.kc == 0) {
                // kc of 0 treats posDir as a direction; otherwise it is a world-space point.
                weight = std::max(dot(n, toModel(light.posDir, W)), 0.0f);
            } else {
                Vec3 delta = {light.posDir[0] - pw[0], light.posDir[1] - pw[1], light.posDir[2] - pw[2]};
                // The z component is counted twice in this distance.
                const float r = std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + 2.0f * delta[2] * delta[2]);
                if (r > 0.0f) delta = {delta[0] / r, delta[1] / r, delta[2] / r};
                const float s = std::clamp(4.0f * dot(n, transposed(delta, W)), 0.0f, 1.0f);
                float a = 1.0f / (0.0625f * float(light.kc) + 0.5f + float(light.kl) * r / 32768.0f +
                                  float(light.kq) * r * r / 524288.0f);
                const float modulus = 1.00000095f;
                // An attenuation of 1.5 becomes about 0.5; values below the modulus pass
                // unchanged.
                if (a >= modulus) a -= modulus;
                weight = s * a;
            }
            for (int c3 = 0; c3 < 3; c3++) rgb[c3] += light.col[c3] * weight;
        }
        // Each channel is capped at 1 after all lights are summed.
        for (float &channel : rgb) channel = std::min(channel, 1.0f);
    }

    // A zero w is replaced before the divide, and the replaced value is also what out.pos[3]
    // carries.
    if (c[3] == 0.0f) c[3] = 1e-6f;
    const RspViewport &viewport = in.viewports[viewProjIndex];
    // y is divided by −w, flipping it before the viewport scale.
    const Vec3 ndc = {c[0] / c[3], c[1] / -c[3], c[2] / c[3]};
    for (int k = 0; k < 3; k++) out.pos[k] = ndc[k] * viewport.scale[k] + viewport.translate[k];
    out.pos[3] = c[3];
    out.col = {rgb[0], rgb[1], rgb[2], alpha};
    return out;
}

RspWorldOutput rspWorld(const RspWorldInput &in, uint32_t v, float prevFrameWeight, float curFrameWeight) {
    // One index selects the current, inverse-transpose and previous world matrices alike.
    const uint32_t m = in.indices[v];
    const Vec3 position = vec3At(in.pos, v);
    const Vec3 velocity = vec3At(in.vel, v);
    RspWorldOutput out;
    out.pos = transform(between(position, velocity, curFrameWeight), 1.0f, in.worldMats[m]);
    const Vec3 n = {float(in.norm[v * 4]), float(in.norm[v * 4 + 1]), float(in.norm[v * 4 + 2])};
    // An all-zero normal bypasses the transform and normalisation and is stored as (0,0,0,1).
    if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f) {
        out.norm = {0, 0, 0, 1};
    } else {
        const Float4 t = transform(n, 0.0f, in.invTWorldMats[m]);
        const Vec3 unit = normalizedIfLong({t[0], t[1], t[2]});
        out.norm = {unit[0], unit[1], unit[2], 1.0f};
    }
    // The previous position uses the previous weight and matrix, so vel is the homogeneous
    // difference between the two frames.
    const Float4 previous = transform(between(position, velocity, prevFrameWeight), 1.0f, in.prevWorldMats[m]);
    for (int k = 0; k < 4; k++) out.vel[k] = out.pos[k] - previous[k];
    return out;
}

void rspModify(std::vector<Float4> &screenPos, const std::vector<uint32_t> &words, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        // Bit 0 of a picks the depth or the x/y edit; a >> 1 is the vertex index.
        const uint32_t a = words[2 * i];
        const uint32_t b = words[2 * i + 1];
        Float4 &position = screenPos[a >> 1];
        if (a & 1) {
            position[2] = float(b) / 65536.0f;
        } else {
            // Both halves are signed quarter pixels: b = 0x00280014 gives x = 10, y = 5; in the
            // depth branch b = 32768 gives 0.5.
            position[0] = float(int16_t(b >> 16)) * 0.25f;
            position[1] = float(int16_t(b & 0xFFFF)) * 0.25f;
        }
    }
}

} // namespace prism_model
