// Opcode routing of the effect record's dispatcher.
#include <cstdlib>

#include "framework/Plugin.h"
#include "host/Binding.h"

namespace binding {

intptr_t dispatcher(vst::AEffect* effect, int32_t opcode, int32_t, intptr_t, void*, float) {
    Plugin* plugin = effect ? static_cast<Plugin*>(effect->object) : nullptr;
    if (!plugin) return 0;
    switch (opcode) {
    case vst::effClose:  // host main thread; the record is gone afterwards
        delete plugin;
        std::free(effect);
        return 0;
    default:
        return 0;
    }
}

}  // namespace binding
