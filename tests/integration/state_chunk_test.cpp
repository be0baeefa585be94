// The state chunk of the real plug-in: its exact bytes (the same golden
// bytes on every target, so the builds write identical chunks), the round
// trip, and loading of damaged, foreign and older chunks.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "PluginFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The position in this list is the parameter's index: DefaultChunkIsTheGoldenBytes expects the
// saved entries in this order, and VersionOneChunksRestoreFromPlainValues pairs kIds[i] with
// plain[i].
const char* const kIds[11] = {"gainmode", "threshold", "ratio",    "attack",
                              "release",  "quality",   "inlevel",  "outlevel",
                              "gainred",  "schpf",     "power"};

// Builds chunks by hand, little-endian.
class ChunkWriter {
public:
    ChunkWriter& raw(const std::string& text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // Shifting the value instead of copying its memory puts the low byte first whatever the host's
    // byte order: 11 becomes 0B 00 00 00.
    ChunkWriter& u32(uint32_t v) {
        for (int s = 0; s < 32; s += 8) bytes.push_back(static_cast<uint8_t>(v >> s));
        return *this;
    }
    // The bits are copied unconverted, so NaN and -0.0 reach the chunk exactly as a test passes
    // them.
    ChunkWriter& f32(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return u32(bits);
    }
    // The count is written as given and is not checked against the entries that follow, so a test
    // can announce more entries than it adds.
    ChunkWriter& header(uint32_t version, uint32_t count) { return raw("VLST").u32(version).u32(count); }
    // The version 1 layout: id length, id, plain value. The length is a single byte, so an id can
    // have at most 255 characters.
    ChunkWriter& entry(const std::string& id, float plain) {
        bytes.push_back(static_cast<uint8_t>(id.size()));
        return raw(id).f32(plain);
    }
    // The layout from version 2 on, with the normalised value behind the plain one. The header's
    // version must match the overload used, since the entries themselves carry no mark of their
    // layout.
    ChunkWriter& entry(const std::string& id, float plain, float normalised) {
        return entry(id, plain).f32(normalised);
    }
    Bytes bytes;
};

// Whether a chunk is well formed by the loading rules: header, magic, and
// every announced entry inside the chunk. Written independently of the
// plug-in's reader.
bool wellFormed(const Bytes& c) {
    // The size is tested first so that memcmp and the header reads below stay inside the buffer;
    // 12 is four bytes each of magic, version and count.
    if (c.size() < 12 || std::memcmp(c.data(), "VLST", 4) != 0) return false;
    // Widened to 64 bits before shifting, so a high byte of 0x80 or more cannot land in a sign bit
    // and sums with the result do not wrap.
    auto u32 = [&](size_t at) {
        return uint64_t{c[at]} | uint64_t{c[at + 1]} << 8 | uint64_t{c[at + 2]} << 16 |
               uint64_t{c[at + 3]} << 24;
    };
    const uint64_t version = u32(4), count = u32(8);
    uint64_t p = 12;
    // A huge count still ends quickly: an entry takes at least 5 bytes, so p runs past the end of
    // the chunk long before k reaches a count like 0xFFFFFFFF.
    for (uint64_t k = 0; k < count; ++k) {
        if (p >= c.size()) return false;
        // Length byte, id and values: "ratio" takes 1 + 5 + 8 = 14 bytes in version 2 and 10 in
        // version 1.
        p += 1 + c[p] + (version >= 2 ? 8 : 4);
        // p equal to the size is allowed here, because the last entry may end exactly at the
        // chunk's end; the check at the top of the loop refuses it if another entry is due.
        if (p > c.size()) return false;
    }
    // Whatever follows the entries is left unexamined, so a missing or odd extra length does not
    // make a chunk malformed.
    return true;
}

std::string hex(const Bytes& b) {
    std::string s;
    // Room for two digits and the terminator that snprintf adds.
    char two[4];
    for (uint8_t v : b) {
        std::snprintf(two, sizeof two, "%02X", v);
        s += two;
    }
    return s;
}

class StateChunk : public PluginTest {
protected:
    std::vector<float> values() {
        std::vector<float> v;
        for (int32_t i = 0; i < 11; ++i) v.push_back(instance->getParameter(i));
        return v;
    }
    // Expects eleven values in parameter order; a shorter vector would be read past its end.
    void setValues(const std::vector<float>& v) {
        for (int32_t i = 0; i < 11; ++i) instance->setParameter(i, v[static_cast<size_t>(i)]);
    }
    bool load(const Bytes& chunk) { return instance->setChunk(chunk); }

