// How the core's parameters look to a VST 3 host: parameter ids are the
// parameters' stable numbers; values are the core's normalised values,
// except for the enable switch, which VST 3 hosts see as their bypass
// parameter (1 = bypassed), so its value is inverted: VST 3 value =
// 1 - core value. Its texts stay the plug-in's own ("On"/"Off") for the
// same plug-in state. Also the UTF-8 <-> UTF-16 copies of the text fields.
#pragma once

#include <cmath>
#include <cstdint>

#include "framework/BindingSupport.h"
#include "framework/Parameter.h"
#include "vst3/Interfaces.h"

namespace vst3 {

// Any thread; pure. The core's normalised value (0..1) for a host value; NaN
// stays NaN (the core drops it).
inline float coreValue(const Parameter& parameter, double hostValue) {
    return parameter.hostPolarity(limitUnit(static_cast<float>(hostValue)));
}

// Any thread; pure. The host value for a core normalised value.
inline double hostValue(const Parameter& parameter, float coreNormalised) {
    return parameter.hostPolarity(static_cast<double>(coreNormalised));
}

// Any thread; pure. The plain value a host value stands for (normalized-
// ParamToPlain): the plain value its cell plays, by the core's step rule for
// a stepped parameter (the convention of VST 3 for stepped values, so the
// plain value is the step the component runs); the bypass parameter's plain
// value is its own step, 1 = bypassed. NaN stays NaN.
inline double hostPlain(const Parameter& parameter, double hostValue) {
    return parameter.hostPolarity(
        static_cast<double>(parameter.plainOfCell(coreValue(parameter, hostValue))));
}

// Any thread; pure. The host value of a plain value (plainParamToNormalized):
// the cell it is stored as; the bypass parameter's plain value is bypassed
// from 0.5 on.
inline double hostValueOfPlain(const Parameter& parameter, double plain) {
    if (parameter.hostBypass()) return plain >= 0.5 ? 1.0 : 0.0;
    return hostValue(parameter, parameter.cellOfPlain(static_cast<float>(plain)));
}

// Any thread; pure. The step count VST 3 shows: steps - 1 for stepped
// parameters, 0 for continuous ones.
inline int32_t stepCount(const Parameter& parameter) {
    switch (parameter.kind) {
    case ParameterKind::Choice:
        return static_cast<int32_t>(parameter.choices.size()) - 1;
    case ParameterKind::Switch:
        return 1;
    case ParameterKind::Integer:
        return static_cast<int32_t>(parameter.maxValue - parameter.minValue);
    case ParameterKind::Continuous:
    default:
        return 0;
    }
}

// Any thread; pure. The parameter's flags for VST 3.
inline int32_t parameterFlags(const Parameter& parameter) {
    switch (parameter.role) {
    case ParameterRole::ReadOut:
        return V3_PARAM_READ_ONLY;
    case ParameterRole::Enable:
        return V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_BYPASS;
    case ParameterRole::Input:
    default:
        return (parameter.automatable ? V3_PARAM_CAN_AUTOMATE : 0) |
               (parameter.kind == ParameterKind::Choice ? V3_PARAM_IS_LIST : 0);
    }
}

// Any thread. UTF-8 `text` into a UTF-16 field of `capacity` code units,
// cut to fit and always terminated. Bad UTF-8 bytes become U+FFFD.
inline void toUtf16(int16_t* out, size_t capacity, const char* text) {
    if (capacity == 0) return;
    size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    auto put = [&](uint32_t unit) {
        if (n + 1 < capacity) out[n++] = static_cast<int16_t>(static_cast<uint16_t>(unit));
    };
    while (*p) {
        uint32_t c = *p++;
        int more = 0;
        if (c >= 0xF0 && c < 0xF8) { c &= 0x07; more = 3; }
        else if (c >= 0xE0) { c &= 0x0F; more = 2; }
        else if (c >= 0xC0) { c &= 0x1F; more = 1; }
        else if (c >= 0x80) { c = 0xFFFD; }
        for (; more > 0; --more) {
            if ((*p & 0xC0) != 0x80) { c = 0xFFFD; break; }
            c = (c << 6) | (*p++ & 0x3F);
        }
        if (c >= 0x10000 && c <= 0x10FFFF) {
            if (n + 2 >= capacity) break;  // a pair that does not fit is left out whole
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c > 0x10FFFF ? 0xFFFD : c);
        }
    }
    out[n] = 0;
}

// The most UTF-8 bytes a UTF-16 text of `limit` code units can need, with
// its terminator: 3 per code unit (a surrogate pair's 4 bytes stand for two).
constexpr size_t utf8Capacity(size_t limit) { return 3 * limit + 1; }

// Any thread; no allocation. A NUL-terminated UTF-16 text of at most `limit`
// code units as UTF-8 into `out` (`capacity` bytes, utf8Capacity(limit)
// never cuts; a character that does not fit whole ends the text), always
// terminated; lone surrogates become U+FFFD.
inline void fromUtf16(const int16_t* text, size_t limit, char* out, size_t capacity) {
    if (capacity == 0) return;
    size_t n = 0;
    bool full = false;
    auto append = [&](uint32_t c) {
        char bytes[4];
        size_t count;
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c);
            count = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            count = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            count = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
            count = 4;
        }
        if (n + count + 1 > capacity) {
            full = true;
            return;
        }
        for (size_t k = 0; k < count; ++k) out[n++] = bytes[k];
    };
    for (size_t i = 0; text && i < limit && text[i] != 0 && !full; ++i) {
        const uint32_t u = static_cast<uint16_t>(text[i]);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < limit) {
            const uint32_t low = static_cast<uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                append(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        append(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    out[n] = '\0';
}

// Any thread. An ASCII/UTF-8 text into a char field of `capacity` bytes,
// cut to fit and terminated (framework/BindingSupport.h).
using bindingsupport::copyText;

}  // namespace vst3
