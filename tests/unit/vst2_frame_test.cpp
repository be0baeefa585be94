// The processing frame and the life-cycle opcodes, driven through the
// dispatcher and the frame with a small probe plug-in that records what it
// is given.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/BlockRunner.h"
#include "framework/FloatMode.h"
#include "framework/Plugin.h"
#include "vst2/Binding.h"
#include "testhost/FloatControl.h"
#include "tests/support/CaseNames.h"

namespace {

// The host side of the probe: answers audioMasterGetTime and records calls.
struct FakeHost {
    // Handed back as is in answer to audioMasterGetTime, so null stands for a host without time.
    // The structure it points to must outlive the block that asks for it.
    const vst::VstTimeInfo* time = nullptr;
    int timeRequests = 0;
    // Starts at -1, as requestIndex does, so a recorded 0 can be told from a request that was
    // never made.
    intptr_t requestedFields = -1;
    int32_t requestIndex = -1;
    bool requestPtrNull = false;
};

// The callback is a plain function and cannot capture the fixture, so it finds the host here.
// Frame sets it in SetUp and clears it in TearDown. The fixture's Effect is built before SetUp and
// destroyed after TearDown, so a host call at either moment would dereference null.
FakeHost* currentHost = nullptr;

intptr_t hostCallback(vst::AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                      float) {
    FakeHost& host = *currentHost;
    if (opcode == vst::audioMasterGetTime) {
        ++host.timeRequests;
        host.requestedFields = value;
        host.requestIndex = index;
        host.requestPtrNull = ptr == nullptr;
        return reinterpret_cast<intptr_t>(host.time);
    }
    return 0;
}

// Stereo probe that writes no samples. Whatever stands in the output buffers after a block was
// therefore put there by the frame or was there before, which is what the buffer tests rely on.
class ProbePlugin : public Plugin {
public:
    ProbePlugin() {
        numInputs = 2;
        numOutputs = 2;
        Parameter gain;
        gain.id = "gain";
        gain.minValue = -40.0f;
        gain.maxValue = 10.0f;
        addParameter(gain);
        // One program, so index 0 is valid while 1 and -1 are out of range in the set-up scripts.
        // Its single value belongs to the single parameter and lies within -40 to 10.
        programs.push_back(Program{"Loud", {5.0f}});
    }
    void prepare(double rate, int32_t block) override {
        // Each entry ends with a space, and expected traces must end with one too. The rate is cut
        // to a whole number, so 44100.0 is recorded as 44100.
        trace += "prepare(" + std::to_string(static_cast<int>(rate)) + "," +
                 std::to_string(block) + ") ";
    }
    void reset() override { trace += "reset "; }
    void process(ProcessContext& context) override {
        trace += "process(" + std::to_string(context.numFrames) + ") ";
        // Copies the context but not what it points to: seen.events still refers to the caller's
        // queue, which later calls refill. The next line therefore copies the events themselves.
        seen = context;
        events.assign(context.events, context.events + context.numEvents);
        flushInside = floatmode::flushToZeroActive();
        // volatile makes the multiplication happen at run time under the current float mode. A
        // constant folded by the compiler would not show whether flush-to-zero was on.
        volatile float small = 1e-30f;
        denormalProduct = small * 1e-10f;  // 1e-40 is subnormal: zero under flush-to-zero
        for (int c = 0; c < 2; ++c) {
            // Reads the first sample before anything else can change it. -1 marks a null channel,
            // which keeps it apart from a cleared one (0) and from the fill values of the tests.
            outputsAtStart[c] = context.outputs[c] ? context.outputs[c][0] : -1.0f;
            // The arrays belong to the caller's block: keep the channels.
            inputChannels[c] = context.inputs ? context.inputs[c] : nullptr;
            outputChannels[c] = context.outputs[c];
        }
        // Thrown last, so the trace, the events and the mode are on record even for a block that
        // fails.
        if (throwInProcess) throw std::runtime_error("process failed");
    }

