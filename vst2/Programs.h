// Program names for the dispatcher (opcodes 5 and 29). Programs themselves
// are the core's (Plugin::applyProgram).
#pragma once

#include <cstdint>

class Plugin;

namespace vst2binding {

// Host main thread. Name of the current program into `text` (25 bytes):
// "Default" when the plug-in declares no programs, empty for a current
// program outside the list. A null `text` receives nothing.
void currentProgramName(const Plugin& plugin, char* text);

// Host main thread. Name of program `index` into `text` (25 bytes). Returns 1
// for an existing program (also with a null `text`, which receives nothing),
// 0 otherwise. A plug-in without programs has the one program "Default".
intptr_t indexedProgramName(const Plugin& plugin, int32_t index, char* text);

}  // namespace vst2binding
