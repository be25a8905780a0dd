/*
 * Condenses the RSP's light records into one scene light description. Directional lights are
 * grouped by exact direction, and each group's color is weighted by its squared color magnitude.
 * Ambient colors are summed separately. sceneLight picks the heaviest directional group, falling
 * back to fixed defaults, and builds the light from it. clear resets all accumulated state before
 * a new set of lights is added.
 */
#include "prism/light_summary.h"

#include <cmath>
#include <cstring>

#include "prism/rsp.h"

namespace Prism {

namespace {

// Light records keep the console's byte order: byte n of a record is at n XOR 3.
uint8_t lightByte(const RSP &rsp, uint32_t light, uint32_t offset) {
    // The index wraps modulo 8, so any light number selects one of eight slots.
    return rsp.lights[light % 8].bytes[offset ^ 3];
}

} // namespace

void LightSummary::clear() {
    directional.clear();
    std::memset(ambientSum, 0, sizeof(ambientSum));
    ambientCount = 0;
}

void LightSummary::addLight(const RSP &rsp, uint32_t light, bool pointLighting) {
    // With point lighting on, a nonzero byte 3 excludes the light; otherwise every light counts as
    // directional.
    if (!pointLighting || lightByte(rsp, light, 3) == 0) {
        addDirectional(rsp, light);
    }
}

void LightSummary::addDirectional(const RSP &rsp, uint32_t light) {
    float color[3], direction[3];
    float weight = 0;
    for (uint32_t c = 0; c < 3; c++) {
        color[c] = float(lightByte(rsp, light, c)) / 255.0f;
        // Direction bytes 8 to 10 are signed, so 127 maps to 1.0 and -128 to about -1.008.
        direction[c] = float(int8_t(lightByte(rsp, light, 8 + c))) / 127.0f;
        // The weight is the squared color length, so a black light adds nothing to any group.
        weight += color[c] * color[c];
    }
    for (Directional &entry : directional) {
        // Exact float equality merges only lights whose direction bytes are identical.
        if (entry.direction[0] == direction[0] && entry.direction[1] == direction[1] &&
            entry.direction[2] == direction[2]) {
            for (uint32_t c = 0; c < 3; c++) {
                // Storing color times weight lets sceneLight divide by the total weight to get a
                // weighted average color.
                entry.colorSum[c] += color[c] * weight;
            }
            entry.weight += weight;
            return;
        }
    }
    Directional entry;
    for (uint32_t c = 0; c < 3; c++) {
        entry.direction[c] = direction[c];
        entry.colorSum[c] = color[c] * weight;
    }
    entry.weight = weight;
    directional.push_back(entry);
}

void LightSummary::addAmbient(const RSP &rsp, uint32_t light) {
    for (uint32_t c = 0; c < 3; c++) {
        ambientSum[c] += float(lightByte(rsp, light, c)) / 255.0f;
    }
    ambientCount++;
}

LightDescription LightSummary::sceneLight(float intensity, float distance) const {
    const Directional *strongest = nullptr;
    for (const Directional &entry : directional) {
        // Groups with zero weight are never chosen, and on a tie the earlier group wins.
        if (entry.weight > 0 && (strongest == nullptr || entry.weight > strongest->weight)) {
            strongest = &entry;
        }
    }
    // These defaults apply when no group has positive weight.
    float color[3] = {0.8f, 0.7f, 0.6f};
    float direction[3] = {0.5f, 1.0f, 0.0f};
    if (strongest != nullptr) {
        for (uint32_t c = 0; c < 3; c++) {
            // For red (1,0,0) at weight 1 merged with gray 0.5 at weight 0.75, red is 1.375 / 1.75
            // ≈ 0.786.
            color[c] = strongest->colorSum[c] / strongest->weight;
            direction[c] = strongest->direction[c];
        }
    }
    const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    LightDescription light;
    for (uint32_t c = 0; c < 3; c++) {
        // A light without a direction stands at the origin rather than at a position of NaNs.
        light.position[c] = length > 0 ? direction[c] / length * distance : 0.0f;
        // The direction is copied without normalizing.
        light.direction[c] = direction[c];
        light.diffuseColor[c] = color[c] * intensity;
        light.specularColor[c] = color[c] * intensity * 0.5f;
    }
    light.attenuationRadius = 1e11f;
    light.pointRadius = distance * 0.01f;
    light.spotFalloffCosine = 1.0f;
    light.spotMaxCosine = 1.0f;
    light.shadowOffset = 0.0f;
    light.attenuationExponent = 1.0f;
    light.flickerIntensity = 0.0f;
    light.groupBits = 1;
    return light;
}

} // namespace Prism
