// Display texts of parameter values and the parsing of typed values: the
// pure text functions every format uses, and the plug-in's text operations
// for VST 2 built on them.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/Plugin.h"

std::string Plugin::displayText(int32_t index) {
    const Parameter& p = parameters[static_cast<size_t>(index)];
    const float plain = p.toPlain(normalisedValue(index));
    std::string out;
    if (getParameterDisplay(index, out, plain)) return out;
    return p.format(plain);
}

bool plainOfText(const Parameter& p, const char* text, float& plain) {
    if (p.kind == ParameterKind::Choice) {
        const size_t length = std::strlen(text);
        size_t k = 0;
        for (; k < p.choices.size(); ++k) {
            const std::string& label = p.choices[k];
            if (label.size() == length && std::memcmp(label.data(), text, length) == 0) break;
        }
        if (k == p.choices.size()) return false;
        plain = static_cast<float>(k);
        return true;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text) return false;
    // A typed "nan" would leave the parameter without a defined value.
    if (std::isnan(value)) return false;
    // Numbers beyond the float range become infinities explicitly rather
    // than through an out-of-range conversion; the range limits them.
    if (value > std::numeric_limits<float>::max())
        plain = std::numeric_limits<float>::infinity();
    else if (value < -std::numeric_limits<float>::max())
        plain = -std::numeric_limits<float>::infinity();
    else
        plain = static_cast<float>(value);
    return true;
}

bool Plugin::parse(int32_t index, const char* text) {
    float plain;
    if (!plainOfText(parameters[static_cast<size_t>(index)], text, plain)) return false;
    setParameterPlain(index, plain);
    return true;
}

void textOfCell(const Parameter& p, float cell, char* out, size_t capacity) {
    // A NaN is no value: the default's text stands for it.
    if (cell != cell) cell = p.cellOfPlain(p.defaultValue);
    p.text(p.plainOfCell(cell), out, capacity);
}

namespace {

// Cells this many float steps either side of a continuous parameter's
// stored cell are tried for the text its typed value shows (the mapping
// between plain and normalised values rounds by a step or two).
constexpr uint32_t kNeighbourCells = 4;

bool showsText(const Parameter& p, float cell, const char* wanted) {
    char shown[kTextCapacity];
    textOfCell(p, cell, shown, sizeof shown);
    return std::strcmp(shown, wanted) == 0;
}

}  // namespace

bool cellOfText(const Parameter& p, const char* text, float& cell) {
    char buffer[kTextCapacity];
    if (p.kind == ParameterKind::Switch) {
        // The switch's two texts, as format gives them for its two positions.
        for (const float plain : {0.0f, 1.0f}) {
            p.formatInto(plain, buffer, sizeof buffer);
            if (std::strcmp(buffer, text) == 0) {
                cell = p.cellOfPlain(plain);
                return true;
            }
        }
    }
    float plain;
    if (!plainOfText(p, text, plain)) return false;
    const float stored = p.cellOfPlain(plain);
    cell = stored;
    if (p.kind != ParameterKind::Continuous) return true;
    // The cell the value maps to can show a neighbouring text: "-0.0 dB"
    // reads as -0, whose cell maps back to +6e-7, "+0.0 dB". Of the cells a
    // few float steps either side, the nearest that shows the text of the
    // typed value (limited to the range) is taken, so that the text read
    // back is the text typed.
    const float lo = p.minValue < p.maxValue ? p.minValue : p.maxValue;
    const float hi = p.minValue < p.maxValue ? p.maxValue : p.minValue;
    p.text(plain < lo ? lo : plain > hi ? hi : plain, buffer, sizeof buffer);
    if (showsText(p, stored, buffer)) return true;
    // A cell lies in 0..1, where the bits of a float order as its values:
    // the neighbouring floats are the bit patterns one below and one above
    // (stepped on the bits, so that no maths-library function is needed).
    const uint32_t storedBits = std::bit_cast<uint32_t>(stored);
    for (uint32_t step = 1; step <= kNeighbourCells; ++step) {
        const float below = storedBits >= step ? std::bit_cast<float>(storedBits - step) : 0.0f;
        const float above = std::min(std::bit_cast<float>(storedBits + step), 1.0f);
        for (const float candidate : {below, above}) {
            if (showsText(p, candidate, buffer)) {
                cell = candidate;
                return true;
            }
        }
    }
    return true;
}
