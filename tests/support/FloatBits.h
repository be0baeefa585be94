// A float's bit pattern and back, for tests that walk or compare patterns.
#pragma once

#include <cstdint>
#include <cstring>

inline uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

inline float floatOf(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}
