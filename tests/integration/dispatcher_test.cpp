// The dispatcher of the real plug-in: every opcode's answer, texts with guard
// bytes, capabilities, pin and parameter properties byte for byte, text
// entry, and the processing frame as a host sees it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "PluginFixture.h"
#include "testhost/FloatControl.h"
#include "tests/support/CaseNames.h"

namespace {

// One row of the answer table: the four dispatcher arguments and the exact return value. The text
// in `what` becomes both the failure printout and the test name, and GoogleTest requires names
// within a suite to be unique and made of letters, digits and underscores.
struct Answer {
    const char* what;
    int32_t opcode;
    int32_t index;
    intptr_t value;
    bool withBuffer;  // pass a 256-byte buffer as ptr
    intptr_t expected;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing row would be printed as
// the raw bytes of the struct, pointer included.
void PrintTo(const Answer& a, std::ostream* os) { *os << a.what; }

class OpcodeAnswer : public PluginTest, public ::testing::WithParamInterface<Answer> {};

// Only the return value is compared here. What a call writes into the buffer is left to the text
// and property tests below.
TEST_P(OpcodeAnswer, IsExact) {
    const Answer& a = GetParam();
    unsigned char buffer[256] = {};
    EXPECT_EQ(instance->dispatch(a.opcode, a.index, a.value, a.withBuffer ? buffer : nullptr),
              a.expected);
}

// The index rows sit on both sides of each range: parameters 0 to 10, one program, two pins per
// direction. A missing buffer is not handled uniformly: the indexed program name and the effect,
// vendor and product strings still answer 1, while pin and parameter properties answer 0. The
// parameter text opcodes answer 0 even for a good index, so their result says nothing about
// success.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, OpcodeAnswer,
    ::testing::Values(
        Answer{"effOpen", 0, 0, 0, false, 0}, Answer{"effSetProgram", 2, 0, 0, false, 0},
        Answer{"effGetProgram", 3, 0, 0, false, 0},
        Answer{"effSetProgramName", 4, 0, 0, true, 0},
        Answer{"effGetProgramName", 5, 0, 0, true, 0},
        Answer{"effGetParamLabel", 6, 1, 0, true, 0},
        Answer{"effGetParamDisplay", 7, 1, 0, true, 0},
        Answer{"effGetParamName", 8, 1, 0, true, 0}, Answer{"opcode 9", 9, 0, 0, true, 0},
        Answer{"effSetSampleRate", 10, 0, 0, false, 0},
        Answer{"effSetBlockSize", 11, 0, 256, false, 0},
        Answer{"effMainsChanged off", 12, 0, 0, false, 0},
        Answer{"effMainsChanged on", 12, 0, 1, false, 0},
        Answer{"effEditGetRect", 13, 0, 0, true, 0}, Answer{"effEditOpen", 14, 0, 0, true, 0},
        Answer{"opcode 22", 22, 0, 0, true, 0},
        Answer{"effGetChunk without ptr", 23, 0, 0, false, 0},
        Answer{"effSetChunk without ptr", 24, 0, 189, false, 0},
        Answer{"effProcessEvents without list", 25, 0, 0, false, 1},
        Answer{"effCanBeAutomated 0", 26, 0, 0, false, 1},
        Answer{"effCanBeAutomated 10", 26, 10, 0, false, 1},
        Answer{"effCanBeAutomated 11", 26, 11, 0, false, 0},
        Answer{"effCanBeAutomated -1", 26, -1, 0, false, 0},
        Answer{"effString2Parameter without text", 27, 1, 0, false, 0},
        Answer{"opcode 28", 28, 0, 0, true, 0},
        Answer{"effGetProgramNameIndexed 0", 29, 0, 0, true, 1},
        Answer{"effGetProgramNameIndexed 0 without buffer", 29, 0, 0, false, 1},
        Answer{"effGetProgramNameIndexed 1", 29, 1, 0, true, 0},
        Answer{"effGetProgramNameIndexed -1", 29, -1, 0, true, 0},
        Answer{"effGetInputProperties 1", 33, 1, 0, true, 1},
        Answer{"effGetInputProperties 2", 33, 2, 0, true, 0},
        Answer{"effGetInputProperties -1", 33, -1, 0, true, 0},
        Answer{"effGetInputProperties without buffer", 33, 0, 0, false, 0},
        Answer{"effGetOutputProperties 1", 34, 1, 0, true, 1},
        Answer{"effGetOutputProperties 2", 34, 2, 0, true, 0},
        Answer{"effGetPlugCategory", 35, 0, 0, false, 1},
        Answer{"effGetEffectName", 45, 0, 0, true, 1},
        Answer{"effGetEffectName without buffer", 45, 0, 0, false, 1},
        Answer{"opcode 46", 46, 0, 0, true, 0},
        Answer{"effGetVendorString", 47, 0, 0, true, 1},
        Answer{"effGetVendorString without buffer", 47, 0, 0, false, 1},
        Answer{"effGetProductString", 48, 0, 0, true, 1},
        Answer{"effGetProductString without buffer", 48, 0, 0, false, 1},
        Answer{"effGetVendorVersion", 49, 0, 0, false, 1112},
        Answer{"opcode 50", 50, 0, 0, true, 0},
        Answer{"effCanDo without text", 51, 0, 0, false, 0},
        Answer{"effGetTailSize", 52, 0, 0, false, 127},
        Answer{"effGetParameterProperties 10", 56, 10, 0, true, 1},
        Answer{"effGetParameterProperties 11", 56, 11, 0, true, 0},
        Answer{"effGetParameterProperties -1", 56, -1, 0, true, 0},
        Answer{"effGetParameterProperties without buffer", 56, 0, 0, false, 0},
        Answer{"opcode 57", 57, 0, 0, true, 0},
        Answer{"effGetVstVersion", 58, 0, 0, false, 2400},
        Answer{"opcode 59", 59, 0, 0, true, 0}, Answer{"opcode 76", 76, 0, 0, true, 0},
        Answer{"effSetProcessPrecision 32-bit", 77, 0, 0, false, 1},
        Answer{"effSetProcessPrecision 64-bit", 77, 0, 1, false, 0},
        Answer{"effGetNumMidiInputChannels", 78, 0, 0, false, 0},
        Answer{"effGetNumMidiOutputChannels", 79, 0, 0, false, 0},
        Answer{"opcode 80", 80, 0, 0, true, 0}, Answer{"opcode -1", -1, 0, 0, true, 0},
        Answer{"opcode 1000", 1000, 0, 0, true, 0}),
    [](const auto& info) { return casenames::fromText(info.param.what); });

// --- Texts with guard bytes -------------------------------------------------------------

struct Text {
    const char* what;
    int32_t opcode;
    int32_t index;
    // Longest text allowed, not counting the NUL. It is only compared with the expected text; the
    // scan of the buffer is stricter and starts right after the NUL.
    size_t limit;
    const char* expected;
};

void PrintTo(const Text& t, std::ostream* os) { *os << t.what; }

class HostText : public PluginTest, public ::testing::WithParamInterface<Text> {};

// The text, one NUL, and nothing written past limit + 1 bytes.
TEST_P(HostText, IsExactAndBounded) {
    const Text& t = GetParam();
    unsigned char buffer[128];
    // 0xAA is neither NUL nor an ASCII character, so a stray write shows up, zero padding
    // included.
    std::memset(buffer, 0xAA, sizeof buffer);
    instance->dispatch(t.opcode, t.index, 0, buffer);
    const size_t n = std::strlen(t.expected);
    ASSERT_LE(n, t.limit);
    // Comparing n + 1 bytes includes the terminating NUL. For "Ratio" n is 5: bytes 0 to 4 hold
    // the text, byte 5 the NUL, and bytes 6 to 127 must still be 0xAA. Filling the rest of the
    // field with zeros, as strncpy does, would therefore fail.
    EXPECT_EQ(std::memcmp(buffer, t.expected, n + 1), 0)
        << std::string(reinterpret_cast<char*>(buffer), n);
    for (size_t i = n + 1; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xAA) << "byte " << i;
}

// The two display rows depend on the instance still having its default settings: the threshold
// default of 0.8 reads as "+0.0 dB".
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, HostText,
    ::testing::Values(Text{"effect name", 45, 0, 32, "Vellumcrest"},
                      Text{"vendor", 47, 0, 64, "Corvallin"},
                      Text{"product", 48, 0, 64, "Vellumcrest"},
                      Text{"program name", 5, 0, 24, "Default"},
                      Text{"indexed program name", 29, 0, 24, "Default"},
                      Text{"name 0", 8, 0, 31, "Make-Up"}, Text{"name 1", 8, 1, 31, "Threshold"},
                      Text{"name 2", 8, 2, 31, "Ratio"}, Text{"name 3", 8, 3, 31, "Attack"},
                      Text{"name 4", 8, 4, 31, "Release"}, Text{"name 5", 8, 5, 31, "Quality"},
                      Text{"name 6", 8, 6, 31, "In Level"}, Text{"name 7", 8, 7, 31, "Out Level"},
                      Text{"name 8", 8, 8, 31, "Gain Red."}, Text{"name 9", 8, 9, 31, "SC Filter"},
                      Text{"name 10", 8, 10, 31, "Power"}, Text{"label 0", 6, 0, 31, ""},
                      Text{"label 1", 6, 1, 31, "dB"}, Text{"label 5", 6, 5, 31, ""},
                      Text{"label 6", 6, 6, 31, "dB"}, Text{"label 7", 6, 7, 31, "dB"},
                      Text{"label 8", 6, 8, 31, "dB"}, Text{"label 10", 6, 10, 31, ""},
                      Text{"display 1", 7, 1, 31, "+0.0 dB"},
                      Text{"display 3", 7, 3, 31, "10 ms"}),
    [](const auto& info) { return casenames::fromText(info.param.what); });

