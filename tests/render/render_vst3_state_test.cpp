// State files of vellumcrest-render (--save-state, --load-state) and the VST 3
// edition's component state are the same bytes: a state the renderer saved
// loads in the VST 3 edition, which then shows its settings, saves the same
// bytes back and renders what the renderer rendered from it; a state the
// VST 3 edition saved loads in the renderer, which shows its settings and
// saves the same bytes back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testhost/Vst3Host.h"
#include "tests/support/Parameters.h"
#include "tests/support/RunProgram.h"

namespace fs = std::filesystem;

namespace {

using namespace testparams;

constexpr int kRate = 48000;
constexpr int32_t kBlock = 512;  // the renderer's default block size
constexpr int64_t kFrames = 8 * kBlock;

std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stereo 32-bit float WAV (little-endian fields, as on every target here).
void writeWav(const fs::path& path, const std::vector<float>& interleaved) {
    auto u32 = [](std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); };
    const auto dataBytes = static_cast<uint32_t>(interleaved.size() * sizeof(float));
    std::string h = "RIFF";
    u32(h, 36 + dataBytes);
    h += "WAVEfmt ";
    u32(h, 16);
    u16(h, 3);  // IEEE float
    u16(h, 2);
    u32(h, kRate);
    u32(h, kRate * 8);
    u16(h, 8);
    u16(h, 32);
    h += "data";
    u32(h, dataBytes);
    std::ofstream out(path, std::ios::binary);
    out.write(h.data(), static_cast<std::streamsize>(h.size()));
    out.write(reinterpret_cast<const char*>(interleaved.data()), dataBytes);
}

// The samples of a 32-bit float WAV's data chunk.
std::vector<float> readWavFloats(const fs::path& path) {
    const std::vector<uint8_t> b = readBytes(path);
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size;
        std::memcpy(&size, b.data() + at + 4, 4);
        if (std::memcmp(b.data() + at, "data", 4) == 0 && at + 8 + size <= b.size()) {
            std::vector<float> samples(size / 4);
            std::memcpy(samples.data(), b.data() + at + 8, samples.size() * 4);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

using testsupport::Outcome;

class RenderVst3State : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              (std::string("render-vst3-") + info->name() + "-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(module().ok()) << module().error();
        // A compressing signal: a loud 220 Hz tone, its channels apart in phase.
        input.resize(2 * kFrames);
        for (int64_t i = 0; i < kFrames; ++i)
            for (int c = 0; c < 2; ++c)
                input[static_cast<size_t>(2 * i + c)] =
                    static_cast<float>(0.7 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / kRate + c));
        writeWav(dir / "in.wav", input);
    }
    void TearDown() override { fs::remove_all(dir); }

    static testhost::Vst3Module& module() {
        static testhost::Vst3Module m(VELLUMCREST_VST3_BUNDLE);
        return m;
    }

    Outcome render(std::vector<std::string> args) {
        args.insert(args.begin(), {"--plugin", PLUGIN_PATH});
        return testsupport::runProgram(RENDER_PROGRAM, std::move(args), dir);
    }

    // The VST 3 edition over the input as the renderer runs a plug-in: blocks
    // of 512 frames, then silence until every input frame has come out, the
    // first `latency` output frames dropped.
    std::vector<float> renderVst3(testhost::Vst3Instance& plugin) {
        const auto latency = static_cast<int64_t>(plugin.latency());
        std::vector<float> l(kBlock), r(kBlock), outL(kBlock), outR(kBlock), out;
        for (int64_t fed = 0; fed < kFrames + latency;) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(kBlock, kFrames + latency - fed));
            for (int32_t j = 0; j < n; ++j) {
                const int64_t i = fed + j;
                l[static_cast<size_t>(j)] = i < kFrames ? input[static_cast<size_t>(2 * i)] : 0.0f;
                r[static_cast<size_t>(j)] = i < kFrames ? input[static_cast<size_t>(2 * i + 1)] : 0.0f;
            }
            float* in[2] = {l.data(), r.data()};
            float* o[2] = {outL.data(), outR.data()};
            EXPECT_EQ(plugin.process(in, o, n), 0);
            for (int32_t j = 0; j < n; ++j)
                if (fed + j >= latency) {
                    out.push_back(outL[static_cast<size_t>(j)]);
                    out.push_back(outR[static_cast<size_t>(j)]);
                }
            fed += n;
        }
        return out;
    }

    fs::path dir;
    std::vector<float> input;
};

