// VST 2.4 host ABI as this plug-in and its test host use it: the effect
// record, the event, time-info and property structures, and the opcode and
// flag numbers. Layouts are pinned with static_asserts for 32- and 64-bit
// targets; nothing here depends on the compiler beyond the platform C layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst {

// Declared ahead because the function types below take an AEffect pointer and the record itself
// stores pointers of those types.
struct AEffect;

// Host callback and the effect record's entry points (C calling convention).
extern "C" {
// Calls from the plug-in to the host. The result is pointer-sized because some opcodes answer with
// an address: audioMasterGetTime's is cast to a VstTimeInfo pointer. `effect` is null for the
// version query in VSTPluginMain, which runs before a record exists.
typedef intptr_t (*HostCallback)(AEffect* effect, int32_t opcode, int32_t index,
                                 intptr_t value, void* ptr, float opt);
// The opposite direction, host to plug-in, with the same arguments. The opcode decides what
// `index`, `value`, `ptr` and `opt` mean and how the result is read.
typedef intptr_t (*DispatcherProc)(AEffect* effect, int32_t opcode, int32_t index,
                                   intptr_t value, void* ptr, float opt);
typedef void (*AccumulateProc)(AEffect* effect, float** inputs, float** outputs,
                               int32_t sampleFrames);
typedef void (*SetParameterProc)(AEffect* effect, int32_t index, float value);
typedef float (*GetParameterProc)(AEffect* effect, int32_t index);
// Same signature as AccumulateProc, so the compiler cannot catch a mix-up: replacing overwrites
// the output buffers, accumulating adds to what they hold.
typedef void (*ProcessReplacingProc)(AEffect* effect, float** inputs, float** outputs,
                                     int32_t sampleFrames);
typedef void (*ProcessDoubleProc)(AEffect* effect, double** inputs, double** outputs,
                                  int32_t sampleFrames);
// The type of VSTPluginMain, for a host that looks the symbol up at run time. A null result means
// that no plug-in was created.
typedef AEffect* (*EntryProc)(HostCallback callback);
}

// 'VstP' read as a big-endian int32.
constexpr int32_t kEffectMagic = 0x56737450;

// The effFlags values are single bits, combined with OR in AEffect::flags.
constexpr int32_t effFlagsHasEditor = 0x1;
constexpr int32_t effFlagsCanReplacing = 0x10;
constexpr int32_t effFlagsProgramChunks = 0x20;
constexpr int32_t effFlagsIsSynth = 0x100;
constexpr int32_t effFlagsNoSoundInStop = 0x200;
constexpr int32_t effFlagsCanDoubleReplacing = 0x1000;

// Field order and widths are the contract with the host, so nothing may be inserted, removed or
// resized. Padding differs by target: `dispatcher` follows the 4-byte `magic` at offset 4 with
// 32-bit pointers, but at 8 with 64-bit ones.
struct AEffect {
    int32_t magic;
    DispatcherProc dispatcher;
    AccumulateProc process;  // deprecated accumulating process, always null
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    // Pointer-sized, unlike the int32 fields around it. On 64-bit targets `flags` ends at 60 and
    // four bytes of padding put this at 64.
    intptr_t resvd1;
    intptr_t resvd2;
    // The plug-in's latency in sample frames, which the host can compensate for.
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID;
    int32_t version;
    ProcessReplacingProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    // Brings the record to its full size: 136 + 56 = 192 bytes with 64-bit pointers, 88 + 56 = 144
    // with 32-bit ones.
    char future[56];
};

// Host-callback opcodes (audioMaster...) the plug-in uses.
constexpr int32_t audioMasterAutomate = 0;
// An answer of 0 makes VSTPluginMain return null before any plug-in is created.
constexpr int32_t audioMasterVersion = 1;
// The wanted fields go out as a mask of the kVst...Valid bits in `value`. The answer may be null,
// in which case fillTime keeps its defaults.
constexpr int32_t audioMasterGetTime = 7;
constexpr int32_t audioMasterProcessEvents = 8;