// The return value cannot reveal a refusal, because these opcodes answer 0 for good indices too;
// the untouched buffer is the real evidence. It is shared by the nine calls and checked once at
// the end, so a write by one of them is enough to fail. Index -1 catches a check of the upper
// bound alone, 11 is the first index past the end, and 0x7FFFFFFF is the largest 32-bit value.
TEST_F(PluginTest, TextsForBadIndicesAreNotWritten) {
    unsigned char buffer[64];
    std::memset(buffer, 0xAA, sizeof buffer);
    for (int32_t opcode : {vst::effGetParamLabel, vst::effGetParamDisplay, vst::effGetParamName})
        for (int32_t index : {-1, 11, 0x7FFFFFFF})
            EXPECT_EQ(instance->dispatch(opcode, index, 0, buffer), 0);
    for (unsigned char b : buffer) ASSERT_EQ(b, 0xAA);
    // A null buffer is left alone without a fault.
    EXPECT_EQ(instance->dispatch(vst::effGetParamDisplay, 1, 0, nullptr), 0);
    EXPECT_EQ(instance->dispatch(vst::effGetProgramName, 0, 0, nullptr), 0);
}

// --- Capabilities -------------------------------------------------------------------------

struct Capability {
    const char* text;
    // By the VST 2 convention 1 means yes, -1 means no and 0 means the text is not known.
    intptr_t answer;
};