TEST_F(RenderVst3State, RenderersStateLoadsInTheVst3Edition) {
    Outcome r = render({(dir / "in.wav").string(), "-o", (dir / "r.wav").string(), "--bits", "32f",
                        "--save-state", (dir / "r.vlst").string(), "--set", "threshold=-18", "--set",
                        "ratio=10", "--set", "gainmode=Auto Gain", "--set", "attack=1 ms", "--set",
                        "release=0.3 s", "--set", "schpf=90 Hz", "--set", "quality=2x"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> saved = readBytes(dir / "r.vlst");
    ASSERT_GT(saved.size(), 4u);

    testhost::Vst3Instance plugin(module());
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    ASSERT_TRUE(plugin.setState(saved));
    // The controller shows the renderer's settings (power stays on: bypass 0).
    const struct {
        int32_t index;
        double value;
    } expected[] = {{kThreshold, thresholdValue(-18.0f)}, {kRatio, stepValue(kRatio, 2)},
                    {kGainMode, kAutoGain},               {kAttack, stepValue(kAttack, 2)},
                    {kRelease, stepValue(kRelease, 1)},   {kScFilter, stepValue(kScFilter, 2)},
                    {kQuality, kTwice},                   {kPower, 0.0}};
    for (const auto& e : expected)
        EXPECT_EQ(plugin.value(static_cast<uint32_t>(e.index)), e.value) << e.index;
    EXPECT_EQ(plugin.text(kRatio, plugin.value(kRatio)), "10");
    // It saves the same bytes back and renders what the renderer rendered.
    EXPECT_EQ(plugin.getState(), saved);
    ASSERT_TRUE(plugin.start(kRate, kBlock));
    const std::vector<float> ours = renderVst3(plugin);
    const std::vector<float> theirs = readWavFloats(dir / "r.wav");
    ASSERT_EQ(theirs.size(), input.size());
    EXPECT_TRUE(ours == theirs);
    // The settings did something: the tone came out changed.
    EXPECT_NE(ours, input);
}

TEST_F(RenderVst3State, Vst3EditionsStateLoadsInTheRenderer) {
    testhost::Vst3Instance plugin(module());
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    ASSERT_TRUE(plugin.start(kRate, kBlock));
    // Settings as a host sends them: parameter changes of a 0-frame call,
    // the bypass (power, inverted) on.
    ASSERT_EQ(plugin.process(nullptr, nullptr, 0,
                             {{kThreshold, 0, thresholdValue(-25.0f)},
                              {kRatio, 0, stepValue(kRatio, 0)},
                              {kGainMode, 0, kMaximize},
                              {kAttack, 0, stepValue(kAttack, 5)},
                              {kRelease, 0, stepValue(kRelease, 2)},
                              {kScFilter, 0, stepValue(kScFilter, 3)},
                              {kPower, 0, 1.0}}),
              0);
    const std::vector<uint8_t> saved = plugin.getState();
    ASSERT_GT(saved.size(), 4u);
    writeBytes(dir / "p.vlst", saved);

    // The renderer loads it and saves the same bytes back.
    Outcome r = render({"--load-state", (dir / "p.vlst").string(), "--save-state", (dir / "p2.vlst").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "p2.vlst"), saved);
    // And renders with those settings, as its summary shows.
    r = render({(dir / "in.wav").string(), "-o", (dir / "p.wav").string(), "--load-state",
                (dir / "p.vlst").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("gainmode=Maximize threshold=-25.0 dB ratio=2 attack=30 ms release=0.6 s "
                         "quality=Native schpf=150 Hz power=Off"),
              std::string::npos)
        << r.out;
}

}  // namespace