    std::string trace;
    ProcessContext seen{};
    std::vector<MidiEvent> events;
    bool flushInside = false;
    // Starts at 1 so that a 0 proves process ran and the product was flushed.
    float denormalProduct = 1.0f;
    float outputsAtStart[2] = {};
    float* inputChannels[2] = {};
    float* outputChannels[2] = {};
    bool throwInProcess = false;
};

// A probe wired to a fake host through the binding's object.
class Frame : public ::testing::Test {
protected:
    void SetUp() override { currentHost = &host; }
    void TearDown() override { currentHost = nullptr; }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f) {
        return vst2binding::dispatcher(&effect.record, opcode, index, value, ptr, opt);
    }
    // One stereo block with separate input and output buffers.
    void run(int32_t frames) {
        // Both channels lie back to back in one vector: with 33 frames, channel 1 starts at
        // element 33. The fills are non-zero and differ, so a cleared output cannot be mistaken
        // for an untouched one or for copied input. A later run may reallocate the vectors and
        // leave old channel pointers dangling.
        in.assign(2 * static_cast<size_t>(frames), 0.5f);
        out.assign(2 * static_cast<size_t>(frames), 7.0f);
        float* inputs[2] = {in.data(), in.data() + frames};
        float* outputs[2] = {out.data(), out.data() + frames};
        effect.processingFrame(inputs, outputs, frames);
    }
    // Sends one effProcessEvents call. The list points into the by-value vector, so its entries
    // are valid during the call and no longer. At most 2048 events fit. Slots named in nullSlots
    // are blanked afterwards but still counted in numEvents, so the binding meets a null in the
    // middle of the list.
    void queue(std::vector<vst::VstMidiEvent> midi, std::vector<int> nullSlots = {}) {
        vst::VstEventsN<2048> list{};
        list.numEvents = static_cast<int32_t>(midi.size());
        for (size_t i = 0; i < midi.size(); ++i)
            list.events[i] = reinterpret_cast<vst::VstEvent*>(&midi[i]);
        for (int slot : nullSlots) list.events[slot] = nullptr;
        EXPECT_EQ(dispatch(vst::effProcessEvents, 0, 0, &list), 1);
    }

    FakeHost host;
    // The probe is handed over to the Effect; the fixture itself never deletes it.
    vst2binding::Effect effect{new ProbePlugin(), &hostCallback};
    // The cast holds because effect was built with a ProbePlugin. Members are initialised in
    // declaration order, so this reference must stay below effect.
    ProbePlugin& plugin = static_cast<ProbePlugin&>(effect.plugin);
    std::vector<float> in, out;
};

// Builds a short message at a given frame offset; the remaining fields are zero. Many tests use
// data1 as a tag to recognise an event after sorting. Passing another type makes an event that is
// not MIDI.
vst::VstMidiEvent midi(int32_t offset, uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0,
                       int32_t type = vst::kVstMidiType) {
    vst::VstMidiEvent e{};
    e.type = type;
    e.byteSize = sizeof e;
    e.deltaFrames = offset;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    return e;
}

// --- Set-up sequences: when prepare and reset run ---------------------------