class CanDo : public PluginTest, public ::testing::WithParamInterface<Capability> {};

// The query is copied into a std::string because the dispatcher's pointer argument is not const.
TEST_P(CanDo, AnswersFromTheTable) {
    std::string text = GetParam().text;
    EXPECT_EQ(instance->dispatch(vst::effCanDo, 0, 0, text.data()), GetParam().answer);
}

// Matching is exact: "bypass" is known and answers -1, while a capital letter, a trailing space or
// a shortened form makes it unknown and answers 0. The generated test names have to keep such
// near-identical texts apart.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, CanDo,
    ::testing::Values(Capability{"receiveVstEvents", -1}, Capability{"receiveVstMidiEvent", -1},
                      Capability{"sendVstEvents", -1}, Capability{"sendVstMidiEvent", -1},
                      Capability{"receiveVstTimeInfo", 1}, Capability{"bypass", -1},
                      Capability{"offline", -1}, Capability{"Bypass", 0},
                      Capability{"bypass ", 0}, Capability{"byp", 0}, Capability{"", 0},
                      Capability{"plugAsChannelInsert", 0}),
    [](const auto& info) { return casenames::exactText(info.param.text); });

// --- Properties byte for byte -----------------------------------------------------------

TEST_F(PluginTest, PinPropertiesByteForByte) {
    // Expected contents of one pin record. The first pin of each pair carries flags 3 and the
    // second 1, so bit 1 is set on the first pin only.
    struct Pin {
        int32_t opcode, index;
        const char* label;
        const char* shortLabel;
        int32_t flags;
    };
    const Pin pins[] = {{vst::effGetInputProperties, 0, "In 1", "In1", 3},
                        {vst::effGetInputProperties, 1, "In 2", "In2", 1},
                        {vst::effGetOutputProperties, 0, "Out 1", "Out1", 3},
                        {vst::effGetOutputProperties, 1, "Out 2", "Out2", 1}};
    for (const Pin& pin : pins) {
        // The record is built by offset and not through a struct, so a change of layout or padding
        // is noticed. Label at 0, flags at 64, short label at 72; the remaining bytes up to 128
        // are expected to be zero. Since `got` starts as 0xAA, the plug-in has to clear those
        // bytes itself.
        unsigned char expected[128] = {};
        std::memcpy(expected, pin.label, std::strlen(pin.label));
        std::memcpy(expected + 64, &pin.flags, 4);
        std::memcpy(expected + 72, pin.shortLabel, std::strlen(pin.shortLabel));
        unsigned char got[160];
        std::memset(got, 0xAA, sizeof got);
        ASSERT_EQ(instance->dispatch(pin.opcode, pin.index, 0, got), 1);
        EXPECT_EQ(std::memcmp(got, expected, 128), 0) << pin.label;
        // The record ends at byte 128; the 32 bytes behind it belong to the caller and must keep
        // their fill.
        for (size_t i = 128; i < sizeof got; ++i) ASSERT_EQ(got[i], 0xAA);
    }
}