    // A state unlike the defaults in every parameter, and another one.
    const std::vector<float> kStateA = {0.5f,  0.3f,  1.0f,  0.2f, 0.6f, 1.0f,
                                        0.25f, 0.75f, 0.05f, 0.5f, 0.0f};
    // Differs from kStateA in all eleven parameters, so a value that a load wrongly changed, or
    // failed to change, shows up whichever it is.
    const std::vector<float> kStateB = {1.0f, 0.123456789f, 0.0f, 0.6f, 0.2f, 0.0f,
                                        0.9f, 0.1f,         0.5f, 1.0f, 1.0f};
};

// --- Exact bytes ---------------------------------------------------------------------------

// The chunk of a new instance, 189 bytes: the same on every target. Header,
// one line per entry (length, id, plain, normalised), extra length 0. The
// threshold's plain value is toPlain(0.8f) = 5.96e-7, not 0.
const char* const kDefaultChunk =
    "564C5354020000000B000000"
    "086761696E6D6F64650000000000000000"
    "097468726573686F6C6400002035CDCC4C3F"
    "05726174696F0000803F0000003F"
    "0661747461636B00008040CDCC4C3F"
    "0772656C65617365000080400000803F"
    "077175616C6974790000000000000000"
    "07696E6C6576656C000070C200000000"
    "086F75746C6576656C000070C200000000"
    "076761696E7265640000000000000000"
    "0573636870660000000000000000"
    "05706F7765720000803F0000803F"
    "00000000";

// The chunk after the parameter edits of ChunkAfterEditsIsTheGoldenBytes.
const char* const kEditedChunk =
    "564C5354020000000B000000"
    "086761696E6D6F6465000000400000803F"
    "097468726573686F6C649599E9C08C6C273F"
    "05726174696F000000400000803F"
    "0661747461636B000040409A99193F"
    "0772656C656173650000803FCDCC4C3E"
    "077175616C6974790000000000000000"
    "07696E6C6576656C000020C2ABAAAA3E"
    "086F75746C6576656C000058C2CDCCCC3D"
    "076761696E726564000020410000003F"
    "057363687066000080400000803F"
    "05706F7765720000803F0000803F"
    "00000000";

TEST_F(StateChunk, DefaultChunkIsTheGoldenBytes) {
    const Bytes chunk = instance->getChunk();
    // 12 header bytes, 11 × 9 bytes of lengths and values, 74 id characters and 4 bytes of extra
    // length make 189. The assertion also guards the iterator arithmetic below.
    ASSERT_EQ(chunk.size(), 189u);
    EXPECT_EQ(hex(chunk), kDefaultChunk);
    EXPECT_EQ(Bytes(chunk.end() - 4, chunk.end()), (Bytes{0, 0, 0, 0}));
    // The ids in parameter order, each behind its length.
    size_t p = 12;
    for (const char* id : kIds) {
        ASSERT_EQ(chunk[p], std::strlen(id));
        EXPECT_EQ(std::string(chunk.begin() + static_cast<long>(p) + 1,
                              chunk.begin() + static_cast<long>(p + 1 + chunk[p])),
                  id);
        p += 1 + chunk[p] + 8;
    }
    // The walk must stop exactly where the 4-byte extra length starts, 189 - 4 = 185.
    EXPECT_EQ(p, 185u);
}

TEST_F(StateChunk, ChunkAfterEditsIsTheGoldenBytes) {
    // Must come before the text edits, since it sets all eleven parameters and would overwrite
    // them.
    setValues(kStateB);
    ASSERT_TRUE(instance->setParameterText(1, "-7.3"));
    // The text is the label of a step, not a plain value: "10" is saved as plain 2.0 and
    // normalised 1.0 in kEditedChunk.
    ASSERT_TRUE(instance->setParameterText(2, "10"));
    instance->setParameter(6, 1.0f / 3.0f);
    EXPECT_EQ(hex(instance->getChunk()), kEditedChunk);
}

// --- Round trip ---------------------------------------------------------------------------

TEST_F(StateChunk, RoundTripRestoresEveryValueBitForBit) {
    setValues(kStateB);
    instance->setParameter(6, 0.7071068f);
    const std::vector<float> saved = values();
    const Bytes chunk = instance->getChunk();
    // Moves the instance away from the saved state, so the values compared afterwards can only
    // come from the load.
    setValues(kStateA);
    ASSERT_TRUE(load(chunk));
    const std::vector<float> restored = values();
    for (size_t i = 0; i < 11; ++i) {
        // Compared as bits because == on floats would take -0.0 for 0.0.
        uint32_t a, b;
        std::memcpy(&a, &saved[i], 4);
        std::memcpy(&b, &restored[i], 4);
        EXPECT_EQ(a, b) << "parameter " << i;
    }
    // Saving again after the load must reproduce the chunk, so repeated saving and loading does
    // not drift.
    EXPECT_EQ(instance->getChunk(), chunk);
}

TEST_F(StateChunk, ChunkLoadsIntoAFreshInstance) {
    setValues(kStateA);
    const Bytes chunk = instance->getChunk();
    // A second instance from the same library, still at its own initial values, so nothing from
    // the saving instance can stand in for what the chunk holds.
    testhost::Instance other(pluginLibrary());
    ASSERT_NE(other.open(), nullptr);
    ASSERT_TRUE(other.setChunk(chunk));
    EXPECT_EQ(other.getChunk(), chunk);
}

// --- Damaged chunks ----------------------------------------------------------------------

TEST_F(StateChunk, EveryTruncationIsRefusedWithoutChangeUntilTheEntriesAreComplete) {
    setValues(kStateA);
    const Bytes chunk = instance->getChunk();
    const std::vector<float> expectedA = values();
    // The chunk holds state A while the instance holds B: a refused load must leave B, an accepted
    // one must give A.
    setValues(kStateB);
    const std::vector<float> expectedB = values();
    for (size_t length = 0; length < chunk.size(); ++length) {
        const Bytes cut(chunk.begin(), chunk.begin() + static_cast<long>(length));
        // The entries end at 185; the extra length may be missing (taken as 0).
        const bool accepted = length >= 185;
        ASSERT_EQ(load(cut), accepted) << "length " << length;
        ASSERT_EQ(values(), accepted ? expectedA : expectedB) << "length " << length;
        // Lengths 185 to 188 are accepted. Without going back to B, length 186 would find A's
        // values already there and prove nothing.
        if (accepted) setValues(kStateB);
    }
}

TEST_F(StateChunk, ByteFlipsChangeNothingUnlessTheChunkIsAccepted) {
    setValues(kStateA);
    const Bytes chunk = instance->getChunk();
    setValues(kStateB);
    const std::vector<float> before = values();
    int refused = 0;
    for (size_t at = 0; at < chunk.size(); ++at)
        for (uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
            Bytes damaged = chunk;
            damaged[at] ^= mask;
            const bool accepted = load(damaged);
            // A flip can leave a chunk loadable. In the count, 0x0B ^ 0x01 announces 10 entries
            // and is accepted, while 0x0B ^ 0x10 announces 27 and runs past the end. wellFormed
            // decides which outcome is expected.
            ASSERT_EQ(accepted, wellFormed(damaged)) << "byte " << at << " mask " << int{mask};
            const std::vector<float> after = values();
            if (!accepted) {
                ++refused;
                ASSERT_EQ(after, before) << "byte " << at << " mask " << int{mask};
                continue;
            }
            // An accepted chunk may carry damaged numbers, so the exact values are left open but
            // must stay in range. NaN fails this test too, as its comparisons are false.
            for (float v : after) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << "byte " << at;
            // Restores the state that `before` describes, for the next refused chunk.
            setValues(kStateB);
        }
    // Makes sure the branch that checks for unchanged values has really run.
    EXPECT_GT(refused, 0);
}

TEST_F(StateChunk, ShortNullForeignAndNegativeChunksAreRefused) {
    setValues(kStateA);
    Bytes chunk = instance->getChunk();
    setValues(kStateB);
    const std::vector<float> before = values();
    EXPECT_FALSE(load(Bytes{}));
    EXPECT_FALSE(load(Bytes{'V', 'L', 'S', 'T', 2, 0, 0, 0, 0, 0, 0}));  // 11 bytes
    Bytes foreign = chunk;
    foreign[3] = 'X';
    EXPECT_FALSE(load(foreign));
    // Sent through dispatch because a vector cannot express a negative size, or a null pointer
    // with a size of 189.
    EXPECT_EQ(instance->dispatch(vst::effSetChunk, 0, -1, chunk.data()), 0);
    EXPECT_EQ(instance->dispatch(vst::effSetChunk, 0, -189, chunk.data()), 0);
    EXPECT_EQ(instance->dispatch(vst::effSetChunk, 0, 189, nullptr), 0);
    // The first entry is complete and would set ratio from 0 to 1. It must not be applied when a
    // later announced entry is missing, so the chunk has to be checked as a whole before anything
    // is stored.
    EXPECT_FALSE(load(ChunkWriter().header(2, 0xFFFFFFFFu).entry("ratio", 2, 1).bytes));
    EXPECT_EQ(values(), before);
}

// --- Content rules -------------------------------------------------------------------------

TEST_F(StateChunk, EmptyChunkLoadsAndChangesNothing) {
    setValues(kStateB);
    const std::vector<float> before = values();
    // Twelve bytes, without even an extra length. Parameters the chunk does not name keep their
    // current values instead of going back to defaults.
    EXPECT_TRUE(load(ChunkWriter().header(2, 0).bytes));
    EXPECT_EQ(values(), before);
}

TEST_F(StateChunk, UnknownIdsAreSkippedAndDuplicatesLoadInOrder) {
    // Ratio goes to 1 with the first entry and to 0 with the last, so a reader that kept the first
    // would leave 1. The near-miss ids would move ratio or threshold if ids were matched by
    // prefix.
    const Bytes chunk = ChunkWriter()
                            .header(2, 5)
                            .entry("ratio", 2, 1)
                            .entry("nosuch", 1, 1)
                            .entry("rati", 0, 0)      // a prefix is not the id
                            .entry("thresholdX", -40, 0)
                            .entry("ratio", 0, 0)     // the later entry wins
                            .u32(0)
                            .bytes;
    setValues(kStateB);
    ASSERT_TRUE(load(chunk));
    std::vector<float> expected = kStateB;
    expected[2] = 0.0f;
    EXPECT_EQ(values(), expected);
}

TEST_F(StateChunk, VersionOneChunksRestoreFromPlainValues) {
    ChunkWriter w;
    w.header(1, 11);
    // Stepped parameters are given as step numbers: release 3 must come back as 0.75, attack 5 as
    // 1.0. The others are in their own units, such as -30 for inlevel, which must come back as
    // 0.5.
    const float plain[11] = {2, -15, 0, 5, 3, 1, -30, -6, 10, 4, 0};
    for (int i = 0; i < 11; ++i) w.entry(kIds[i], plain[i]);
    w.u32(0);
    ASSERT_TRUE(load(w.bytes));
    const std::vector<float> expected = {1.0f, 0.5f, 0.0f, 1.0f, 0.75f, 1.0f,
                                         0.5f, 0.9f, 0.5f, 1.0f, 0.0f};
    EXPECT_EQ(values(), expected);
    EXPECT_EQ(instance->parameterDisplay(1), "-15.0 dB");
}

TEST_F(StateChunk, NormalisedValueIsUsedOnlyWhenItAgreesWithThePlainValue) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The entries are not in parameter order, so they must be matched by id and not by position.
    const Bytes chunk = ChunkWriter()
                            .header(2, 6)
                            .entry("threshold", -15.0f, 0.5f)    // agrees: 0.5
                            .entry("gainred", 10.0f, 0.6f)       // disagrees: from 10 dB, 0.5
                            .entry("inlevel", -30.0f, 1.2f)      // out of range: from plain, 0.5
                            .entry("outlevel", -15.0f, nan)      // not a number: from plain, 0.75
                            .entry("attack", 2.0f, 0.40001f)     // within tolerance: kept as is
                            .entry("schpf", 2.0f, -0.0f)         // disagrees: from step 2, 0.5
                            .u32(0)
                            .bytes;
    ASSERT_TRUE(load(chunk));
    EXPECT_EQ(instance->getParameter(1), 0.5f);
    EXPECT_EQ(instance->getParameter(8), 0.5f);
    EXPECT_EQ(instance->getParameter(6), 0.5f);
    EXPECT_EQ(instance->getParameter(7), 0.75f);
    // Step 2 of attack alone would give 0.4, so reading 0.40001 shows that the saved normalised
    // value was taken and not recomputed.
    EXPECT_EQ(instance->getParameter(3), 0.40001f);
    EXPECT_EQ(instance->getParameter(9), 0.5f);
}