struct Sequence {
    // Also turned into the test's name by casenames::fromText, so two sequences need texts that
    // differ.
    const char* what;
    const char* script;  // steps separated by spaces, see runScript
    const char* trace;   // the probe's record afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the description of a failing case
// instead of the raw bytes of the struct.
void PrintTo(const Sequence& s, std::ostream* os) { *os << s.what; }

class SetUpSequence : public Frame, public ::testing::WithParamInterface<Sequence> {
protected:
    // Steps: rate=R, block=B, on, off, program=N, chunk, badchunk, run=N.
    void runScript(const std::string& script) {
        // Cuts one step per pass. "rate=48000" has its '=' at 4, giving op "rate" and arg 48000;
        // "on" has none, so the whole word is the op and arg is 0. After the last step start is
        // past the end and the loop stops. Two spaces in a row would give an empty step, which
        // fails as unknown.
        size_t start = 0;
        while (start < script.size()) {
            size_t end = script.find(' ', start);
            if (end == std::string::npos) end = script.size();
            const std::string step = script.substr(start, end - start);
            start = end + 1;
            const size_t eq = step.find('=');
            const std::string op = step.substr(0, eq);
            const int arg = eq == std::string::npos ? 0 : std::stoi(step.substr(eq + 1));
            // The rate travels in the float argument, the block size and program number in the
            // integer value.
            if (op == "rate") dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(arg));
            else if (op == "block") dispatch(vst::effSetBlockSize, 0, arg);
            else if (op == "on") dispatch(vst::effMainsChanged, 0, 1);
            else if (op == "off") dispatch(vst::effMainsChanged, 0, 0);
            else if (op == "program") dispatch(vst::effSetProgram, 0, arg);
            else if (op == "chunk" || op == "badchunk") {
                // Saves the state and loads it straight back. The bytes are copied first, so the
                // load reads from memory the test owns and badchunk can shorten it without
                // touching the effect's own data.
                void* data = nullptr;
                const intptr_t length = dispatch(vst::effGetChunk, 0, 0, &data);
                std::vector<uint8_t> copy(static_cast<uint8_t*>(data),
                                          static_cast<uint8_t*>(data) + length);
                if (op == "badchunk") copy.resize(copy.size() - 5);  // cut inside the last entry
                dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data());
            } else if (op == "run") run(arg);
            else FAIL() << "unknown step " << step;
        }
    }
};

TEST_P(SetUpSequence, PreparesAndResetsExactlyWhenDue) {
    const Sequence& s = GetParam();
    runScript(s.script);
    // The whole record is compared, so an extra prepare or reset fails as surely as a missing one.
    EXPECT_EQ(plugin.trace, s.trace);
}

// The cases pin these rules: a changed rate or block size takes effect as one prepare at the next
// block or resume; resume resets at once; program changes and loads only request a reset, which
// runs after a due prepare and before process. Three requests in a row still give one reset.
// Refused requests leave no mark.
INSTANTIATE_TEST_SUITE_P(
    Frame, SetUpSequence,
    ::testing::Values(
        Sequence{"first block prepares with the default block size", "run=512 run=512",
                 "prepare(44100,128) process(512) process(512) "},
        Sequence{"a new rate prepares once", "run=16 rate=48000 run=16 run=16",
                 "prepare(44100,128) process(16) prepare(48000,128) process(16) process(16) "},
        Sequence{"a longer block raises the size used by the next prepare",
                 "run=256 rate=48000 run=16",
                 "prepare(44100,128) process(256) prepare(48000,256) process(16) "},
        Sequence{"resume twice prepares once, resets twice", "on on",
                 "prepare(44100,128) reset reset "},
        Sequence{"suspend does nothing", "off run=8 off", "prepare(44100,128) process(8) "},
        Sequence{"resume then block: no second reset", "on run=8",
                 "prepare(44100,128) reset process(8) "},
        Sequence{"block size 0, then a block, prepares with the block's length",
                 "block=0 run=64", "prepare(44100,64) process(64) "},
        Sequence{"block size 0, then resume, prepares with 0", "block=0 on",
                 "prepare(44100,0) reset "},
        Sequence{"several program changes and loads: one reset at the next block",
                 "run=8 program=0 chunk program=0 run=8 run=8",
                 "prepare(44100,128) process(8) reset process(8) process(8) "},
        Sequence{"program out of range requests no reset", "run=8 program=1 program=-1 run=8",
                 "prepare(44100,128) process(8) process(8) "},
        Sequence{"a refused chunk requests no reset", "run=8 badchunk run=8",
                 "prepare(44100,128) process(8) process(8) "},
        Sequence{"a load while unprepared: prepare, then reset", "chunk run=16",
                 "prepare(44100,128) reset process(16) "},
        Sequence{"set-up after resume prepares again at the next block",
                 "on block=32 run=32", "prepare(44100,128) reset prepare(44100,32) process(32) "}),
    [](const auto& info) { return casenames::fromText(info.param.what); });