TEST_F(PluginTest, ParameterPropertiesByteForByte) {
    struct Expected {
        const char* name;
        int32_t flags, maxInteger;  // minInteger is 0 for every stepped parameter
    };
    // Rows are in parameter index order, since the loop uses the position as the index. For
    // stepped parameters `maxInteger` is the number of steps minus one: Ratio has three steps, so
    // 2.
    const Expected table[11] = {{"Make-Up", 0xA, 2},   {"Threshold", 0, 0}, {"Ratio", 0xA, 2},
                                {"Attack", 0xA, 5},    {"Release", 0xA, 4}, {"Quality", 0xA, 1},
                                {"In Level", 0, 0},    {"Out Level", 0, 0}, {"Gain Red.", 0, 0},
                                {"SC Filter", 0xA, 4}, {"Power", 0x1, 0}};
    for (int32_t i = 0; i < 11; ++i) {
        const Expected& e = table[i];
        // Bytes that no memcpy below touches must come back as zero, among them the first 12 and
        // everything from 104 on.
        unsigned char expected[152] = {};
        std::memcpy(expected + 12, e.name, std::strlen(e.name));
        std::memcpy(expected + 76, &e.flags, 4);
        // Only rows with flags 0xA carry integer fields: the maximum at 84 and two step sizes of 1
        // at 88 and 92. For the others, Power with its flags of 1 included, these bytes must be
        // zero.
        if (e.flags == 0xA) {
            const int32_t one = 1;
            std::memcpy(expected + 84, &e.maxInteger, 4);
            std::memcpy(expected + 88, &one, 4);
            std::memcpy(expected + 92, &one, 4);
        }
        // The short label field has 8 bytes, so at most 7 characters are copied and the zero fill
        // supplies the NUL: "Threshold" becomes "Thresho".
        std::memcpy(expected + 96, e.name, std::min<size_t>(std::strlen(e.name), 7));
        unsigned char got[192];
        std::memset(got, 0xAA, sizeof got);
        ASSERT_EQ(instance->dispatch(vst::effGetParameterProperties, i, 0, got), 1);
        EXPECT_EQ(std::memcmp(got, expected, 152), 0) << e.name;
        for (size_t b = 152; b < sizeof got; ++b) ASSERT_EQ(got[b], 0xAA);
    }
}

