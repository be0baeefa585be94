// vellumcrest-render as a user runs it: arguments and error paths (a clear
// message and no output file), latency alignment, formats, state files,
// plots and the demonstration.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Outcome;
using testsupport::slurp;

class RenderCli : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              (std::string("render-cli-") + info->name() + "-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string at(const std::string& name) const { return (dir / name).string(); }

    // Runs the program with the test's plug-in unless `withPlugin` is false.
    Outcome run(std::vector<std::string> args, bool withPlugin = true) {
        if (withPlugin) args.insert(args.begin(), {"--plugin", PLUGIN_PATH});
        return testsupport::runProgram(RENDER_PROGRAM, std::move(args), dir);
    }

    // Files in the test directory (no leftovers from failed writes).
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

struct Audio {
    int rate = 0, channels = 0, format = 0;
    std::vector<float> samples;  // interleaved
    int64_t frames() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
    float at(int64_t frame, int channel) const {
        return samples[static_cast<size_t>(frame * channels + channel)];
    }
};

void writeAudio(const std::string& path, const Audio& a) {
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = a.channels;
    info.format = a.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_float(f, a.samples.data(), a.frames()), a.frames());
    sf_close(f);
}

Audio readAudio(const std::string& path) {
    SF_INFO info{};
    Audio a;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    a.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

Audio impulse(int channels, int64_t frames, int64_t where, float height, int rate = 48000,
              int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    Audio a{rate, channels, format, std::vector<float>(static_cast<size_t>(frames * channels), 0.0f)};
    for (int c = 0; c < channels; ++c) a.samples[static_cast<size_t>(where * channels + c)] = height;
    return a;
}

int64_t loudestFrame(const Audio& a, int channel) {
    int64_t best = 0;
    for (int64_t i = 0; i < a.frames(); ++i)
        if (std::fabs(a.at(i, channel)) > std::fabs(a.at(best, channel))) best = i;
    return best;
}

}  // namespace