// The maximum follows the longest block so far and does not shrink with the 64-frame one. The
// trace shows the plug-in was prepared with 128 and not told of the 512.
TEST_F(Frame, LongerBlockRaisesMaxBlockSizeWithoutPreparing) {
    run(512);
    EXPECT_EQ(plugin.maxBlockSize(), 512);
    run(64);
    EXPECT_EQ(plugin.maxBlockSize(), 512);
    EXPECT_EQ(plugin.trace, "prepare(44100,128) process(512) process(64) ");
}

// --- MIDI intake and ordering -------------------------------------------------

TEST_F(Frame, EventsAreSortedStablyByOffset) {
    // data1 numbers the events by arrival. Offsets 5, 2, 5, 0 sort to 0, 2, 5, 5, and the two at
    // offset 5 must keep their order, 1 before 3: swapping them could turn a note-off and note-on
    // at the same frame around.
    queue({midi(5, 0x90, 1), midi(2, 0x90, 2), midi(5, 0x90, 3), midi(0, 0x90, 4)});
    run(64);
    ASSERT_EQ(plugin.events.size(), 4u);
    const int32_t offsets[] = {0, 2, 5, 5};
    const uint8_t order[] = {4, 2, 1, 3};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(plugin.events[i].deltaFrames, offsets[i]) << i;
        EXPECT_EQ(plugin.events[i].data1, order[i]) << i;
    }
    // process is given the binding's own queue, sorted in place, rather than a copy.
    EXPECT_EQ(plugin.seen.events, effect.inputEvents);
    EXPECT_EQ(plugin.seen.numEvents, 4);
}

TEST_F(Frame, OffsetsOutsideTheBlockAreClamped) {
    // For 256 frames the last valid offset is 255, so 300 and 256 both move to 255 and -3 moves to
    // 0. The upper limit can be applied only once the block's length is known; the lower one needs
    // no length and is applied on intake.
    queue({midi(300, 0x90, 1), midi(-3, 0x80, 2), midi(255, 0x90, 3), midi(256, 0x90, 4)});
    EXPECT_EQ(effect.inputEvents[1].deltaFrames, 0);  // negative: clamped on intake
    run(256);
    ASSERT_EQ(plugin.events.size(), 4u);
    EXPECT_EQ(plugin.events[0].deltaFrames, 0);
    EXPECT_EQ(plugin.events[0].data1, 2);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(plugin.events[i].deltaFrames, 255) << i;
    // Sorted before clamping: 255, 256 and 300 keep their offset order.
    EXPECT_EQ(plugin.events[1].data1, 3);
    EXPECT_EQ(plugin.events[2].data1, 4);
    EXPECT_EQ(plugin.events[3].data1, 1);
}

TEST_F(Frame, QueueHoldsAtMost1024EventsAcrossCalls) {
    std::vector<vst::VstMidiEvent> first, second;
    // 1000 events and then 25 make 1025, one more than fits. The second batch is tagged 0 to 24,
    // so slot 1023 must hold tag 23. Filling in two calls shows that the limit applies to the
    // queue's total and not to a single list.
    for (int i = 0; i < 1000; ++i) first.push_back(midi(i % 7, 0x90, static_cast<uint8_t>(i % 128)));
    for (int i = 0; i < 25; ++i) second.push_back(midi(0, 0xB0, static_cast<uint8_t>(i)));
    queue(first);
    queue(second);
    EXPECT_EQ(effect.inputEventCount, 1024);
    EXPECT_EQ(effect.inputEvents[1023].data1, 23);  // the 1025th (data1 24) was dropped
    run(8);
    EXPECT_EQ(plugin.events.size(), 1024u);
    // Consumed by the block whether process used them or not.
    EXPECT_EQ(effect.inputEventCount, 0);
    // A second block without new events shows that nothing is delivered twice.
    run(8);
    EXPECT_TRUE(plugin.events.empty());
}