// --- Text entry ---------------------------------------------------------------------------

struct Entry {
    int32_t index;
    const char* text;
    // 1 when the text was taken, 0 when it was refused.
    intptr_t answer;
    // For a refused text this is the parameter's default, which shows that nothing was changed;
    // for an index out of range getParameter gives 0.
    float normalised;  // getParameter afterwards
};

void PrintTo(const Entry& e, std::ostream* os) { *os << "\"" << e.text << "\" on " << e.index; }

class TextEntry : public PluginTest, public ::testing::WithParamInterface<Entry> {};

// The threshold takes a number, with leading blanks and trailing text allowed, and maps -40 to +10
// dB onto 0 to 1: "-12.5 dB" gives (-12.5 + 40) / 50 = 0.55. Numbers beyond the range are clamped,
// infinities included, but "nan" is refused. Stepped parameters accept only the exact label, so
// Ratio takes "10" but neither "4.0" nor "4:1", and case matters.
TEST_P(TextEntry, SetsOrRefuses) {
    const Entry& e = GetParam();
    std::string text = e.text;
    EXPECT_EQ(instance->dispatch(vst::effString2Parameter, e.index, 0, text.data()), e.answer);
    // Compared without tolerance, so the conversion must arrive at the same float as the literal
    // in the row.
    EXPECT_EQ(instance->getParameter(e.index), e.normalised);
}

// Defaults: Make-Up 0, Threshold 0.8, Ratio 0.5, Power 1.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, TextEntry,
    ::testing::Values(Entry{1, "-12.5 dB", 1, 0.55f}, Entry{1, " -12", 1, 0.56f},
                      Entry{1, "1e1", 1, 1.0f}, Entry{1, "100", 1, 1.0f}, Entry{1, "inf", 1, 1.0f},
                      Entry{1, "-inf", 1, 0.0f}, Entry{1, "abc", 0, 0.8f}, Entry{1, "", 0, 0.8f},
                      Entry{1, "nan", 0, 0.8f}, Entry{1, "dB -3", 0, 0.8f},
                      Entry{2, "10", 1, 1.0f}, Entry{2, "2", 1, 0.0f}, Entry{2, "4.0", 0, 0.5f},
                      Entry{2, "4:1", 0, 0.5f}, Entry{0, "Auto Gain", 1, 0.5f},
                      Entry{0, "auto gain", 0, 0.0f}, Entry{10, "0", 1, 0.0f},
                      Entry{10, "Off", 0, 1.0f}, Entry{11, "1", 0, 0.0f},
                      Entry{-1, "1", 0, 0.0f}),
    [](const auto& info) {
        return "Param" + casenames::number(info.param.index) + "_" + casenames::exactText(info.param.text);
    });

// The display is read back first to prove that the entry took effect; otherwise a refused text
// would also leave the automation count at zero.
TEST_F(PluginTest, TextEntryTellsTheHostNothing) {
    instance->clearCalls();
    EXPECT_TRUE(instance->setParameterText(1, "-6"));
    EXPECT_EQ(instance->parameterDisplay(1), "-6.0 dB");
    EXPECT_EQ(instance->callCount(vst::audioMasterAutomate), 0u);
}

// --- The processing frame as the host sees it -----------------------------------------