TEST_F(StateChunk, EntriesWithoutANumberAreSkipped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    setValues(kStateB);
    // Ratio has a usable normalised value but no plain one, and is still skipped: without a plain
    // number there is nothing for the normalised value to agree with.
    const Bytes chunk = ChunkWriter()
                            .header(2, 3)
                            .entry("threshold", nan, nan)
                            .entry("ratio", nan, 0.5f)
                            .entry("gainred", 20.0f, 1.0f)
                            .u32(0)
                            .bytes;
    ASSERT_TRUE(load(chunk));
    std::vector<float> expected = kStateB;
    expected[8] = 1.0f;  // the entry after the skipped ones still loads
    EXPECT_EQ(values(), expected);
}

TEST_F(StateChunk, ExtraStateLengthsThatDoNotFitAreIgnored) {
    // The largest lengths would wrap if added to an offset in 32 bits: the data starts at byte 30,
    // and 30 + 0xFFFFFFFC gives 26, which looks as if it fits.
    for (uint32_t announced : {1u, 5u, 0x7FFFFFFFu, 0xFFFFFFFCu, 0xFFFFFFFFu}) {
        const Bytes chunk =
            ChunkWriter().header(2, 1).entry("ratio", 0, 0).u32(announced).raw("abc").bytes;
        // Set to 1 before each load, so the 0 read afterwards shows that the entry was applied
        // despite the announced length.
        instance->setParameter(2, 1.0f);
        EXPECT_TRUE(load(chunk)) << announced;
        EXPECT_EQ(instance->getParameter(2), 0.0f) << announced;
    }
    // Bytes after the chunk's end are ignored.
    EXPECT_TRUE(load(ChunkWriter().header(2, 0).u32(0).raw("trailing").bytes));
    // Version 7 is read with the version 2 entry layout. The two bytes left over are too few for
    // an extra length and do not cause a refusal.
    EXPECT_TRUE(load(ChunkWriter().header(7, 1).entry("power", 0, 0).raw("xy").bytes));
    EXPECT_EQ(instance->getParameter(10), 0.0f);
}

