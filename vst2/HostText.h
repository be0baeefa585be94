// Text handed to the host: the bounded copy into host buffers and the text
// limits of the dispatcher's opcodes.
#pragma once

#include <cstddef>

namespace binding {

// Characters copied at most (the host's buffer holds limit + 1 bytes).
constexpr size_t kProgramNameLimit = 24;   // effGetProgramName(Indexed)
constexpr size_t kParameterTextLimit = 31;  // effGetParamLabel/Display/Name
constexpr size_t kEffectNameLimit = 32;    // effGetEffectName
constexpr size_t kVendorTextLimit = 64;    // effGetVendorString, effGetProductString
constexpr size_t kPropertyLabelLimit = 63;  // VstParameterProperties::label
constexpr size_t kPropertyShortLimit = 7;   // VstParameterProperties::shortLabel

// Any thread. Copies the characters of `source` up to its NUL or up to
// `limit` characters, whichever comes first, then one NUL: never more than
// limit + 1 bytes. A null source writes a single NUL; a null target nothing.
inline void copyBounded(char* target, const char* source, size_t limit) {
    if (!target) return;
    size_t n = 0;
    if (source)
        for (; n < limit && source[n] != '\0'; ++n) target[n] = source[n];
    target[n] = '\0';
}

}  // namespace binding