TEST_F(RenderCli, RefusesBadRequestsClearlyAndWritesNothing) {
    writeAudio(at("in.wav"), impulse(2, 1000, 10, 0.5f));
    writeAudio(at("three.wav"), impulse(3, 1000, 10, 0.5f));
    writeAudio(at("sun.au"), impulse(2, 1000, 10, 0.5f, 48000, SF_FORMAT_AU | SF_FORMAT_FLOAT));
    std::ofstream(at("text.wav")) << "this is not audio\n";
    std::ofstream(at("fake.so")) << "not a shared library\n";
    std::ofstream(at("bad.vlst")) << "XXXX";
    // The input under other names: a hard link and a symbolic link.
    fs::create_hard_link(dir / "in.wav", dir / "hard.wav");
    fs::create_symlink("in.wav", dir / "sym.wav");
    const std::string inputBytes = slurp(dir / "in.wav");
    // Damaged and odd inputs: no frames at all; a header promising 1000
    // frames more than the file holds (WAV, FLAC); NaN and infinite samples.
    writeAudio(at("empty.wav"), Audio{48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}});
    writeAudio(at("cut.wav"), impulse(2, 4800, 10, 0.5f, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    fs::resize_file(dir / "cut.wav", fs::file_size(dir / "cut.wav") - 1000 * 2 * 2);
    writeAudio(at("cut.flac"), [] {
        Audio a = impulse(2, 48000, 10, 0.5f, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        for (size_t i = 0; i < a.samples.size(); ++i) a.samples[i] = 0.3f * std::sin(0.01f * i);
        return a;
    }());
    fs::resize_file(dir / "cut.flac", fs::file_size(dir / "cut.flac") / 2);
    writeAudio(at("nan.wav"), [] {
        Audio a = impulse(2, 4800, 10, 0.5f);
        a.samples[200] = NAN;                   // frame 100, left
        a.samples[201] = INFINITY;              // frame 100, right: still one frame
        a.samples[403] = -INFINITY;             // frame 201
        a.samples[9001] = NAN;                  // frame 4500
        return a;
    }());
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int status;
        bool withPlugin = true;
        int64_t framesWritten = -1;  // a warning: the output is written, with this many frames
    };
    const std::string out = at("out.wav");
    const std::vector<Case> cases = {
        {{at("missing.wav"), "-o", out}, "cannot read " + at("missing.wav") + ": No such file", 1},
        {{at("text.wav"), "-o", out}, "cannot read " + at("text.wav"), 1},
        {{at("three.wav"), "-o", out}, "it has 3 channels; mono and stereo are supported", 1},
        {{at("sun.au"), "-o", out}, "unsupported format (WAV, FLAC and AIFF are supported)", 1},
        {{at("in.wav"), "-o", out, "--set", "loudness=3"},
         "unknown parameter id \"loudness\"; valid ids: gainmode, threshold, ratio, attack, "
         "release, quality, inlevel, outlevel, gainred, schpf, power",
         1},
        {{at("in.wav"), "-o", out, "--set", "ratio=3"},
         "ratio: \"3\" is not accepted; choices: \"2\", \"4\", \"10\"", 1},
        {{at("in.wav"), "-o", out, "--set", "gainmode=auto gain"},
         "choices: \"No Gain\", \"Auto Gain\", \"Maximize\"", 1},
        {{at("in.wav"), "-o", out, "--set", "threshold=loud"},
         "threshold: \"loud\" is not accepted; enter a number from -40.0 dB to +10.0 dB", 1},
        {{at("in.wav"), "-o", out, "--set", "power=maybe"}, "use \"Off\", \"On\"", 1},
        // Read-outs cannot be set; numbers are refused outside the range.
        {{at("in.wav"), "-o", out, "--set", "gainred=5"},
         "gainred is a read-out (Gain Red.): the plug-in writes it while processing, it cannot be "
         "set; settable ids: gainmode, threshold, ratio, attack, release, quality, schpf, power",
         1},
        {{at("in.wav"), "-o", out, "--set", "inlevel=-20"}, "inlevel is a read-out", 1},
        {{at("in.wav"), "-o", out, "--set", "threshold=-60"},
         "threshold: -60 is outside the range; enter a number from -40.0 dB to +10.0 dB", 1},
        {{at("in.wav"), "-o", out, "--set", "threshold=10.5 dB"}, "10.5 dB is outside the range", 1},
        {{at("in.wav"), "-o", out, "--set", "threshold=inf"},
         "threshold: \"inf\" is not a finite number; enter a number from -40.0 dB to +10.0 dB", 1},
        {{at("in.wav"), "-o", out, "--set", "threshold=-Infinity"}, "is not a finite number", 1},
        {{at("in.wav"), "-o", out, "--set", "threshold=nan"}, "is not a finite number", 1},
        {{at("in.wav"), "-o", at("out.flac"), "--format", "flac", "--bits", "32f"},
         "flac cannot hold --bits 32f samples; use --bits 16 or 24, or --format wav", 2},
        {{at("in.wav"), "-o", out, "--bits", "8"}, "--bits wants 16, 24 or 32f", 2},
        {{at("in.wav"), "-o", out, "--dither", "tpdf"},
         "--dither applies to integer samples; the output holds 32-bit float samples", 2},
        {{at("empty.wav"), "-o", out}, at("empty.wav") + " holds no audio (0 frames)", 1},
        // Damaged input renders what is there, with a warning saying how much.
        {{at("cut.wav"), "-o", out, "-q"},
         "warning: " + at("cut.wav") + " ends early: its header promises 4800 frames but 1000 are "
         "missing; the 3800 frames that are there were rendered",
         0, true, 3800},
        {{at("cut.flac"), "-o", out, "--format", "wav", "-q"}, "ends early: its header promises 48000 frames but", 0,
         true, -2},
        {{at("in.wav"), "-o", out, "--preroll", "-1"},
         "--preroll wants a number of seconds from 0 to 3600, not \"-1\"", 2},
        {{at("in.wav"), "-o", out, "--preroll", "inf"}, "--preroll wants a number of seconds", 2},
        // Pre-rolled frames are read twice but counted once.
        {{at("nan.wav"), "-o", out, "-q", "--preroll", "1"}, "warning: 3 frames of", 0, true, 4800},
        {{at("nan.wav"), "-o", out, "-q"},
         "warning: 3 frames of " + at("nan.wav") +
             " held NaN or infinite samples; those samples were replaced by 0 (silence)",
         0, true, 4800},
        {{at("in.wav"), "-o", out, "--plugin", at("fake.so")},
         "cannot load plug-in " + at("fake.so"), 1, false},
        {{at("in.wav"), "-o", out, "--plugin", at("none.so")},
         "cannot load plug-in " + at("none.so"), 1, false},
        {{at("in.wav"), "-o", out, "--load-state", at("bad.vlst")},
         "refused the state in " + at("bad.vlst"), 1},
        {{at("in.wav"), "-o", out, "--load-state", at("none.vlst")},
         "cannot read " + at("none.vlst"), 1},
        {{at("in.wav"), "-o", at("out.flac")}, "add --format flac", 2},
        {{at("in.wav"), "-o", out, "--format", "mp3"}, "unknown --format \"mp3\"", 2},
        {{at("in.wav"), "-o", out, "--plot", at("plot.svg")}, "name it FILE.png", 2},
        {{at("in.wav"), "-o", at("nodir/out.wav")}, "cannot write " + at("nodir/out.wav"), 1},
        {{at("in.wav")}, "no output file", 2},
        // The input is never overwritten, under any of its names.
        {{at("in.wav"), "-o", at("in.wav")}, "the output " + at("in.wav") + " is the input file", 2},
        {{at("in.wav"), "-o", (dir / "." / "in.wav").string()}, "is the input file", 2},
        {{at("in.wav"), "-o", at("hard.wav")}, "the output " + at("hard.wav") + " is the input file", 2},
        {{at("in.wav"), "-o", at("sym.wav")}, "the output " + at("sym.wav") + " is the input file", 2},
        {{at("sym.wav"), "-o", at("hard.wav")}, "is the input file", 2},
        {{at("in.wav"), "-o", out, "--save-state", at("in.wav")}, "the state file " + at("in.wav") + " is the input file", 2},
        {{at("in.wav"), "-o", out, "--save-state", out}, "the output and the state file are the same file", 2},
        {{at("in.wav"), "-o", dir.string()}, "is a folder", 2},
        // Every output path is checked before anything is rendered or saved.
        {{at("in.wav"), "-o", out, "--plot", at("nodir/p.png"), "--save-state", at("s.vlst")},
         "cannot write " + at("nodir/p.png"), 1},
        {{at("in.wav"), "-o", out, "--bogus"}, "unknown option --bogus", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome r = run(c.args, c.withPlugin);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        std::vector<std::string> expected = {"bad.vlst", "cut.flac", "cut.wav",   "empty.wav",
                                             "fake.so",  "hard.wav", "in.wav",    "nan.wav",
                                             "sun.au",   "sym.wav",  "text.wav",  "three.wav"};
        if (c.framesWritten != -1) {
            const Audio written = readAudio(out);
            if (c.framesWritten >= 0) {
                EXPECT_EQ(written.frames(), c.framesWritten);
            }
            EXPECT_GT(written.frames(), 0);
            for (float v : written.samples) ASSERT_TRUE(std::isfinite(v));
            fs::remove(out);
        }
        EXPECT_EQ(files(), expected);
        EXPECT_EQ(slurp(dir / "in.wav"), inputBytes);
    }
}

// The plug-in delays by its latency; the renderer removes it: an impulse
// comes out where it went in, in a file of the input's exact length.
TEST_F(RenderCli, ImpulseComesOutWhereItWentIn) {
    struct Case {
        int channels;
        int blockSize;
        int64_t where;
        std::vector<std::string> settings;
    };
    const Case cases[] = {
        {2, 512, 1000, {}},
        {1, 512, 1000, {}},                             // mono feeds both channels
        {2, 64, 3, {}},                                 // latency spans several blocks
        {2, 4096, 3990, {}},                            // impulse near the end: the tail is flushed
        {2, 100, 700, {"--set", "quality=2x"}},         // oversampled path
        {2, 512, 1000, {"--set", "power=Off"}},         // latency-matched dry path
        {2, 512, 1000, {"--set", "threshold=-30", "--set", "ratio=10"}},  // compressed
        {2, 100, 1000, {"--preroll", "0.05"}},          // after a pre-roll of 2400 frames
        {1, 512, 3990, {"--preroll", "10"}},            // pre-roll of the whole file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch, block " << c.blockSize << ", at "
                                        << c.where << (c.settings.empty() ? "" : ", ")
                                        << (c.settings.empty() ? "" : c.settings[1]));
        writeAudio(at("in.wav"), impulse(c.channels, 4000, c.where, 0.25f));
        std::vector<std::string> args = {at("in.wav"), "-o", at("out.wav"), "--block-size",
                                         std::to_string(c.blockSize), "-q"};
        args.insert(args.end(), c.settings.begin(), c.settings.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = readAudio(at("out.wav"));
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.rate, 48000);
        ASSERT_EQ(out.frames(), 4000);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(loudestFrame(out, ch), c.where) << "channel " << ch;
            EXPECT_GT(std::fabs(out.at(c.where, ch)), 0.05f) << "channel " << ch;
        }
    }
}

