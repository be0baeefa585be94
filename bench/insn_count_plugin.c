/* insn_count_plugin: a qemu TCG plug-in (qemu 7.2, plug-in API version 1)
 * that counts the guest instructions executed between two marker system calls
 * of the benchmark host, and optionally how many of them each translation
 * block accounts for (the per-function profile).
 *
 * Built as a native shared object and loaded with
 *   qemu-aarch64 -plugin insn_count_plugin.so[,profile=FILE] GUEST ...
 * Each translation block gets a record whose execution count qemu increments
 * inline whenever the block runs. A marker is any system call whose first two
 * arguments are kMarkerMagic and a phase (1 = region start, 2 = region end);
 * the third names the region. At a start the counts are remembered; at the
 * end the difference, times each block's instruction count, is the region's
 * total. The totals are printed on standard error at exit as
 *   insn-count region TAG instructions N
 * and with profile=FILE the blocks executed in region 1 are written there,
 * one line each: "VADDR INSNS EXECUTIONS" (hexadecimal address).
 *
 * The host does one system call per marker; the region between them is a
 * single thread's work, so the counters need no atomics. */
#include <inttypes.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The few declarations of qemu's plug-in API (qemu-plugin.h, version 1)
 * that this plug-in uses. */
typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_info_t;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_vcpu_syscall_cb_t)(qemu_plugin_id_t id, unsigned int vcpu_index,
                                              int64_t num, uint64_t a1, uint64_t a2, uint64_t a3,
                                              uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7,
                                              uint64_t a8);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op,
                                              void* ptr, uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_syscall_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_syscall_cb_t cb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);

#define EXPORT __attribute__((visibility("default")))
EXPORT int qemu_plugin_version = 1;

/* "VCNT": the first argument of a marker system call (see bench/InsnMarker.h). */
#define kMarkerMagic 0x56434e54u
#define kRegions 8
#define kChunk 4096

/* One translated block: its address, its instruction count, how often it
 * has run (incremented by qemu inline) and that count at the region's start. */
struct Block {
    uint64_t vaddr;
    uint64_t insns;
    uint64_t executions;
    uint64_t atStart;
};

/* Blocks live in chunks that never move (qemu holds pointers into them). */
static struct Block** chunks;
static size_t chunkCount, used; /* used: blocks in the last chunk */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static uint64_t regionTotal[kRegions];
static int regionSeen[kRegions];
static int openRegion = -1;
static const char* profilePath;

static struct Block* newBlock(void) {
    if (chunkCount == 0 || used == kChunk) {
        chunks = realloc(chunks, (chunkCount + 1) * sizeof *chunks);
        chunks[chunkCount++] = calloc(kChunk, sizeof(struct Block));
        used = 0;
    }
    return &chunks[chunkCount - 1][used++];
}

#define FOR_EACH_BLOCK(b)                                                    \
    for (size_t c_ = 0; c_ < chunkCount; ++c_)                               \
        for (size_t i_ = 0; i_ < (c_ + 1 == chunkCount ? used : kChunk); ++i_) \
            for (struct Block* b = &chunks[c_][i_]; b; b = NULL)

static void onTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    pthread_mutex_lock(&lock);
    struct Block* b = newBlock();
    b->vaddr = qemu_plugin_tb_vaddr(tb);
    b->insns = qemu_plugin_tb_n_insns(tb);
    pthread_mutex_unlock(&lock);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &b->executions, 1);
}

static void writeProfile(void) {
    FILE* f = fopen(profilePath, "w");
    if (!f) {
        fprintf(stderr, "insn-count: cannot write %s\n", profilePath);
        return;
    }
    FOR_EACH_BLOCK(b) {
        const uint64_t runs = b->executions - b->atStart;
        if (runs) fprintf(f, "%" PRIx64 " %" PRIu64 " %" PRIu64 "\n", b->vaddr, b->insns, runs);
    }
    fclose(f);
}

static void onSyscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1,
                      uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6,
                      uint64_t a7, uint64_t a8) {
    (void)id, (void)vcpu, (void)num, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
    if ((uint32_t)a1 != kMarkerMagic || a3 >= kRegions) return;
    pthread_mutex_lock(&lock);
    if (a2 == 1) {
        FOR_EACH_BLOCK(b) b->atStart = b->executions;
        openRegion = (int)a3;
    } else if (a2 == 2 && openRegion == (int)a3) {
        uint64_t total = 0;
        FOR_EACH_BLOCK(b) total += (b->executions - b->atStart) * b->insns;
        regionTotal[a3] = total;
        regionSeen[a3] = 1;
        openRegion = -1;
        if (a3 == 1 && profilePath) writeProfile();
    }
    pthread_mutex_unlock(&lock);
}

static void onExit(qemu_plugin_id_t id, void* userdata) {
    (void)id, (void)userdata;
    for (int r = 0; r < kRegions; ++r)
        if (regionSeen[r])
            fprintf(stderr, "insn-count region %d instructions %" PRIu64 "\n", r, regionTotal[r]);
}

EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const struct qemu_info_t* info, int argc,
                               char** argv) {
    (void)info;
    for (int k = 0; k < argc; ++k)
        if (strncmp(argv[k], "profile=", 8) == 0) profilePath = argv[k] + 8;
    qemu_plugin_register_vcpu_tb_trans_cb(id, onTranslate);
    qemu_plugin_register_vcpu_syscall_cb(id, onSyscall);
    qemu_plugin_register_atexit_cb(id, onExit, NULL);
    return 0;
}
