// The plug-in module's own translation unit: it pulls the entry point out of
// the core library, whose objects are otherwise only linked on demand.
#include "vst2/VstAbi.h"

extern "C" vst::AEffect* VSTPluginMain(vst::HostCallback hostCallback);

// Referenced so that the linker keeps the entry point's object.
extern "C" __attribute__((used, visibility("hidden"))) void* const vellumcrestEntry =
    reinterpret_cast<void*>(&VSTPluginMain);
