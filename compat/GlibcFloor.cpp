// Linked into every plug-in module by vellumcrest_glibc_floor()
// (cmake/GlibcFloor.cmake): the C library symbols a module built on a newer
// glibc would ask for, bound to what glibc 2.31 already offers, so that the
// module loads on glibc 2.31 and every later version.
//
// The link redirects each undefined reference to SYMBOL (ours and the static
// C++ runtime's and unwinder's alike) to __wrap_SYMBOL with
// -Wl,--wrap=SYMBOL; the definitions below answer them:
//
//   __libc_single_threaded  (glibc 2.32) read by the C++ runtime to skip
//                        atomic reference counting; 0 means "threads may
//                        run", which is always true inside a host.
//   pthread_once, __pthread_key_create
//                        (moved into libc with new versions in glibc 2.34)
//                        the unwinder's only thread needs: a one-time
//                        initialisation, and __pthread_key_create's address
//                        as the sign that threads may run.
//   _dl_find_object      (glibc 2.35) how the unwinder finds an address's
//                        exception tables; answered from dl_iterate_phdr,
//                        as unwinders did before glibc 2.35.
//   __isoc23_strtoul, __isoc23_strtoll
//                        (glibc 2.38) what strtoul and strtoll become under
//                        _GNU_SOURCE in glibc 2.38's headers (C23: they also
//                        read "0b" binary prefixes). A C++ runtime built
//                        against them (GCC 14's reads GLIBCXX_TUNABLES with
//                        one) calls these names; its callers read decimal
//                        numbers, which the old functions, in every glibc,
//                        read the same way.
//
// tests/shape/check_shape.sh holds every module to the floor; a new need
// above it fails there and belongs here.
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>

#include <cstdint>

#define VELLUMCREST_HIDDEN __attribute__((visibility("hidden")))

extern "C" {

// ---- __libc_single_threaded: never claim a single thread.
VELLUMCREST_HIDDEN char __wrap___libc_single_threaded = 0;

// ---- The unwinder's thread needs.
// pthread_once: the unwinder runs its one-time table set-up through it. Every
// reference in the module comes here, so the control words are ours alone:
// 0 not run, 1 running, 2 done. The one thread that moves 0 to 1 runs init;
// the others wait for 2. An init that leaves by an exception puts the word
// back to 0, as pthread_once does, so that a later call runs it again.
VELLUMCREST_HIDDEN int __wrap_pthread_once(pthread_once_t* control, void (*init)(void)) {
    static_assert(sizeof(pthread_once_t) == sizeof(int), "pthread_once_t is an int in glibc");
    int* word = reinterpret_cast<int*>(control);
    if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == 2) return 0;
    int expected = 0;
    if (__atomic_compare_exchange_n(word, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
        struct Reset {
            int* word;
            bool done = false;
            ~Reset() { __atomic_store_n(word, done ? 2 : 0, __ATOMIC_RELEASE); }
        } reset{word};
        init();
        reset.done = true;
        return 0;
    }
    int state;
    while ((state = __atomic_load_n(word, __ATOMIC_ACQUIRE)) != 2) {
        // The running init left by an exception: take it over.
        if (state == 0) return __wrap_pthread_once(control, init);
        sched_yield();
    }
    return 0;
}

// __pthread_key_create: libgcc takes its address only, to ask whether threads
// may run (a non-null address says yes, and the unwinder then locks its
// registered-object list with pthread_mutex_lock, which every glibc's libc
// exports). Nothing in a module calls it; a call would be told that no key is
// available, as when a process has used up its keys.
VELLUMCREST_HIDDEN int __wrap___pthread_key_create(pthread_key_t*, void (*)(void*)) {
    return EAGAIN;
}

// ---- _dl_find_object: the object holding `address` and its exception-table
// segment, from the program headers that dl_iterate_phdr lists.
#if defined(DLFO_STRUCT_HAS_EH_DBASE)
static_assert(!DLFO_STRUCT_HAS_EH_DBASE, "targets with a data base in dl_find_object are not handled");

struct VellumcrestFind {
    uintptr_t address;
    dl_find_object* result;
};

static int vellumcrestFindObject(dl_phdr_info* info, size_t, void* data) {
    VellumcrestFind& find = *static_cast<VellumcrestFind*>(data);
    uintptr_t lowest = UINTPTR_MAX, highest = 0;
    bool holds = false;
    const ElfW(Phdr)* eh = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD) {
            const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
            const uintptr_t end = start + segment.p_memsz;
            if (start < lowest) lowest = start;
            if (end > highest) highest = end;
            if (find.address >= start && find.address < end) holds = true;
        } else if (segment.p_type == DLFO_EH_SEGMENT_TYPE) {
            eh = &segment;
        }
    }
    if (!holds) return 0;
    dl_find_object& r = *find.result;
    r.dlfo_flags = 0;
    r.dlfo_map_start = reinterpret_cast<void*>(lowest);
    r.dlfo_map_end = reinterpret_cast<void*>(highest);
    r.dlfo_link_map = nullptr;  // not looked at by the unwinder
    r.dlfo_eh_frame = eh ? reinterpret_cast<void*>(info->dlpi_addr + eh->p_vaddr) : nullptr;
#if DLFO_STRUCT_HAS_EH_COUNT
    r.dlfo_eh_count = eh ? static_cast<int>(eh->p_memsz / 8) : 0;
#endif
    return 1;
}

VELLUMCREST_HIDDEN int __wrap__dl_find_object(void* address, dl_find_object* result) {
    VellumcrestFind find{reinterpret_cast<uintptr_t>(address), result};
    return dl_iterate_phdr(vellumcrestFindObject, &find) == 1 ? 0 : -1;
}
#endif

// ---- __isoc23_strtoul, __isoc23_strtoll: the functions under their old
// names, which glibc has exported since its first versions (bound by asm
// labels, since glibc 2.38's headers would rename a plain call back).
unsigned long vellumcrest_base_strtoul(const char*, char**, int) __asm__("strtoul");
long long vellumcrest_base_strtoll(const char*, char**, int) __asm__("strtoll");

VELLUMCREST_HIDDEN unsigned long __wrap___isoc23_strtoul(const char* text, char** end, int base) {
    return vellumcrest_base_strtoul(text, end, base);
}
VELLUMCREST_HIDDEN long long __wrap___isoc23_strtoll(const char* text, char** end, int base) {
    return vellumcrest_base_strtoll(text, end, base);
}

}  // extern "C"
