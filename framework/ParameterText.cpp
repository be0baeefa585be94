// Display texts of parameter values and the parsing of typed values.
#include <cmath>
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

bool Plugin::parse(int32_t index, const char* text) {
    const Parameter& p = parameters[static_cast<size_t>(index)];
    float plain;
    if (p.kind == ParameterKind::Choice) {
        const size_t length = std::strlen(text);
        size_t k = 0;
        for (; k < p.choices.size(); ++k) {
            const std::string& label = p.choices[k];
            if (label.size() == length && std::memcmp(label.data(), text, length) == 0) break;
        }
        if (k == p.choices.size()) return false;
        plain = static_cast<float>(k);
    } else {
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
    }
    setParameterPlain(index, plain);
    return true;
}
