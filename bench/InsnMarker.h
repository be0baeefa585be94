// Marker points for counting instructions under qemu with the TCG plug-in
// bench/insn_count_plugin.c: the plug-in counts the guest instructions run
// between markStart(region) and markEnd(region). A marker is one harmless
// system call (getppid ignores its arguments) carrying a magic first argument.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

namespace insnmarker {

// "VCNT": the plug-in recognises a system call whose first argument is this.
inline constexpr long kMagic = 0x56434e54L;

// Any thread; one system call. Region 0..7.
inline void markStart(long region) { syscall(SYS_getppid, kMagic, 1L, region); }
// Any thread; one system call. Ends the region markStart opened.
inline void markEnd(long region) { syscall(SYS_getppid, kMagic, 2L, region); }

}  // namespace insnmarker