TEST_F(Frame, NullAndNonMidiEventsAreSkipped) {
    // Slot 1 is nulled and the third event has type 6, so tags 1 and 4 remain and close up without
    // gaps.
    queue({midi(1, 0x90, 1), midi(2, 0x90, 2), midi(3, 0x90, 3, 0, 6), midi(4, 0x90, 4)}, {1});
    ASSERT_EQ(effect.inputEventCount, 2);
    EXPECT_EQ(effect.inputEvents[0].data1, 1);
    EXPECT_EQ(effect.inputEvents[1].data1, 4);
    // A null list and a negative count are both answered with 1 and leave the two queued events
    // alone.
    EXPECT_EQ(dispatch(vst::effProcessEvents, 0, 0, nullptr), 1);
    vst::VstEventsN<1> empty{};
    empty.numEvents = -4;
    EXPECT_EQ(dispatch(vst::effProcessEvents, 0, 0, &empty), 1);
    EXPECT_EQ(effect.inputEventCount, 2);
}

TEST_F(Frame, ResumeDropsQueuedEvents) {
    queue({midi(1, 0x90)});
    dispatch(vst::effMainsChanged, 0, 1);
    EXPECT_EQ(effect.inputEventCount, 0);
}

// A status byte and the message length expected for it. The values sit on both sides of the points
// where the length changes, such as 0xBF (3) and 0xC0 (2), or 0xDF (2) and 0xE0 (3).
struct LengthCase {
    uint8_t status;
    uint8_t length;
};

class MessageLength : public Frame, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(MessageLength, FollowsTheStatusByte) {
    queue({midi(0, GetParam().status, 0x11, 0x22)});
    ASSERT_EQ(effect.inputEventCount, 1);
    const MidiEvent& e = effect.inputEvents[0];
    EXPECT_EQ(e.length, GetParam().length);
    EXPECT_EQ(e.status, GetParam().status);
    // Both data bytes are kept even when the length leaves them out: 0xF8 has length 1 and still
    // carries 0x11 and 0x22.
    EXPECT_EQ(e.data1, 0x11);
    EXPECT_EQ(e.data2, 0x22);
}

INSTANTIATE_TEST_SUITE_P(
    Frame, MessageLength,
    ::testing::Values(LengthCase{0x00, 3}, LengthCase{0x7F, 3}, LengthCase{0x80, 3},
                      LengthCase{0xBF, 3}, LengthCase{0xC0, 2}, LengthCase{0xD7, 2},
                      LengthCase{0xDF, 2}, LengthCase{0xE0, 3}, LengthCase{0xEF, 3},
                      LengthCase{0xF0, 1}, LengthCase{0xF1, 2}, LengthCase{0xF2, 3},
                      LengthCase{0xF3, 2}, LengthCase{0xF4, 1}, LengthCase{0xF8, 1},
                      LengthCase{0xFF, 1}),
    [](const auto& info) {
        // Room for two hex digits and the terminator. GoogleTest names allow letters, digits and
        // underscores and must be unique, so 0xC0 becomes Status0xC0_Bytes2.
        char status[8];
        std::snprintf(status, sizeof status, "%02X", static_cast<unsigned>(info.param.status));
        return "Status0x" + std::string(status) + "_Bytes" + std::to_string(info.param.length);
    });

// --- Time information ------------------------------------------------------------

void expectDefaultTime(const ProcessContext& c) {
    // The fallback values are usable as they stand: 120 beats per minute in 4/4 at position 0. The
    // flags tell a plug-in that they did not come from the host.
    EXPECT_FALSE(c.hasTimeInfo);
    EXPECT_FALSE(c.isPlaying);
    EXPECT_FALSE(c.isRecording);
    EXPECT_FALSE(c.isCycleActive);
    EXPECT_FALSE(c.tempoValid);
    EXPECT_FALSE(c.ppqValid);
    EXPECT_EQ(c.tempo, 120.0);
    EXPECT_EQ(c.ppqPosition, 0.0);
    EXPECT_EQ(c.barStartPosition, 0.0);
    EXPECT_EQ(c.cycleStart, 0.0);
    EXPECT_EQ(c.cycleEnd, 0.0);
    EXPECT_EQ(c.samplePosition, 0.0);
    EXPECT_EQ(c.timeSigNumerator, 4);
    EXPECT_EQ(c.timeSigDenominator, 4);
}

