// AddressSanitizer's defaults for every fuzz target (ASAN_OPTIONS still
// overrides them). Checks are not affected; both keep the allocator from
// touching new pages where it can reuse ones it has.
//  - quarantine_size_mb=32: a freed block stays poisoned until 32 MB more
//    has been freed, not the default 256 MB. That is many times what one
//    input allocates (a new instance with the largest rings and the test
//    host's queues takes a few MB), so a use after free within an input or
//    the next ones is still caught; with 256 MB nearly every allocation
//    touched new pages, and the page faults took about a third of the VST 3
//    target's time.
//  - clear_shadow_mmap_threshold: the shadow of a large block made
//    addressable again (such as the dry rings, up to 2 x 4 MB) is cleared by
//    writing it rather than by handing its pages back to the system, which
//    only made every later access fault them in again.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "quarantine_size_mb=32:clear_shadow_mmap_threshold=1073741824";
}
