// Readable names for the cases of parameterised tests. GoogleTest and ctest
// show a case as Instance/Suite.Test/<name>; without a name generator <name>
// is the case's index, so these helpers make it say what the case is.
// A name may hold only letters, digits and underscores.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace casenames {

// Any text as a name: letters and digits kept, '-' as "Minus" (but as '_'
// between a word and a following word: "32-bit" -> "32_bit"), '+' as
// "Plus", a '.' between two digits as 'p' ("0.25" -> "0p25"), every other
// run of characters as one underscore, none at either end; "" -> "Empty".
inline std::string fromText(std::string_view text) {
    std::string out;
    auto digit = [&text](size_t i) {
        return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else if (c == '-' && i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1])) &&
                   i + 1 < text.size() && std::isalpha(static_cast<unsigned char>(text[i + 1]))) {
            if (out.back() != '_') out += '_';  // a hyphen between words: "32-bit" -> "32_bit"
        } else if (c == '-') {
            out += "Minus";
        } else if (c == '+') {
            out += "Plus";
        } else if (c == '.' && i > 0 && digit(i - 1) && digit(i + 1)) {
            out += 'p';
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? "Empty" : out;
}

// Text whose every character counts (a parameter text, a host's query) as a
// name, character by character: letters and digits kept, ' ' as '_', '-' as
// "Minus", '+' as "Plus", '.' as "Dot", ':' as "Colon", anything else as '_';
// "" -> "Empty". So "4", "4 " and "4.0" get "4", "4_" and "4Dot0".
inline std::string exactText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += c;
        } else if (c == '-') {
            out += "Minus";
        } else if (c == '+') {
            out += "Plus";
        } else if (c == '.') {
            out += "Dot";
        } else if (c == ':') {
            out += "Colon";
        } else {
            out += '_';
        }
    }
    return out.empty() ? "Empty" : out;
}

// A number as a name: "Minus12p5", "0p25", "1e30", "Inf", "MinusInf", "NaN".
inline std::string number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "MinusInf";
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    std::string plain;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p != '+') plain += *p;  // "1e+30" -> "1e30"
    return fromText(plain);
}

// A sample rate as a name: "44100Hz".
inline std::string hz(double rate) { return number(rate) + "Hz"; }

}  // namespace casenames