// Dispatcher opcodes (eff...).
constexpr int32_t effOpen = 0;
// Opcode numbers are fixed by the interface, gaps included; renumbering one would route a host
// request to the wrong handler.
constexpr int32_t effClose = 1;
constexpr int32_t effSetProgram = 2;
constexpr int32_t effGetProgram = 3;
constexpr int32_t effSetProgramName = 4;
constexpr int32_t effGetProgramName = 5;
constexpr int32_t effGetParamLabel = 6;
constexpr int32_t effGetParamDisplay = 7;
constexpr int32_t effGetParamName = 8;
constexpr int32_t effSetSampleRate = 10;
constexpr int32_t effSetBlockSize = 11;
// `value` is the new state: 0 suspends processing, nonzero resumes it.
constexpr int32_t effMainsChanged = 12;
constexpr int32_t effEditGetRect = 13;
constexpr int32_t effEditOpen = 14;
// The plug-in stores the address of its data through `ptr` and returns the byte count. effSetChunk
// takes the data in `ptr` and its byte count in `value`.
constexpr int32_t effGetChunk = 23;
constexpr int32_t effSetChunk = 24;
// Comes before the processing call whose block the events belong to, so queueEvents holds them
// until processingFrame has run that block.
constexpr int32_t effProcessEvents = 25;
constexpr int32_t effCanBeAutomated = 26;
constexpr int32_t effString2Parameter = 27;
// Takes the program number in `index` and returns 1 or 0 for whether it exists, whereas
// effGetProgramName reports on the current program.
constexpr int32_t effGetProgramNameIndexed = 29;
constexpr int32_t effGetInputProperties = 33;
constexpr int32_t effGetOutputProperties = 34;
constexpr int32_t effGetPlugCategory = 35;
constexpr int32_t effGetEffectName = 45;
constexpr int32_t effGetVendorString = 47;
constexpr int32_t effGetProductString = 48;
constexpr int32_t effGetVendorVersion = 49;
constexpr int32_t effCanDo = 51;
constexpr int32_t effGetTailSize = 52;
constexpr int32_t effGetParameterProperties = 56;
constexpr int32_t effGetVstVersion = 58;
constexpr int32_t effSetProcessPrecision = 77;
constexpr int32_t effGetNumMidiInputChannels = 78;
constexpr int32_t effGetNumMidiOutputChannels = 79;

constexpr int32_t kPlugCategEffect = 1;
constexpr int32_t kPlugCategSynth = 2;
constexpr int32_t kVstProcessPrecision32 = 0;
// Version 2.4 written as a four-digit decimal number.
constexpr int32_t kVstVersion = 2400;

// Events.
constexpr int32_t kVstMidiType = 1;

// The general form of an event. `type` has to be checked before the rest is read as a more
// specific structure, as queueEvents does before its cast to VstMidiEvent.
struct VstEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};

// Starts with the same four fields as VstEvent, which is what makes `type` readable through either
// structure. Six int32 fields take 24 bytes and the eight single bytes after them complete 32.
struct VstMidiEvent {
    int32_t type;
    int32_t byteSize;
    // Offset in sample frames from the start of the block. The intake raises negative values to 0
    // and fillContext caps late ones at the last frame: in a block of 64 frames, 70 becomes 63.
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    // Plain char may be signed, so a note-on status 0x90 can read as -112; it must be cast to
    // uint8_t before it is compared with status ranges. The first three bytes are used, the fourth
    // is not read.
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// Event list header as the host passes it: `events` runs on past its two
// declared slots for `numEvents` entries.
struct VstEvents {
    int32_t numEvents;
    // Pointer-sized, so it also fixes where `events` starts: offset 16 with 64-bit pointers, 8
    // with 32-bit ones.
    intptr_t reserved;
    VstEvent* events[2];
};

// The same layout with room for a fixed number of pointers, for lists the
// plug-in or the test host builds themselves.
template <int N>
struct VstEventsN {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[N];
};

// Time information.
constexpr int32_t kVstTransportChanged = 0x1;
// Transport bits are states in themselves, while the ...Valid bits further down say whether the
// matching VstTimeInfo fields hold usable values.
constexpr int32_t kVstTransportPlaying = 0x2;
constexpr int32_t kVstTransportCycleActive = 0x4;
constexpr int32_t kVstTransportRecording = 0x8;
constexpr int32_t kVstPpqPosValid = 0x200;
constexpr int32_t kVstTempoValid = 0x400;
constexpr int32_t kVstBarsValid = 0x800;
constexpr int32_t kVstCyclePosValid = 0x1000;
constexpr int32_t kVstTimeSigValid = 0x2000;

// Eight doubles and then six int32 fields give 64 + 24 = 88 bytes without padding, on both target
// widths.
struct VstTimeInfo {
    // Has no valid bit of its own; fillTime copies it whenever the host answers at all.
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    // Musical position in quarter notes, meaningful only with kVstPpqPosValid set in `flags`.
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};

// Pin and parameter properties.
constexpr int32_t kVstPinIsActive = 0x1;
constexpr int32_t kVstPinIsStereo = 0x2;

// No pointers here, so the size is the same on both targets: 64 + 4 + 4 + 8 + 48 = 128.
struct VstPinProperties {
    char label[64];
    int32_t flags;
    int32_t arrangementType;
    char shortLabel[8];
    char future[48];
};

constexpr int32_t kVstParameterIsSwitch = 0x1;
// Marks minInteger and maxInteger as meaningful; kVstParameterUsesIntStep does the same for
// stepInteger and largeStepInteger.
constexpr int32_t kVstParameterUsesIntegerMinMax = 0x2;
constexpr int32_t kVstParameterUsesIntStep = 0x8;

struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    // Holds 63 characters and a terminator, which is where kPropertyLabelLimit comes from;
    // shortLabel's 8 bytes likewise give kPropertyShortLimit.
    char label[64];
    int32_t flags;
    int32_t minInteger;
    int32_t maxInteger;
    int32_t stepInteger;
    int32_t largeStepInteger;
    char shortLabel[8];
    // The four int16 fields fill offsets 104 to 111, so categoryLabel follows at 112 without
    // padding.
    int16_t displayIndex;
    int16_t category;
    int16_t numParametersInCategory;
    int16_t reserved;
    char categoryLabel[24];
    char future[16];
};