// Each value checked by FrameTime differs from its default, for instance 93 against 120 and 7/8
// against 4/4. A field taken without its flag therefore shows up as a mismatch.
vst::VstTimeInfo hostTime(int32_t flags) {
    vst::VstTimeInfo t{};
    t.samplePos = 96000.0;
    t.sampleRate = 48000.0;
    t.ppqPos = 8.5;
    t.tempo = 93.0;
    t.barStartPos = 8.0;
    t.cycleStartPos = 4.0;
    t.cycleEndPos = 12.0;
    t.timeSigNumerator = 7;
    t.timeSigDenominator = 8;
    t.flags = flags;
    return t;
}

TEST_F(Frame, HostWithoutTimeGivesTheDefaults) {
    run(16);
    EXPECT_EQ(host.timeRequests, 1);
    // 0x200 + 0x400 + 0x800 + 0x1000 + 0x2000: the five flags that open value fields in the
    // FrameTime table. The transport bits 0x2, 0x4 and 0x8 are not part of the request.
    EXPECT_EQ(host.requestedFields, 0x3E00);
    EXPECT_EQ(host.requestIndex, 0);
    EXPECT_TRUE(host.requestPtrNull);
    expectDefaultTime(plugin.seen);
}

TEST_F(Frame, NoCallbackMeansNoHostCallAndTheDefaults) {
    // Cleared after construction, so the frame has to look at the pointer when the block runs.
    effect.hostCallback = nullptr;
    run(16);
    EXPECT_EQ(host.timeRequests, 0);
    expectDefaultTime(plugin.seen);
}

// The context a host's flags should give, with the values of hostTime().
struct TimeCase {
    const char* name;
    int32_t flags;
    bool playing, recording, cycleActive, tempoValid, ppqValid;
    double tempo, ppq, barStart, cycleStart, cycleEnd;
    int32_t numerator, denominator;
};

class FrameTime : public Frame, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(FrameTime, EachFieldFollowsItsFlag) {
    const TimeCase& e = GetParam();
    const vst::VstTimeInfo t = hostTime(e.flags);
    // t is a local that stays alive through run, as the host's pointer must.
    host.time = &t;
    run(16);
    const ProcessContext& c = plugin.seen;
    // True even in the case without flags: a non-null answer from the host is enough, whatever it
    // declares valid.
    EXPECT_TRUE(c.hasTimeInfo);
    EXPECT_EQ(c.isPlaying, e.playing);
    EXPECT_EQ(c.isRecording, e.recording);
    EXPECT_EQ(c.isCycleActive, e.cycleActive);
    EXPECT_EQ(c.tempoValid, e.tempoValid);
    EXPECT_EQ(c.ppqValid, e.ppqValid);
    EXPECT_EQ(c.tempo, e.tempo);
    EXPECT_EQ(c.ppqPosition, e.ppq);
    EXPECT_EQ(c.barStartPosition, e.barStart);
    EXPECT_EQ(c.cycleStart, e.cycleStart);
    EXPECT_EQ(c.cycleEnd, e.cycleEnd);
    EXPECT_EQ(c.samplePosition, 96000.0);  // always taken
    EXPECT_EQ(c.timeSigNumerator, e.numerator);
    EXPECT_EQ(c.timeSigDenominator, e.denominator);
}

