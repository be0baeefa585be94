// Entry points of the effect record, shared between the files of the host
// binding.
#pragma once

#include "vst2/VstAbi.h"

class Plugin;

// Creates the concrete plug-in object; defined by the product (compressor/).
// Entry point only. May throw std::bad_alloc.
Plugin* createPlugin();

namespace binding {

// Host main thread (or audio thread for effProcessEvents). Routes an opcode.
intptr_t dispatcher(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                    void* ptr, float opt);

}  // namespace binding