TEST_F(StateChunk, ChunkIndexArgumentIsIgnored) {
    setValues(kStateA);
    void* bank = nullptr;
    void* single = nullptr;
    const intptr_t a = instance->dispatch(vst::effGetChunk, 0, 0, &bank);
    // Copied before the second request, so the comparison does not depend on the first pointer
    // staying valid.
    const Bytes first(static_cast<uint8_t*>(bank), static_cast<uint8_t*>(bank) + a);
    const intptr_t b = instance->dispatch(vst::effGetChunk, 1, 0, &single);
    // Must hold before the memcmp, which reads b bytes from both buffers.
    ASSERT_EQ(a, b);
    EXPECT_EQ(std::memcmp(first.data(), single, static_cast<size_t>(b)), 0);
    setValues(kStateB);
    Bytes copy = first;
    // Index 1 is accepted like index 0 and restores the whole state; the call returns 1 for a
    // chunk that was loaded.
    EXPECT_EQ(instance->dispatch(vst::effSetChunk, 1, static_cast<intptr_t>(copy.size()), copy.data()), 1);
    EXPECT_EQ(values(), kStateA);
}

TEST_F(StateChunk, ProgramsOfAPluginWithoutProgramList) {
    setValues(kStateA);
    // Selecting program 0 must leave the edited parameters alone, not reset them.
    instance->dispatch(vst::effSetProgram, 0, 0);
    EXPECT_EQ(values(), kStateA);
    EXPECT_EQ(instance->dispatch(vst::effGetProgram), 0);
}

}  // namespace