TEST_F(PluginTest, BlocksRunInFlushToZeroAndLeaveTheHostsModeAlone) {
    int timeRequests = 0;
    bool flushAtTimeRequest = false;
    // The plug-in calls the host from within the block to ask for the time, which gives the test a
    // chance to look at the floating-point mode while processing is under way.
    instance->onCall = [&](int32_t opcode) {
        if (opcode != vst::audioMasterGetTime) return;
        ++timeRequests;
        flushAtTimeRequest = testhost::flushToZeroActive();
    };
    const uint64_t hostMode = testhost::floatMode();
    // If flush-to-zero were already on here, seeing it on inside the block would prove nothing.
    ASSERT_FALSE(testhost::flushToZeroActive());
    std::vector<float> inL(64, 0.25f), inR(64, -0.25f), outL(64), outR(64);
    instance->processStereo(inL.data(), inR.data(), outL.data(), outR.data(), 64);
    // Exactly one request means that the sampled flag comes from this block.
    EXPECT_EQ(timeRequests, 1);
    EXPECT_TRUE(flushAtTimeRequest);
    EXPECT_EQ(testhost::floatMode(), hostMode);

    // Second round with flush-to-zero already set by the host. A plug-in that simply switched the
    // bits off at the end of a block, instead of restoring the saved mode, would pass the first
    // round and fail this one.
    testhost::setFloatControl(hostMode | testhost::kFlushToZeroBits);
    instance->processStereo(inL.data(), inR.data(), outL.data(), outR.data(), 64);
    EXPECT_EQ(testhost::floatMode(), hostMode | testhost::kFlushToZeroBits);
    // The mode belongs to the thread, not to the instance, so it is put back for the tests that
    // follow.
    testhost::setFloatControl(hostMode);
    // The hook refers to locals of this test, and the fixture's instance outlives them, so it has
    // to be removed before they go out of scope.
    instance->onCall = nullptr;
}

// Two blocks must give two requests, so the answer to the first is not reused for the second, even
// though the host supplies a valid tempo.
TEST_F(PluginTest, EveryBlockAsksForTheTimeFields) {
    instance->answerTime = true;
    instance->timeInfo.tempo = 140.0;
    instance->timeInfo.flags = vst::kVstTempoValid | vst::kVstTransportPlaying;
    instance->clearCalls();
    // Both channels share one input and one output vector; the samples do not matter here, only
    // the recorded host calls.
    std::vector<float> in(32, 0.0f), out(32);
    instance->processStereo(in.data(), in.data(), out.data(), out.data(), 32);
    instance->processStereo(in.data(), in.data(), out.data(), out.data(), 32);
    size_t requests = 0;
    for (const testhost::HostCall& c : instance->calls()) {
        if (c.opcode != vst::audioMasterGetTime) continue;
        ++requests;
        EXPECT_EQ(c.index, 0);
        // The mask of requested time fields travels in `value`; 0x3E00 sets bits 9 to 13.
        EXPECT_EQ(c.value, 0x3E00);
        EXPECT_EQ(c.opt, 0.0f);
    }
    EXPECT_EQ(requests, 2u);
    EXPECT_EQ(instance->callCount(vst::audioMasterProcessEvents), 0u);
}

// processReplacing is called directly so that the output array itself can be null. An ordinary
// block asks the host for the time, so an empty call list shows that the block was dropped before
// even that.
TEST_F(PluginTest, BlockWithoutOutputArrayIsIgnored) {
    instance->clearCalls();
    float in[16] = {};
    float* inputs[2] = {in, in};
    instance->processReplacing(inputs, nullptr, 16);
    EXPECT_TRUE(instance->calls().empty());
}

// The event list is accepted although the capability query for receiving MIDI answers no. The
// answer 1 is also given without a list, so the block rendered afterwards matters: it must run
// normally with the event delivered.
TEST_F(PluginTest, MidiFromTheHostIsAcceptedAndConsumed) {
    vst::VstMidiEvent note{};
    note.type = vst::kVstMidiType;
    note.byteSize = sizeof note;
    // The offset lies far beyond the 16 frames of the block that follows.
    note.deltaFrames = 500;
    note.midiData[0] = static_cast<char>(0x90);
    vst::VstEventsN<1> list{};
    list.numEvents = 1;
    // The list holds a pointer to the event and not a copy, so `note` must stay alive while the
    // list is in use.
    list.events[0] = reinterpret_cast<vst::VstEvent*>(&note);
    EXPECT_EQ(instance->dispatch(vst::effProcessEvents, 0, 0, &list), 1);
    std::vector<float> in(16, 0.0f), out(16);
    instance->processStereo(in.data(), in.data(), out.data(), out.data(), 16);
}

}  // namespace
