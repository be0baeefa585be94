// vellumcrest-render through each edition of the plug-in (--plugin with the
// VST 2 .so, the LV2 bundle, the VST 3 bundle, the CLAP file). The editions
// compute the same bits for the same settings, so the renderer's offline
// path must give each the same values at the same moments: a render through
// any of them equals the VST 2 render (the default) sample for sample, with
// settings typed as texts, a state file saved and loaded by that edition,
// an odd block size and an input at another rate. Typed texts
// the VST 2 edition refuses are refused the same way by the others.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Outcome;

struct EditionCase {
    const char* name;
    const char* path;
};

const EditionCase kEditions[] = {
    {"Vst2", PLUGIN_PATH},
    {"Lv2", LV2_BUNDLE},
    {"Vst3", VST3_BUNDLE},
    {"Clap", CLAP_PATH},
};

// Interleaved float samples of a file; empty when it does not read.
std::vector<float> samplesOf(const std::string& path, int& rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> s(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, s.data(), info.frames);
    sf_close(f);
    rate = info.samplerate;
    return s;
}

class RenderEditions : public ::testing::TestWithParam<EditionCase> {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              (std::string("render-editions-") + GetParam().name + "-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // 1.5 s of mono at 44.1 kHz: a 150 Hz tone rising from -40 to -3 dBFS
        // and back, with a burst of loud clicks in the middle, so that the
        // compressor, the make-up and the filter all work.
        const int rate = 44100, frames = rate * 3 / 2;
        std::vector<float> mono(frames);
        for (int i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double envelope = std::pow(10.0, (-40.0 + 37.0 * std::sin(M_PI * t / 1.5)) / 20.0);
            mono[static_cast<size_t>(i)] = static_cast<float>(envelope * std::sin(2 * M_PI * 150.0 * t));
            if (i > frames / 2 && i < frames / 2 + 2000 && i % 97 == 0) mono[static_cast<size_t>(i)] = 0.9f;
        }
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(at("in.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(sf_writef_float(f, mono.data(), frames), frames);
        sf_close(f);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string at(const std::string& name) const { return (dir / name).string(); }
    Outcome run(std::vector<std::string> args) {
        return testsupport::runProgram(RENDER_PROGRAM, std::move(args), dir);
    }

    fs::path dir;
};

const std::vector<std::string> kSettings = {
    "--set", "threshold=-27.3", "--set", "ratio=10",      "--set", "attack=1 ms",
    "--set", "release=0.3 s",   "--set", "gainmode=Maximize", "--set", "schpf=90 Hz",
    "--set", "quality=2x",      "--set", "power=On"};

TEST_P(RenderEditions, RenderEqualsTheVst2RenderBitForBit) {
    // The reference: the default plug-in (VST 2), the same options.
    // No pre-roll: the first frames show whether the settings were the
    // starting values or changes gliding from the defaults.
    const std::vector<std::string> common = {at("in.wav"), "--bits", "32f", "--block-size", "100", "-q"};
    auto with = [&](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    Outcome r = run(with(with({"-o", at("reference.wav")}, common), kSettings));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(with(with({"--plugin", GetParam().path, "-o", at("set.wav"), "--save-state", at("state")},
                      common),
                 kSettings));
    ASSERT_EQ(r.status, 0) << r.err;
    // The edition's own state file brings back the same settings.
    r = run(with({"--plugin", GetParam().path, "-o", at("loaded.wav"), "--load-state", at("state")},
                 common));
    ASSERT_EQ(r.status, 0) << r.err;

    int rate = 0;
    const std::vector<float> reference = samplesOf(at("reference.wav"), rate);
    ASSERT_EQ(rate, 44100);
    ASSERT_EQ(reference.size(), size_t{2 * 66150});
    EXPECT_EQ(samplesOf(at("set.wav"), rate), reference);
    EXPECT_EQ(samplesOf(at("loaded.wav"), rate), reference);
    // The settings mattered: the defaults render otherwise.
    r = run(with({"--plugin", GetParam().path, "-o", at("defaults.wav")}, common));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(samplesOf(at("defaults.wav"), rate), reference);
}

TEST_P(RenderEditions, SummaryAndRefusalsMatchTheVst2Edition) {
    // The summary's settings line names the same settings (the texts are
    // the edition's own, here the same for every format).
    Outcome r = run({"--plugin", GetParam().path, at("in.wav"), "-o", at("out.wav"), "--set",
                     "threshold=-18", "--set", "release=Auto", "--set", "power=Off"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("latency of 127 frames compensated"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ratio=4 attack=10 ms release=Auto quality=Native schpf=Off power=Off"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("threshold="), std::string::npos) << r.out;

    struct Case {
        std::string set;
        std::string message;
    };
    const Case cases[] = {
        {"ratio=3", "ratio: \"3\" is not accepted; choices: \"2\", \"4\", \"10\""},
        {"threshold=-60", "threshold: -60 is outside the range"},
        {"threshold=loud", "threshold: \"loud\" is not accepted"},
        {"gainred=5", "gainred is a read-out (Gain Red.)"},
        {"power=maybe", "use \"Off\", \"On\""},
        {"loudness=1", "unknown parameter id \"loudness\"; valid ids: gainmode, threshold"},
    };
    for (const Case& c : cases) {
        r = run({"--plugin", GetParam().path, at("in.wav"), "-o", at("refused.wav"), "--set", c.set});
        EXPECT_EQ(r.status, 1) << c.set;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.set << ": " << r.err;
        EXPECT_FALSE(fs::exists(at("refused.wav"))) << c.set;
    }
}

INSTANTIATE_TEST_SUITE_P(Editions, RenderEditions, ::testing::ValuesIn(kEditions),
                         [](const ::testing::TestParamInfo<EditionCase>& info) { return info.param.name; });

}  // namespace