// Layout checks: the host reads these structures by offset.
constexpr bool kPtr64 = sizeof(void*) == 8;
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "32- or 64-bit target expected");
// In each of these conditional checks the first number is for 64-bit pointers, the second for
// 32-bit ones.
static_assert(sizeof(AEffect) == (kPtr64 ? 192 : 144), "AEffect size");
static_assert(offsetof(AEffect, magic) == 0);
static_assert(offsetof(AEffect, dispatcher) == (kPtr64 ? 8 : 4));
static_assert(offsetof(AEffect, process) == (kPtr64 ? 16 : 8));
static_assert(offsetof(AEffect, setParameter) == (kPtr64 ? 24 : 12));
static_assert(offsetof(AEffect, getParameter) == (kPtr64 ? 32 : 16));
static_assert(offsetof(AEffect, numPrograms) == (kPtr64 ? 40 : 20));
static_assert(offsetof(AEffect, numParams) == (kPtr64 ? 44 : 24));
static_assert(offsetof(AEffect, numInputs) == (kPtr64 ? 48 : 28));
static_assert(offsetof(AEffect, numOutputs) == (kPtr64 ? 52 : 32));
static_assert(offsetof(AEffect, flags) == (kPtr64 ? 56 : 36));
static_assert(offsetof(AEffect, resvd1) == (kPtr64 ? 64 : 40));
static_assert(offsetof(AEffect, resvd2) == (kPtr64 ? 72 : 44));
static_assert(offsetof(AEffect, initialDelay) == (kPtr64 ? 80 : 48));
static_assert(offsetof(AEffect, realQualities) == (kPtr64 ? 84 : 52));
static_assert(offsetof(AEffect, offQualities) == (kPtr64 ? 88 : 56));
static_assert(offsetof(AEffect, ioRatio) == (kPtr64 ? 92 : 60));
static_assert(offsetof(AEffect, object) == (kPtr64 ? 96 : 64));
static_assert(offsetof(AEffect, user) == (kPtr64 ? 104 : 68));
static_assert(offsetof(AEffect, uniqueID) == (kPtr64 ? 112 : 72));
static_assert(offsetof(AEffect, version) == (kPtr64 ? 116 : 76));
static_assert(offsetof(AEffect, processReplacing) == (kPtr64 ? 120 : 80));
static_assert(offsetof(AEffect, processDoubleReplacing) == (kPtr64 ? 128 : 84));
static_assert(offsetof(AEffect, future) == (kPtr64 ? 136 : 88));

static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiEvent, detune) == 28);
static_assert(offsetof(VstMidiEvent, reserved2) == 31);
static_assert(offsetof(VstEvents, reserved) == (kPtr64 ? 8 : 4));
static_assert(offsetof(VstEvents, events) == (kPtr64 ? 16 : 8));
// Lets a VstEventsN be passed where a VstEvents pointer is expected: the array starts at the same
// offset whatever N is.
static_assert(offsetof(VstEventsN<1024>, events) == offsetof(VstEvents, events));

static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, ppqPos) == 24);
static_assert(offsetof(VstTimeInfo, cycleEndPos) == 56);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, flags) == 84);

static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, arrangementType) == 68);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
static_assert(offsetof(VstPinProperties, future) == 80);

// The last field starts at 136 and is 16 bytes long, which gives 152.
static_assert(sizeof(VstParameterProperties) == 152);
static_assert(offsetof(VstParameterProperties, label) == 12);
static_assert(offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, minInteger) == 80);
static_assert(offsetof(VstParameterProperties, largeStepInteger) == 92);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96);
static_assert(offsetof(VstParameterProperties, displayIndex) == 104);
static_assert(offsetof(VstParameterProperties, reserved) == 110);
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112);
static_assert(offsetof(VstParameterProperties, future) == 136);

}  // namespace vst
