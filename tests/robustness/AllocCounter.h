// Heap-call accounting for test and benchmark executables. AllocCounter.cpp
// replaces malloc, calloc, realloc, free, the aligned allocators and every
// form of operator new and delete for the whole process, including a plug-in
// loaded with dlopen (its calls resolve to the executable's definitions).
//
// Counting is per thread: only calls made on a thread between begin() and
// end() are counted, so a test can audit exactly the plug-in calls it makes
// on its own thread. Live-byte accounting (usable sizes, as the allocator
// hands them out) runs for the whole process at all times.
#pragma once

#include <cstddef>
#include <cstdint>

namespace alloccount {

struct Counts {
    uint64_t allocations = 0;    // malloc, calloc, aligned forms, operator new
    uint64_t reallocations = 0;  // realloc with a non-null pointer
    uint64_t frees = 0;          // free and operator delete of a non-null pointer
    uint64_t total() const { return allocations + reallocations + frees; }
};

// Starts counting heap calls made on the calling thread (resets its counts).
void begin();
// Stops counting on the calling thread and returns what was counted.
Counts end();

// Bytes currently allocated by the whole process (usable sizes).
int64_t liveBytes();
// Highest value liveBytes() reached since the last resetPeak().
int64_t peakBytes();
void resetPeak();

// False when the replacement is not in effect (for example under a sanitizer
// that owns the allocator): measurements would be meaningless.
bool active();

}  // namespace alloccount