// One flag at a time shows that each flag opens its own fields and no other.
INSTANTIATE_TEST_SUITE_P(
    HostFlags, FrameTime,
    ::testing::Values(
        TimeCase{"Every", 0x2 | 0x4 | 0x8 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000,
                 true, true, true, true, true, 93.0, 8.5, 8.0, 4.0, 12.0, 7, 8},
        TimeCase{"None", 0, false, false, false, false, false, 120.0, 0.0, 0.0, 0.0, 0.0, 4, 4},
        TimeCase{"Playing", 0x2, true, false, false, false, false, 120.0, 0.0, 0.0, 0.0, 0.0, 4, 4},
        TimeCase{"CycleActive", 0x4, false, false, true, false, false, 120.0, 0.0, 0.0, 0.0, 0.0,
                 4, 4},
        TimeCase{"Recording", 0x8, false, true, false, false, false, 120.0, 0.0, 0.0, 0.0, 0.0, 4,
                 4},
        TimeCase{"Ppq", 0x200, false, false, false, false, true, 120.0, 8.5, 0.0, 0.0, 0.0, 4, 4},
        TimeCase{"Tempo", 0x400, false, false, false, true, false, 93.0, 0.0, 0.0, 0.0, 0.0, 4, 4},
        TimeCase{"Bars", 0x800, false, false, false, false, false, 120.0, 0.0, 8.0, 0.0, 0.0, 4, 4},
        TimeCase{"CyclePosition", 0x1000, false, false, false, false, false, 120.0, 0.0, 0.0, 4.0,
                 12.0, 4, 4},
        TimeCase{"TimeSignature", 0x2000, false, false, false, false, false, 120.0, 0.0, 0.0, 0.0,
                 0.0, 7, 8}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

TEST_F(Frame, ContextCarriesTheBlock) {
    // Sent before the first block, so the context must show 96000 rather than the default 44100.
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, 96000.0f);
    run(33);
    const ProcessContext& c = plugin.seen;
    // Equal addresses, not just equal samples: the frame passes the host's buffers through without
    // copying. The odd length of 33 exposes a mix-up with a rounded or prepared size.
    EXPECT_EQ(plugin.inputChannels[0], in.data());
    EXPECT_EQ(plugin.inputChannels[1], in.data() + 33);
    EXPECT_EQ(plugin.outputChannels[0], out.data());
    EXPECT_EQ(plugin.outputChannels[1], out.data() + 33);
    EXPECT_EQ(c.numInputs, 2);
    EXPECT_EQ(c.numOutputs, 2);
    EXPECT_EQ(c.numFrames, 33);
    EXPECT_EQ(c.numEvents, 0);
    EXPECT_EQ(c.sampleRate, 96000.0);
}

// --- Output buffers ----------------------------------------------------------------

TEST_F(Frame, SeparateOutputsAreClearedInPlaceOnesKeepTheirSamples) {
    // All three buffers start at 3, so a cleared one stands out. Output 0 shares memory with the
    // input of the other channel; comparing output 0 with input 0 alone would miss this and wipe
    // input 1 before process reads it.
    float a[8], b[8], c[8];
    for (int i = 0; i < 8; ++i) a[i] = b[i] = c[i] = 3.0f;
    // Output 0 is input 1 (crossed in-place), output 1 is a buffer of its own.
    float* inputs[2] = {a, b};
    float* outputs[2] = {b, c};
    effect.processingFrame(inputs, outputs, 8);
    EXPECT_EQ(plugin.outputsAtStart[0], 3.0f);
    EXPECT_EQ(plugin.outputsAtStart[1], 0.0f);
    for (float v : c) EXPECT_EQ(v, 0.0f);
    for (float v : b) EXPECT_EQ(v, 3.0f);
}

TEST_F(Frame, NullChannelsAndNullInputsArray) {
    float c[4] = {9, 9, 9, 9};
    float* outputs[2] = {nullptr, c};
    // With no input array there is nothing an output could share memory with, so the one real
    // channel is cleared and the null one is skipped.
    effect.processingFrame(nullptr, outputs, 4);
    EXPECT_EQ(plugin.outputsAtStart[0], -1.0f);  // null channel passed through
    EXPECT_EQ(plugin.outputsAtStart[1], 0.0f);
    for (float v : c) EXPECT_EQ(v, 0.0f);
}

TEST_F(Frame, NullOutputArrayIsIgnoredLikeAnEmptyBlock) {
    queue({midi(1, 0x90)});
    float in0[4] = {1, 1, 1, 1};
    float* inputs[2] = {in0, in0};
    // The frame must return before it prepares, asks for time or consumes events; the checks below
    // take these one by one.
    effect.processingFrame(inputs, nullptr, 4);
    EXPECT_EQ(plugin.trace, "");
    EXPECT_EQ(host.timeRequests, 0);
    EXPECT_EQ(effect.inputEventCount, 1);  // still queued for the next real block
    EXPECT_FALSE(plugin.prepared());
}

// --- Flush-to-zero ---------------------------------------------------------------

TEST_F(Frame, FlushToZeroInsideProcessAndTheCallersModeAfter) {
    const uint64_t before = testhost::floatMode();
    // Without this the test would prove nothing, since a thread already in flush-to-zero would
    // pass the check inside process.
    ASSERT_FALSE(testhost::flushToZeroActive());
    run(8);
    EXPECT_TRUE(plugin.flushInside);
    EXPECT_EQ(plugin.denormalProduct, 0.0f);
    EXPECT_EQ(testhost::floatMode(), before);
    // A caller already in flush-to-zero keeps it.
    testhost::setFloatControl(before | testhost::kFlushToZeroBits);
    run(8);
    EXPECT_TRUE(plugin.flushInside);
    EXPECT_EQ(testhost::floatMode(), before | testhost::kFlushToZeroBits);
    // The mode belongs to the thread and would otherwise carry over into the tests that run after
    // this one.
    testhost::setFloatControl(before);
}

TEST_F(Frame, ResumeRunsPrepareAndResetInFlushToZeroAndRestores) {
    // Overrides both calls to note the float mode in place of the trace.
    class ModeProbe : public ProbePlugin {
    public:
        void prepare(double, int32_t) override { prepareFlush = floatmode::flushToZeroActive(); }
        void reset() override { resetFlush = floatmode::flushToZeroActive(); }
        bool prepareFlush = false, resetFlush = false;
    } probe;
    const uint64_t before = testhost::floatMode();
    // Called on the plug-in directly, with no binding around it, so the mode seen in both
    // overrides does not depend on the dispatcher.
    probe.activate();
    EXPECT_TRUE(probe.prepareFlush);
    EXPECT_TRUE(probe.resetFlush);
    EXPECT_EQ(testhost::floatMode(), before);
}

TEST_F(Frame, ExceptionFromProcessIsContainedAndTheModeRestored) {
    const uint64_t before = testhost::floatMode();
    // Gets the first prepare out of the way, so the trace at the end can show what the exception
    // alone causes.
    run(8);
    plugin.throwInProcess = true;
    queue({midi(1, 0x90)});
    // Filled with 2 and used in place, so the frame does not clear them before process. The zeros
    // checked below must come from the handling of the exception.
    float a[4] = {2, 2, 2, 2}, b[4] = {2, 2, 2, 2};
    float* inputs[2] = {a, b};
    float* outputs[2] = {a, b};  // in place: process may have left half a block
    EXPECT_NO_THROW(effect.processingFrame(inputs, outputs, 4));
    EXPECT_TRUE(plugin.flushInside);
    EXPECT_EQ(testhost::floatMode(), before);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a[i], 0.0f);
        EXPECT_EQ(b[i], 0.0f);
    }
    // The events of the failed block are used up and do not reappear in the next one.
    EXPECT_EQ(effect.inputEventCount, 0);
    plugin.throwInProcess = false;
    plugin.trace.clear();
    run(8);
    // The failure leaves a reset due, which runs before the next process. There is no prepare,
    // because the plug-in still counts as prepared.
    EXPECT_EQ(plugin.trace, "reset process(8) ");
}

TEST(FlushToZeroScope, RestoresOnUnwinding) {
    const uint64_t before = testhost::floatMode();
    try {
        // Lives inside the try block, so its destructor runs during unwinding, before the handler
        // is entered.
        floatmode::FlushToZeroScope scope;
        EXPECT_TRUE(testhost::flushToZeroActive());
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(testhost::floatMode(), before);
}

}  // namespace
