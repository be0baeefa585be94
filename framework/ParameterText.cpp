// Display texts of parameter values and the parsing of typed values.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/Plugin.h"

std::string Plugin::displayText(int32_t index) {
    return textOfPlain(index, parameters[static_cast<size_t>(index)].toPlain(normalisedValue(index)));
}

namespace {

// The plain value typed text stands for, by the rules of Plugin::parse; false
// when the text is refused.
bool readPlain(const Parameter& p, const char* text, float& plain) {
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

// Cells this many float steps either side of a continuous parameter's
// stored cell are tried for the text its typed value shows (the mapping
// between plain and normalised values rounds by a step or two).
constexpr uint32_t kNeighbourCells = 4;

}  // namespace

bool Plugin::parse(int32_t index, const char* text) {
    float plain;
    if (!readPlain(parameters[static_cast<size_t>(index)], text, plain)) return false;
    setParameterPlain(index, plain);
    return true;
}

std::string Plugin::textOfPlain(int32_t index, float plain) {
    std::string out;
    if (getParameterDisplay(index, out, plain)) return out;
    return parameters[static_cast<size_t>(index)].format(plain);
}

bool Plugin::parseDisplayed(int32_t index, const char* text) {
    const Parameter& p = parameters[static_cast<size_t>(index)];
    if (p.kind == ParameterKind::Switch) {
        // The switch's two texts, as format gives them for its two positions.
        for (const float plain : {0.0f, 1.0f}) {
            if (p.format(plain) == text) {
                setParameterPlain(index, plain);
                return true;
            }
        }
    }
    float plain;
    if (!readPlain(p, text, plain)) return false;
    setParameterPlain(index, plain);
    if (p.kind != ParameterKind::Continuous) return true;
    // The cell the value maps to can show a neighbouring text: "-0.0 dB"
    // reads as -0, whose cell maps back to +6e-7, "+0.0 dB". Of the cells a
    // few float steps either side, the nearest that shows the text of the
    // typed value (limited to the range) is kept, so that the text read back
    // is the text typed.
    const float lo = p.minValue < p.maxValue ? p.minValue : p.maxValue;
    const float hi = p.minValue < p.maxValue ? p.maxValue : p.minValue;
    const std::string wanted = textOfPlain(index, plain < lo ? lo : plain > hi ? hi : plain);
    if (displayText(index) == wanted) return true;
    // A cell lies in 0..1, where the bits of a float order as its values:
    // the neighbouring floats are the bit patterns one below and one above
    // (stepped on the bits, so that no maths-library function is needed).
    const float stored = normalisedValue(index);
    const uint32_t storedBits = std::bit_cast<uint32_t>(stored);
    for (uint32_t step = 1; step <= kNeighbourCells; ++step) {
        const float below = storedBits >= step ? std::bit_cast<float>(storedBits - step) : 0.0f;
        const float above = std::min(std::bit_cast<float>(storedBits + step), 1.0f);
        for (const float cell : {below, above}) {
            setParameterNormalised(index, cell);
            if (displayText(index) == wanted) return true;
        }
    }
    setParameterNormalised(index, stored);
    return true;
}
