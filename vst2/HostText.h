// Text handed to the host: the text limits of the dispatcher's opcodes and
// the bounded copy into host buffers.
#pragma once

#include <cstddef>

#include "framework/BindingSupport.h"

namespace vst2binding {

// Characters copied at most (the host's buffer holds limit + 1 bytes).
constexpr size_t kProgramNameLimit = 24;   // effGetProgramName(Indexed)
constexpr size_t kParameterTextLimit = 31;  // effGetParamLabel/Display/Name
constexpr size_t kEffectNameLimit = 32;    // effGetEffectName
constexpr size_t kVendorTextLimit = 64;    // effGetVendorString, effGetProductString
constexpr size_t kPropertyLabelLimit = 63;  // VstParameterProperties::label
constexpr size_t kPropertyShortLimit = 7;   // VstParameterProperties::shortLabel

// Any thread. The bounded copy into a host buffer (framework/BindingSupport.h).
using bindingsupport::copyBounded;

}  // namespace vst2binding
