// The entry point, the effect record and the parameter trampolines, through
// the real plug-in binary.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "PluginFixture.h"
#include "tests/support/CaseNames.h"

// Checks the raw fields of the record a host reads after creation. They are compared with
// literals, so a changed ID, version, latency or parameter count fails here even if the plug-in
// stays consistent with itself.
TEST_F(PluginTest, EffectRecordCarriesTheIdentity) {
    const vst::AEffect* e = effect();
    EXPECT_EQ(e->magic, 0x56737450);
    EXPECT_NE(e->dispatcher, nullptr);
    EXPECT_EQ(e->process, nullptr);
    EXPECT_NE(e->setParameter, nullptr);
    EXPECT_NE(e->getParameter, nullptr);
    EXPECT_EQ(e->numPrograms, 1);
    EXPECT_EQ(e->numParams, 11);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->flags, 0x30);
    EXPECT_EQ(e->resvd1, 0);
    EXPECT_EQ(e->resvd2, 0);
    EXPECT_EQ(e->initialDelay, 127);
    EXPECT_EQ(e->realQualities, 0);
    EXPECT_EQ(e->offQualities, 0);
    EXPECT_EQ(e->ioRatio, 1.0f);
    EXPECT_NE(e->object, nullptr);
    EXPECT_EQ(e->uniqueID, 0x51766C6D);
    EXPECT_EQ(e->version, 1112);
    EXPECT_NE(e->processReplacing, nullptr);
    EXPECT_EQ(e->processDoubleReplacing, nullptr);
    for (char c : e->future) EXPECT_EQ(c, 0);
    // The version query is the only call made while the instance is built.
    const auto calls = instance->calls();
    // An ASSERT, because calls[0] below would read past the end of an empty list.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].opcode, vst::audioMasterVersion);
}

// The flag has to be set before open(), which does the creation. The output samples go unchecked:
// the block only has to run without a host callback, and parameter 1 must still read its default.
TEST(Entry, NullCallbackStillCreatesAWorkingInstance) {
    testhost::Instance instance(pluginLibrary());
    instance.passNullCallback = true;
    ASSERT_NE(instance.open(), nullptr);
    EXPECT_EQ(instance.calls().size(), 0u);
    float inL[64] = {}, inR[64] = {}, outL[64], outR[64];
    instance.processStereo(inL, inR, outL, outR, 64);
    EXPECT_EQ(instance.getParameter(1), 0.8f);
}

// The version query happens during creation, so the answer is set before open(). An answer of 0
// makes creation return null.
TEST(Entry, HostRefusingTheVersionGetsNoInstance) {
    testhost::Instance instance(pluginLibrary());
    instance.versionAnswer = 0;
    EXPECT_EQ(instance.open(), nullptr);
}

// Both instances are open at once from one library, so a parameter value kept in a static would
// show up in b, which must still read the default 0.8.
TEST(Entry, InstancesShareNothing) {
    testhost::Instance a(pluginLibrary()), b(pluginLibrary());
    ASSERT_NE(a.open(), nullptr);
    ASSERT_NE(b.open(), nullptr);
    a.setParameter(1, 0.25f);
    EXPECT_EQ(a.getParameter(1), 0.25f);
    EXPECT_EQ(b.getParameter(1), 0.8f);
}

struct ClampCase {
    int32_t index;
    float value;
    float stored;  // expected getParameter afterwards
};

// PluginTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SetParameterClamp : public PluginTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(SetParameterClamp, StoresTheLimitedValue) {
    const ClampCase c = GetParam();
    instance->setParameter(c.index, c.value);
    EXPECT_EQ(instance->getParameter(c.index), c.stored);
}

// Finite values and infinities are limited to 0..1, so 1.5 reads back as 1 and minus infinity as
// 0. Parameter 10 shows On or Off, yet 0.2 reads back as 0.2: the stored value is not snapped to a
// step.
INSTANTIATE_TEST_SUITE_P(
    Trampolines, SetParameterClamp,
    ::testing::Values(ClampCase{1, -0.5f, 0.0f}, ClampCase{1, 1.5f, 1.0f},
                      ClampCase{1, 0.3f, 0.3f}, ClampCase{10, 0.2f, 0.2f},
                      // NaN from the host is dropped: the default stays.
                      ClampCase{1, __builtin_nanf(""), 0.8f},
                      ClampCase{1, -__builtin_inff(), 0.0f}),
    [](const auto& info) {
        return "Param" + std::to_string(info.param.index) + "_" + casenames::number(info.param.value);
    });

