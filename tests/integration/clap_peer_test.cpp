// The test host kit's CLAP side on a plug-in nobody here wrote: Debian's
// ZamCompX2.clap (zam-plugins), loaded from /usr/lib/clap by path, its
// descriptor read, an instance activated and processed with a parameter
// event, its values carried to a second instance. Skipped where that file is not built
// for this machine (the ARM test runs: Debian's package here is amd64 only).
#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "testhost/ClapHost.h"
#include "testhost/FloatControl.h"

namespace {

constexpr const char* kPeer = "/usr/lib/clap/ZamCompX2.clap";

// True when the peer's ELF machine is this program's.
bool peerInstalledForThisMachine() {
    FILE* f = std::fopen(kPeer, "rb");
    if (!f) return false;
    unsigned char header[20] = {};
    const size_t got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    if (got != sizeof header) return false;
#if defined(__x86_64__)
    const unsigned machine = EM_X86_64;
#elif defined(__aarch64__)
    const unsigned machine = EM_AARCH64;
#elif defined(__arm__)
    const unsigned machine = EM_ARM;
#else
    const unsigned machine = 0;
#endif
    return (header[18] | (header[19] << 8)) == machine;
}

double rms(const std::vector<float>& x) {
    double s = 0.0;
    for (float v : x) s += static_cast<double>(v) * v;
    return std::sqrt(s / static_cast<double>(x.size()));
}

// ZamCompX2's CLAP build leaves the calling thread in flush-to-zero once it
// has processed; the thread's floating-point mode is put back afterwards, so
// that the tests after this one in the same process start from the host's.
struct FloatModeKept {
    const uint64_t saved = testhost::floatControl();
    ~FloatModeKept() { testhost::setFloatControl(saved); }
};

TEST(ClapPeer, ZamCompX2LoadsProcessesCompressesAndKeepsItsState) {
    if (!peerInstalledForThisMachine()) GTEST_SKIP() << "no ZamCompX2.clap for this machine";
    const FloatModeKept floatMode;
    testhost::ClapModule module(kPeer);
    ASSERT_TRUE(module.ok()) << module.error();
    ASSERT_EQ(module.descriptors().size(), 1u);
    EXPECT_EQ(module.descriptors()[0].name, "ZamCompX2");
    EXPECT_FALSE(module.descriptors()[0].id.empty());

    testhost::ClapInstance peer(module);
    ASSERT_TRUE(peer.ok()) << peer.error();
    const auto inputs = peer.audioPorts(true), outputs = peer.audioPorts(false);
    ASSERT_FALSE(inputs.empty());
    ASSERT_FALSE(outputs.empty());
    EXPECT_EQ(inputs[0].channels, 2u);
    EXPECT_EQ(outputs[0].channels, 2u);
    ASSERT_GT(peer.paramCount(), 0u);
    // Its threshold, found by name, with a text for its default.
    uint32_t threshold = UINT32_MAX;
    double lowest = 0.0;
    for (uint32_t i = 0; i < peer.paramCount(); ++i) {
        const testhost::ClapParamInfo p = peer.paramInfo(i);
        EXPECT_FALSE(p.name.empty()) << i;
        std::string text;
        EXPECT_TRUE(peer.text(p.id, p.defaultValue, text)) << p.name;
        if (p.name == "Threshold") {
            threshold = p.id;
            lowest = p.minValue;
        }
    }
    ASSERT_NE(threshold, UINT32_MAX) << "ZamCompX2 has a Threshold parameter";

    // A loud tone, first at the default threshold, then with the threshold at
    // its lowest, set by an event: the output gets quieter.
    ASSERT_TRUE(peer.start(48000.0, 512));
    std::vector<float> l(512), r(512), outL(512), outR(512);
    auto run = [&](int32_t blocks, const std::vector<testhost::ClapPoint>& first) {
        double sum = 0.0;
        for (int32_t block = 0; block < blocks; ++block) {
            for (int32_t i = 0; i < 512; ++i) {
                const double t = (block * 512 + i) / 48000.0;
                l[static_cast<size_t>(i)] = static_cast<float>(0.8 * std::sin(6.283185307179586 * 440.0 * t));
                r[static_cast<size_t>(i)] = l[static_cast<size_t>(i)];
            }
            float* in[2] = {l.data(), r.data()};
            float* out[2] = {outL.data(), outR.data()};
            EXPECT_NE(peer.process(in, out, 512, block == 0 ? first : std::vector<testhost::ClapPoint>{}), 0);
            for (float v : outL) EXPECT_TRUE(std::isfinite(v));
            if (block >= blocks / 2) sum += rms(outL);
        }
        return sum / (blocks - blocks / 2);
    };
    const double atDefault = run(40, {});
    EXPECT_GT(atDefault, 0.05);
    const double compressed = run(40, {{threshold, 0, lowest}});
    EXPECT_LT(compressed, atDefault * 0.8);
    double value = 0.0;
    ASSERT_TRUE(peer.value(threshold, value));
    EXPECT_EQ(value, lowest);

    // A second instance takes its values through flush, as a host restores
    // a plug-in without a state extension.
    testhost::ClapInstance copy(module);
    ASSERT_TRUE(copy.ok());
    std::vector<testhost::ClapPoint> values;
    for (uint32_t i = 0; i < peer.paramCount(); ++i) {
        const testhost::ClapParamInfo p = peer.paramInfo(i);
        if (p.flags & 8u) continue;  // read-only
        ASSERT_TRUE(peer.value(p.id, value));
        values.push_back({p.id, 0, value});
    }
    copy.flush(values);
    ASSERT_TRUE(copy.value(threshold, value));
    EXPECT_EQ(value, lowest);

    // With a state extension, its state survives a round trip into a third.
    if (!peer.hasExtension("clap.state")) return;
    std::vector<uint8_t> state;
    ASSERT_TRUE(peer.saveState(state));
    ASSERT_FALSE(state.empty());
    testhost::ClapInstance other(module);
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.loadState(state));
    ASSERT_TRUE(other.value(threshold, value));
    EXPECT_EQ(value, lowest);
    std::vector<uint8_t> again;
    ASSERT_TRUE(other.saveState(again));
    EXPECT_EQ(again, state);
}

}  // namespace
