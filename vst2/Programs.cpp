// Program names for the dispatcher (effGetProgramName and
// effGetProgramNameIndexed).
#include "framework/Plugin.h"
#include "vst2/HostText.h"
#include "vst2/Programs.h"

namespace {

constexpr const char* kDefaultProgramName = "Default";

}  // namespace

namespace vst2binding {

void currentProgramName(const Plugin& plugin, char* text) {
    if (!text) return;
    const char* name = "";
    // The empty list is tested first, so currentProgram does not matter there. With three
    // programs, 0 to 2 pick a name, while -1 and 3 leave the empty string set above.
    if (plugin.programs.empty())
        name = kDefaultProgramName;
    else if (plugin.currentProgram >= 0 &&
             static_cast<size_t>(plugin.currentProgram) < plugin.programs.size())
        name = plugin.programs[static_cast<size_t>(plugin.currentProgram)].name.c_str();
    copyBounded(text, name, kProgramNameLimit);
}

intptr_t indexedProgramName(const Plugin& plugin, int32_t index, char* text) {
    if (index < 0) return 0;
    const char* name;
    if (plugin.programs.empty()) {
        // Without declared programs, index 0 gets the default name; index 1 returns 0 here and
        // leaves `text` untouched.
        if (index != 0) return 0;
        name = kDefaultProgramName;
    } else {
        if (static_cast<size_t>(index) >= plugin.programs.size()) return 0;
        // This points into the program's own string, so the copy has to follow while that name is
        // unchanged.
        name = plugin.programs[static_cast<size_t>(index)].name.c_str();
    }
    copyBounded(text, name, kProgramNameLimit);
    return 1;
}

}  // namespace vst2binding