// Valid indices are 0 to 10, so 11 is the first past the end. The closing loop would also catch a
// NaN, which fails any >= comparison.
TEST_F(PluginTest, OutOfRangeIndicesDoNothing) {
    instance->setParameter(11, 0.5f);
    instance->setParameter(-1, 0.5f);
    EXPECT_EQ(instance->getParameter(11), 0.0f);
    EXPECT_EQ(instance->getParameter(-1), 0.0f);
    EXPECT_EQ(instance->getParameter(1000000), 0.0f);
    for (int i = 0; i < 11; ++i) EXPECT_GE(instance->getParameter(i), 0.0f);
}

TEST_F(PluginTest, NullObjectMakesEveryEntryPointANoOp) {
    vst::AEffect* e = effect();
    void* saved = e->object;
    e->object = nullptr;
    e->setParameter(e, 1, 0.1f);
    EXPECT_EQ(e->getParameter(e, 1), 0.0f);
    float buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // Input and output share one buffer of ones, so any write by the call would show in it.
    float* channels[2] = {buffer, buffer};
    e->processReplacing(e, channels, channels, 8);
    EXPECT_EQ(buffer[0], 1.0f);
    // Close must leave the detached object alive, since it is put back and read again below.
    EXPECT_EQ(e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f), 0);
    // Restored so that later calls reach the instance again; reading 0.8 then proves that the 0.1
    // written above was dropped.
    e->object = saved;
    EXPECT_EQ(instance->getParameter(1), 0.8f);
}

TEST_F(PluginTest, NonPositiveFrameCountsLeaveOutputsUntouched) {
    float in[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // The 7s differ from both the input and silence, so copying and clearing would each be
    // noticed.
    float out[4] = {7, 7, 7, 7};
    float* inputs[2] = {in, in};
    float* outputs[2] = {out, out};
    instance->processReplacing(inputs, outputs, 0);
    instance->processReplacing(inputs, outputs, -5);
    for (float v : out) EXPECT_EQ(v, 7.0f);
}

TEST_F(PluginTest, NewInstanceShowsTheDefaultTexts) {
    // In parameter order. Parameter 1's default of 0.8 shows as +0.0 dB because its range is -40
    // to 10 dB: -40 + 0.8 * 50 = 0.
    const char* expected[11] = {"No Gain", "+0.0 dB", "4",    "10 ms", "Auto", "Native",
                                "-INF",    "-INF",    "0.0",  "Off",   "On"};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(instance->parameterDisplay(i), expected[i]) << "parameter " << i;
}

namespace {
// Looks for the path in the kernel's list of this process's mappings. An unreadable list also
// gives false, so a false result means something only after a true one for the same path.
bool mapped(const char* path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos) return true;
    return false;
}
}  // namespace

TEST(Library, UnloadsCompletelyAfterDlclose) {
    // A private copy, so that the shared fixture's handle does not keep it.
    char path[] = "/tmp/vellumcrest-unload-XXXXXX.so";
    // Fills in the X's in place, hence the writable array; 3 is the length of the ".so" suffix.
    int fd = mkstemps(path, 3);
    ASSERT_GE(fd, 0);
    {
        // The inner scope closes both streams, flushing the copy to disk before it is loaded.
        std::ifstream src(pluginPath(), std::ios::binary);
        std::ofstream dst(path, std::ios::binary | std::ios::trunc);
        dst << src.rdbuf();
    }
    ::close(fd);
    {
        testhost::Library library(path);
        ASSERT_TRUE(library.ok()) << library.error();
        // Declared after the library, so it is destroyed first, while the plug-in's code is still
        // mapped.
        testhost::Instance instance(library);
        ASSERT_NE(instance.open(), nullptr);
        float in[32] = {}, out[32];
        instance.processStereo(in, in, out, out, 32);
        EXPECT_TRUE(mapped(path));
    }
    EXPECT_FALSE(mapped(path));
    std::remove(path);
}
