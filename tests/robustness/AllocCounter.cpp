// Replacement heap entry points that count calls and track live bytes, then
// hand over to glibc's own allocator through its __libc_* entry points.
#include "tests/robustness/AllocCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

extern "C" {
// glibc's headers do not declare these, so they are declared by hand. Calling them instead of
// malloc and free keeps the replacements below from calling themselves.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {

// Trivially initialised thread-locals: no TLS constructor runs inside malloc.
thread_local bool tCounting = false;
// Plain integers are enough here, because each thread touches only its own tallies.
thread_local uint64_t tAllocations = 0;
thread_local uint64_t tReallocations = 0;
thread_local uint64_t tFrees = 0;

// Shared by all threads, since a block may be freed on another thread than the one that allocated
// it. Relaxed order suffices: no other data is published through these values.
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};
std::atomic<bool> gSeen{false};

// Adds the usable size, the same measure removed() subtracts, so the two cancel: a 10-byte request
// that gets 24 usable bytes adds 24 and later takes off 24. A null pointer, a failed allocation,
// changes nothing.
void added(void* pointer) {
    if (!pointer) return;
    gSeen.store(true, std::memory_order_relaxed);
    if (tCounting) ++tAllocations;
    const auto size = static_cast<int64_t>(malloc_usable_size(pointer));
    // fetch_add returns the total before the addition, so size is added again to get the total
    // after it.
    const int64_t now = gLive.fetch_add(size, std::memory_order_relaxed) + size;
    int64_t peak = gPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak. With now 500 and peak 400, if another thread stores 600
    // first, peak becomes 600 and the loop ends without lowering it.
    while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void removed(void* pointer) {
    if (!pointer) return;
    if (tCounting) ++tFrees;
    gLive.fetch_sub(static_cast<int64_t>(malloc_usable_size(pointer)), std::memory_order_relaxed);
}

void* alignedBlock(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    added(p);
    return p;
}

void* newBlock(size_t size) {
    // operator new must return a non-null pointer even for size 0, so at least one byte is
    // requested.
    void* p = __libc_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    added(p);
    return p;
}

void* newAligned(size_t size, std::align_val_t alignment) {
    void* p = __libc_memalign(static_cast<size_t>(alignment), size ? size : 1);
    if (!p) throw std::bad_alloc();
    added(p);
    return p;
}

void release(void* p) {
    // Must come before the free, as the usable size can only be read while the block is still
    // allocated.
    removed(p);
    __libc_free(p);
}

}  // namespace

namespace alloccount {

void begin() {
    // A second begin() before end() discards what the thread had counted so far.
    tAllocations = tReallocations = tFrees = 0;
    tCounting = true;
}

Counts end() {
    tCounting = false;
    Counts c;
    c.allocations = tAllocations;
    c.reallocations = tReallocations;
    c.frees = tFrees;
    return c;
}

int64_t liveBytes() { return gLive.load(std::memory_order_relaxed); }
int64_t peakBytes() { return gPeak.load(std::memory_order_relaxed); }
// Restarts from the current live total, not zero, because blocks still held belong to the next
// peak.
void resetPeak() { gPeak.store(gLive.load(std::memory_order_relaxed), std::memory_order_relaxed); }

// The volatile pointer keeps the compiler from dropping the unused malloc and free pair. Between
// begin() and end() this call adds one allocation and one free to the thread's counts.
bool active() {
    // One real allocation through the public entry point proves whether
    // these definitions are the ones the process uses.
    void* volatile p = std::malloc(16);
    std::free(p);
    return gSeen.load(std::memory_order_relaxed);
}

}  // namespace alloccount

extern "C" {

void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    added(p);
    return p;
}

void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    added(p);
    return p;
}

void* realloc(void* pointer, size_t size) {
    // Counted as an allocation, not a reallocation; malloc does all the accounting.
    if (!pointer) return malloc(size);
    if (tCounting) ++tReallocations;
    // Read before the call, which may move or free the block.
    const auto before = static_cast<int64_t>(malloc_usable_size(pointer));
    void* p = __libc_realloc(pointer, size);
    // On success the old size gives way to the new one: 100 to 160 usable bytes nets 60. Null with
    // size 0 means glibc freed the block. Null with any other size is a failure that leaves the
    // old block allocated, so its bytes stay counted.
    if (p || size == 0) gLive.fetch_sub(before, std::memory_order_relaxed);
    if (p) {
        const auto now = static_cast<int64_t>(malloc_usable_size(p));
        gLive.fetch_add(now, std::memory_order_relaxed);
    }
    return p;
}

void free(void* pointer) { release(pointer); }

void* memalign(size_t alignment, size_t size) { return alignedBlock(alignment, size); }

void* aligned_alloc(size_t alignment, size_t size) { return alignedBlock(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    // A power of two shares no bits with its predecessor: 16 & 15 is 0, while 24 & 23 is 16 and is
    // refused. Zero already fails the first test. On either error *out is left untouched.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = alignedBlock(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) {
    void* p = __libc_valloc(size);
    added(p);
    return p;
}

void* pvalloc(size_t size) {
    void* p = __libc_pvalloc(size);
    added(p);
    return p;
}

}  // extern "C"

// newBlock calls __libc_malloc directly, not the malloc above, so each new is counted once.
void* operator new(size_t size) { return newBlock(size); }
void* operator new[](size_t size) { return newBlock(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would end the program, so failure becomes null.
    try {
        return newBlock(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return newBlock(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(size_t size, std::align_val_t alignment) { return newAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return newAligned(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return newAligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return newAligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

// The size and alignment arguments can be ignored in all these forms, because __libc_free takes
// blocks from both __libc_malloc and __libc_memalign.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