TEST_F(RenderCli, KeepsRateAndFormatUnlessToldOtherwise) {
    Audio in = impulse(1, 22050, 5000, 0.5f, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    writeAudio(at("in.flac"), in);
    struct Case {
        std::string output;
        std::vector<std::string> extra;
        int format;
    };
    const Case cases[] = {
        {"same.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"as.wav", {"--format", "wav"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"as.aiff", {"--format", "AIFF"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"noext", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {at("in.flac"), "-o", at(c.output), "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = readAudio(at(c.output));
        EXPECT_EQ(out.format, c.format);
        EXPECT_EQ(out.rate, 44100);
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.frames(), 22050);
    }
    // --bits chooses the encoding whatever the input's.
    writeAudio(at("float.wav"), impulse(2, 4800, 100, 0.5f));
    const Case chosen[] = {
        {"b16.wav", {"--bits", "16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"b24.flac", {"--format", "flac", "--bits", "24"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"b32.aiff", {"--format", "aiff", "--bits", "32f"}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
    };
    for (const Case& c : chosen) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {at("float.wav"), "-o", at(c.output), "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readAudio(at(c.output)).format, c.format);
    }
    // A float WAV cannot become FLAC as it is: it is written as 24-bit, and
    // the summary says so.
    const Outcome r = run({at("float.wav"), "-o", at("float.flac"), "--format", "flac"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readAudio(at("float.flac")).format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_NE(r.out.find("(flac, 24-bit integer, 4800 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("flac cannot hold the input's 32-bit float samples; --bits chooses"),
              std::string::npos)
        << r.out;
}

// A mono file is measured as the mono file it is: 3 dB below the same
// signal on two channels (BS.1770 sums the channels' powers). Its output,
// the mono signal on both channels, measures as the stereo copy does.
TEST_F(RenderCli, MonoInputIsMeasuredAsMono) {
    Audio mono{48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}}, stereo{48000, 2, mono.format, {}};
    for (int64_t i = 0; i < 48000 * 3; ++i) {
        const float v = static_cast<float>(0.1 * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
        mono.samples.push_back(v);
        stereo.samples.insert(stereo.samples.end(), {v, v});
    }
    writeAudio(at("mono.wav"), mono);
    writeAudio(at("stereo.wav"), stereo);
    // The integrated loudness column of the input and output lines.
    auto loudness = [](const std::string& summary, const std::string& line) {
        const size_t at = summary.find("\n" + line + " ");
        EXPECT_NE(at, std::string::npos) << summary;
        const size_t lufs = summary.find(" LUFS", at);
        const size_t start = summary.rfind(' ', lufs - 1);
        return std::stod(summary.substr(start, lufs - start));
    };
    const Outcome m = run({at("mono.wav"), "-o", at("m.wav")});
    const Outcome s = run({at("stereo.wav"), "-o", at("s.wav")});
    ASSERT_EQ(m.status, 0) << m.err;
    ASSERT_EQ(s.status, 0) << s.err;
    // A 1 kHz sine of amplitude 0.1 on one channel: -20 dB, -3.01 dB for
    // its power, +0.69 dB of K-weighting at 1 kHz, -0.691 dB of BS.1770's
    // offset: -23.0 LUFS.
    EXPECT_NEAR(loudness(m.out, "input"), -23.0, 0.1);
    EXPECT_NEAR(loudness(s.out, "input"), -20.0, 0.1);
    EXPECT_NEAR(loudness(m.out, "output"), loudness(s.out, "output"), 0.05);
    EXPECT_EQ(readAudio(at("m.wav")).samples, readAudio(at("s.wav")).samples);
}

// Settings saved with --save-state come back with --load-state: the same
// state bytes and the same rendering as the --set options that made them.
TEST_F(RenderCli, StateRoundTrip) {
    writeAudio(at("in.wav"), [] {
        Audio a = impulse(2, 24000, 0, 0.0f);
        for (int64_t i = 0; i < a.frames(); ++i)
            for (int c = 0; c < 2; ++c)
                a.samples[static_cast<size_t>(2 * i + c)] =
                    static_cast<float>(0.7 * std::sin(2 * M_PI * 220.0 * i / 48000.0 + c));
        return a;
    }());
    const std::vector<std::string> sets = {"--set", "threshold=-18", "--set", "ratio=10",
                                           "--set", "release=0.3 s", "--set", "gainmode=Auto Gain",
                                           "--set", "schpf=90 Hz", "--set", "power=On"};
    std::vector<std::string> first = {at("in.wav"), "-o", at("a.wav"), "--save-state", at("s1.vlst")};
    first.insert(first.end(), sets.begin(), sets.end());
    Outcome r = run(first);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("gainmode=Auto Gain threshold=-18.0 dB ratio=10 attack=10 ms "
                         "release=0.3 s quality=Native schpf=90 Hz power=On"),
              std::string::npos)
        << r.out;

    // Saving alone, without rendering, from the loaded state.
    r = run({"--load-state", at("s1.vlst"), "--save-state", at("s2.vlst")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir / "s1.vlst"), slurp(dir / "s2.vlst"));
    EXPECT_EQ(slurp(dir / "s1.vlst").substr(0, 4), "VLST");

    r = run({at("in.wav"), "-o", at("b.wav"), "--load-state", at("s1.vlst")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("threshold=-18.0 dB ratio=10"), std::string::npos) << r.out;
    const Audio a = readAudio(at("a.wav")), b = readAudio(at("b.wav"));
    ASSERT_EQ(a.frames(), 24000);
    EXPECT_EQ(a.samples, b.samples);
    // The settings did something: the defaults render differently.
    r = run({at("in.wav"), "-o", at("d.wav"), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readAudio(at("d.wav")).samples, a.samples);

    // --set after --load-state wins.
    r = run({at("in.wav"), "-o", at("c.wav"), "--load-state", at("s1.vlst"), "--set", "ratio=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("threshold=-18.0 dB ratio=2 "), std::string::npos) << r.out;
}

TEST_F(RenderCli, PlotIsAPngOfTheStatedSize) {
    writeAudio(at("in.wav"), impulse(2, 9600, 100, 0.9f));
    struct Case {
        std::vector<std::string> size;
        uint32_t width, height;
    };
    const Case cases[] = {{{}, 1600, 900}, {{"--plot-size", "640x360"}, 640, 360}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<std::string> args = {at("in.wav"), "-o", at("out.wav"), "--plot", at("p.png"), "-q"};
        args.insert(args.end(), c.size.begin(), c.size.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string png = slurp(dir / "p.png");
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        auto be32 = [&](size_t at) {
            return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
                   (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
        };
        EXPECT_EQ(be32(16), c.width);
        EXPECT_EQ(be32(20), c.height);
        EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
    }
}

TEST_F(RenderCli, DemonstrationRendersTheSameEveryTimeWithASummary) {
    Outcome r = run({"-o", at("demo1.wav"), "--set", "threshold=-24"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress bar when stderr is not a terminal
    for (const char* part : {"built-in drum loop (8.00 s, 48000 Hz, stereo)",
                             "(wav, 24-bit integer, 384000 frames",
                             "latency of 127 frames compensated",
                             "sample peak  true peak    integrated   loudness range",
                             "dBFS", "dBTP", "LUFS", " LU\n",
                             "Gain Red. read-out: largest", "not the gain applied",
                             "x real time"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    r = run({"-o", at("demo2.wav"), "--set", "threshold=-24", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const Audio one = readAudio(at("demo1.wav")), two = readAudio(at("demo2.wav"));
    ASSERT_EQ(one.frames(), 384000);
    EXPECT_EQ(one.samples, two.samples);
}

TEST_F(RenderCli, ListsEveryParameterWithItsTexts) {
    const Outcome r = run({"--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line :
         {"Vellumcrest by Corvallin", "latency 127 frames",
          "gainmode   Make-Up     \"No Gain\"    choice: \"No Gain\", \"Auto Gain\", \"Maximize\"",
          "threshold  Threshold   \"+0.0 dB\"    number: -40.0 dB .. +10.0 dB",
          "release    Release     \"Auto\"       choice: \"0.1 s\", \"0.3 s\", \"0.6 s\", \"1.2 s\", \"Auto\"",
          "power      Power       \"On\"         switch: \"Off\", \"On\""})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// --preroll: Maximize starts from its -1 dBFS assumption and takes seconds
// to find the gain for a steady tone whose peaks are at -12 dBFS, so a plain
// render fades in. After a pre-roll of the first 5 s, the render starts
// where it will stay; the rest of the file is unchanged by it.
TEST_F(RenderCli, PrerollStartsTheRenderSettled) {
    const int rate = 48000;
    Audio tone{rate, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}};
    for (int64_t i = 0; i < rate * 8; ++i) {
        const float v = static_cast<float>(0.25 * std::sin(2 * M_PI * 440.0 * i / rate));
        tone.samples.insert(tone.samples.end(), {v, v});
    }
    writeAudio(at("tone.wav"), tone);
    // RMS level of the output's left channel over [from, to) seconds, in dB.
    auto levelDb = [&](const Audio& a, double from, double to) {
        double sum = 0;
        const auto first = static_cast<int64_t>(from * rate), last = static_cast<int64_t>(to * rate);
        for (int64_t i = first; i < last; ++i) sum += double(a.at(i, 0)) * a.at(i, 0);
        return 10 * std::log10(sum / static_cast<double>(last - first));
    };
    struct Case {
        std::string preroll;
        double largestStartDropDb;  // how far the first half second may lie below the last
        double smallestStartDropDb;
    };
    const Case cases[] = {{"0", 30.0, 3.0}, {"5", 0.5, -0.5}, {"20", 0.5, -0.5}};
    std::vector<float> settledEnd;
    for (const Case& c : cases) {
        SCOPED_TRACE("--preroll " + c.preroll);
        const Outcome r = run({at("tone.wav"), "-o", at("out.wav"), "--set", "gainmode=Maximize",
                               "--preroll", c.preroll});
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = readAudio(at("out.wav"));
        ASSERT_EQ(out.frames(), rate * 8);
        const double drop = levelDb(out, 7.5, 8.0) - levelDb(out, 0.0, 0.5);
        EXPECT_LE(drop, c.largestStartDropDb);
        EXPECT_GE(drop, c.smallestStartDropDb);
        EXPECT_EQ(r.out.find("preroll:") != std::string::npos, c.preroll != "0") << r.out;
        if (c.preroll == "20") {
            EXPECT_NE(r.out.find("the first 8.00 s (the whole input) ran through"), std::string::npos)
                << r.out;
        }
        // The end of the file has settled either way: the pre-roll changes
        // how the render starts, not where it arrives.
        const std::vector<float> end(out.samples.end() - rate, out.samples.end());
        if (settledEnd.empty())
            settledEnd = end;
        else
            for (size_t i = 0; i < end.size(); i += 97) EXPECT_NEAR(end[i], settledEnd[i], 1e-3);
    }
}

namespace {

// A sine of `amplitude` (full scale 1) at 1 kHz, 48 kHz, on both channels:
// 48 samples per period, so an error that follows the signal is periodic and
// shows as harmonics of 1 kHz.
Audio sine(double amplitude, int64_t frames) {
    Audio a{48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}};
    a.samples.resize(static_cast<size_t>(frames * 2));
    for (int64_t i = 0; i < frames; ++i) {
        const auto x = static_cast<float>(amplitude * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
        a.samples[static_cast<size_t>(2 * i)] = x;
        a.samples[static_cast<size_t>(2 * i + 1)] = x;
    }
    return a;
}

// The integer file's samples in steps of its last bit (full scale 2^(bits-1)).
std::vector<double> inSteps(const Audio& a, int bits) {
    std::vector<double> steps(a.samples.size());
    for (size_t i = 0; i < steps.size(); ++i)
        steps[i] = std::ldexp(static_cast<double>(a.samples[i]), bits - 1);
    return steps;
}

// The amplitude of the component at `hz` in the left channel of interleaved
// `x` (48 kHz), from one DFT bin.
double amplitudeAt(const std::vector<double>& x, double hz) {
    double re = 0, im = 0;
    const size_t frames = x.size() / 2;
    for (size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / 48000.0;
        re += x[2 * i] * std::cos(phase);
        im -= x[2 * i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(frames);
}

}  // namespace

// Integer output rounds to nearest: without dither, every 24- and 16-bit
// sample is the float render's sample rounded to the nearest step (libsndfile
// reads the integers back exactly, as step / 2^(bits-1)).
TEST_F(RenderCli, IntegerOutputRoundsToNearest) {
    writeAudio(at("in.wav"), sine(0.3, 48000));
    const std::vector<std::string> settings = {"--set", "threshold=-20", "--set", "ratio=4", "-q"};
    auto render = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args = {at("in.wav"), "-o", at(out)};
        args.insert(args.end(), settings.begin(), settings.end());
        args.insert(args.end(), extra.begin(), extra.end());
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return readAudio(at(out));
    };
    const Audio reference = render("float.wav", {});
    ASSERT_EQ(reference.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (int bits : {24, 16}) {
        SCOPED_TRACE(bits);
        const Audio out = render("int.wav", {"--bits", std::to_string(bits), "--dither", "none"});
        ASSERT_EQ(out.samples.size(), reference.samples.size());
        const std::vector<double> got = inSteps(out, bits);
        int64_t differing = 0, halfStepsOrMore = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const double exact = std::ldexp(static_cast<double>(reference.samples[i]), bits - 1);
            differing += got[i] != std::nearbyint(exact);
            halfStepsOrMore += std::fabs(got[i] - exact) > 0.5;
        }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(halfStepsOrMore, 0);
    }
    // 24 bits take no dither by default: the same file as --dither none.
    const Audio plain24 = render("plain24.wav", {"--bits", "24"});
    const Audio none24 = render("none24.wav", {"--bits", "24", "--dither", "none"});
    EXPECT_EQ(plain24.samples, none24.samples);
}

// 16-bit output is dithered by default (TPDF): on a sine a few steps high,
// the error against the float render is noise of the expected power (TPDF
// plus rounding: 1/4 step^2, -96.3 dBFS RMS), with no mean and no harmonics of
// the sine; without dither the same render shows the rounding error's
// harmonics.
TEST_F(RenderCli, SixteenBitOutputIsDitheredWithoutHarmonics) {
    writeAudio(at("in.wav"), sine(3.3 / 32768.0, 96000));
    auto render = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args = {at("in.wav"), "-o", at(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return std::make_pair(readAudio(at(out)), r.out);
    };
    const auto [reference, floatSummary] = render("float.wav", {});
    const auto [dithered, ditheredSummary] = render("tpdf.wav", {"--bits", "16"});
    const auto [plain, plainSummary] = render("none.wav", {"--bits", "16", "--dither", "none"});
    EXPECT_NE(ditheredSummary.find("samples:  16-bit integers, rounded to nearest, TPDF dither"),
              std::string::npos) << ditheredSummary;
    EXPECT_NE(plainSummary.find("samples:  16-bit integers, rounded to nearest, no dither"),
              std::string::npos) << plainSummary;
    ASSERT_EQ(dithered.samples.size(), reference.samples.size());
    ASSERT_EQ(plain.samples.size(), reference.samples.size());

    const std::vector<double> exact = inSteps(reference, 16);
    auto errorOf = [&](const Audio& a) {
        std::vector<double> e = inSteps(a, 16);
        for (size_t i = 0; i < e.size(); ++i) e[i] -= exact[i];
        return e;
    };
    const std::vector<double> ditherError = errorOf(dithered), plainError = errorOf(plain);
    double sum = 0, power = 0;
    for (double e : ditherError) {
        sum += e;
        power += e * e;
    }
    const double n = static_cast<double>(ditherError.size());
    const double rmsDbfs = 10.0 * std::log10(power / n) + 20.0 * std::log10(1.0 / 32768.0);
    EXPECT_NEAR(rmsDbfs, -96.33, 0.3);
    EXPECT_LT(std::fabs(sum / n), 0.01);  // rounding down would leave -0.5 step
    // A noise bin of 96000 frames at 1/4 step^2 has an RMS amplitude of
    // 2 * 0.5 / sqrt(96000) = 0.0032 step; the rounding error's harmonics are
    // tens of times that.
    double plainLargest = 0, ditherLargest = 0;
    for (int harmonic = 2; harmonic <= 9; ++harmonic) {
        SCOPED_TRACE(harmonic);
        const double a = amplitudeAt(ditherError, 1000.0 * harmonic);
        EXPECT_LT(a, 0.02);
        ditherLargest = std::max(ditherLargest, a);
        plainLargest = std::max(plainLargest, amplitudeAt(plainError, 1000.0 * harmonic));
    }
    EXPECT_GT(plainLargest, 0.05);
    std::printf("16-bit: TPDF error %.2f dBFS RMS, mean %.4f step; largest harmonic 2-9 kHz of "
                "the error %.4f step with dither, %.4f step without\n",
                rmsDbfs, sum / n, ditherLargest, plainLargest);
    // The sine itself comes through.
    EXPECT_NEAR(amplitudeAt(inSteps(dithered, 16), 1000.0), amplitudeAt(exact, 1000.0), 0.02);
}

// Samples beyond full scale are clipped and counted in the summary.
TEST_F(RenderCli, SummaryCountsSamplesClippedAtFullScale) {
    // Power off passes the input through unchanged; four of these samples
    // lie at or beyond +1 or below -1 (+1.0 itself is one step above the
    // largest 16-bit value), -1.0 fits.
    Audio in{48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<float>(2 * 4800, 0.0f)};
    const float loud[] = {1.5f, -2.0f, 1.0f, -1.0f, 0.5f, 1.25f};
    for (size_t i = 0; i < std::size(loud); ++i) in.samples[1000 + i] = loud[i];
    writeAudio(at("in.wav"), in);
    const Outcome r = run({at("in.wav"), "-o", at("out.wav"), "--bits", "16", "--dither", "none",
                           "--set", "power=Off"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("clipped:  4 samples clipped at full scale"), std::string::npos) << r.out;
    const Audio out = readAudio(at("out.wav"));
    ASSERT_EQ(out.samples.size(), in.samples.size());
    EXPECT_EQ(out.samples[1000], 32767.0f / 32768.0f);
    EXPECT_EQ(out.samples[1001], -1.0f);
    EXPECT_EQ(out.samples[1003], -1.0f);
    EXPECT_EQ(out.samples[1004], 0.5f);
    // The same samples scaled to fit (at most 0.8): none clipped.
    for (float& x : in.samples) x *= 0.4f;
    writeAudio(at("fits.wav"), in);
    const Outcome fits = run({at("fits.wav"), "-o", at("out.wav"), "--bits", "16", "--set", "power=Off"});
    ASSERT_EQ(fits.status, 0) << fits.err;
    EXPECT_NE(fits.out.find("clipped:  0 samples clipped at full scale"), std::string::npos) << fits.out;
}
