// Renders a table of scenarios through one plug-in binary, VST 2, LV2, VST 3
// or CLAP, as a host does, and writes every output sample and every read-out the host sees,
// in order, as raw 32-bit floats; prints one 64-bit FNV-1a hash per scenario.
// tests/host/old_glibc_test.sh runs it under each C library the plug-ins
// promise to work with (Debian 11's glibc 2.31, the build machine's, Debian
// 13's glibc 2.41) and compares the files bit for bit. Every output starts
// with the version of the C library that ran it (gnu_get_libc_version), so
// that a mismatch names the libraries, and the script checks that each run
// had the library it meant.
//
// The scenarios cover the sample rates hosts use (every coefficient the
// plug-in computes at prepare time depends on the rate), every make-up mode,
// both qualities, every attack, release and side-chain filter step, and
// mid-run changes: a threshold glide, a quality switch, power off and on,
// silence long enough to sleep. The input is made without the maths library
// (integer noise, sines from a rotation, envelopes by multiplication), so it
// is the same under any C library: only the plug-in's own work can differ.
//
// It also makes the plug-in fail an allocation while it prepares for very
// long blocks (the program's malloc, which the plug-in's calls reach too,
// refuses large requests for a moment), so that the plug-in throws and
// catches std::bad_alloc inside itself: its exception unwinding works under
// every C library. The outcome is part of the output, and a run in which
// nothing was refused fails.
//
// A second mode runs C library maths and conversion functions over a
// deterministic spread of arguments (the ranges the plug-in uses and random
// bit patterns) and writes the results, so that a function whose results
// differ between libraries shows by name, for any argument, not only for
// those the scenarios reach. It holds every function tests/host/libm_imports.txt
// marks exact (their results are fixed by IEEE 754 or, for strtod, by correct
// rounding: the libraries must agree everywhere), the approximations whose
// libraries agree over such a spread as well, and log10 (what the plug-in's
// own log10f is compared with). The approximations are proven over every
// argument the plug-in gives them by tests/host/libm_identity.cpp; log1p
// (double) is left out here, as glibc 2.31 and 2.36 round it differently for
// about one argument in 25,000, none of them the plug-in's.
//
// The program is linked with vellumcrest_glibc_floor(... PROGRAM), so that
// Debian 11's loader runs it too.
//
// usage: old_glibc_render vst2|lv2|vst3|clap BINARY OUTPUT
//        old_glibc_render libm COUNT OUTPUT
//        old_glibc_render libm-names
//        old_glibc_render libc-version
#include <clap/plugin.h>
#include <lv2/core/lv2.h>
#include <travesty/audio_processor.h>
#include <travesty/component.h>

#include <gnu/libc-version.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compressor/ParameterTable.h"
#include "lv2/Ports.h"
#include "testhost/ClapHost.h"
#include "testhost/Edition.h"
#include "testhost/Lv2Host.h"
#include "testhost/TestHost.h"
#include "testhost/Vst3Host.h"
#include "tests/support/RecordedHash.h"

// The program's allocator, exported to the plug-in: glibc's own, except that
// it refuses requests of kRefusedSize bytes or more while `refusing` is set.
extern "C" void* __libc_malloc(size_t) noexcept;
namespace {
constexpr size_t kRefusedSize = size_t{1} << 20;
bool refusing = false;
int refusedCount = 0;
}  // namespace
extern "C" __attribute__((visibility("default"))) void* malloc(size_t size) noexcept {
    if (refusing && size >= kRefusedSize) {
        ++refusedCount;
        return nullptr;
    }
    return __libc_malloc(size);
}

namespace {

using namespace vellumcrest;

// The block length that makes the plug-in ask for buffers of several MiB.
constexpr int32_t kLongBlock = 1 << 20;

// A parameter change in plain units: the step number of a stepped parameter,
// dB for the threshold.
struct Set {
    int32_t index;
    float plain;
};

struct Phase {
    std::vector<Set> set;
    double seconds;
    bool silent;
    bool refused = false;  // first prepare again with large allocations refused
};

struct Scenario {
    const char* name;
    double rate;
    std::vector<Phase> phases;
};

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> table = {
        {"22050 Native Maximize 10ms 0.6s SC90", 22050.0,
         {{{{kGainMode, 2}, {kThreshold, -12}, {kRatio, 0}, {kAttack, 4}, {kRelease, 2}, {kScFilter, 2}}, 1.5, false}}},
        {"32000 2x NoGain 0.1ms 0.1s SC60", 32000.0,
         {{{{kQuality, 1}, {kThreshold, -36}, {kRatio, 2}, {kAttack, 0}, {kRelease, 0}, {kScFilter, 1}}, 1.0, false}}},
        {"44100 Native NoGain 1ms Auto", 44100.0,
         {{{{kThreshold, -30}, {kRatio, 1}, {kAttack, 2}, {kRelease, 4}}, 1.5, false}}},
        {"48000 2x AutoGain 0.3ms 0.3s SC60", 48000.0,
         {{{{kGainMode, 1}, {kQuality, 1}, {kThreshold, -24}, {kRatio, 0}, {kAttack, 1}, {kRelease, 1}, {kScFilter, 1}}, 1.5, false}}},
        {"48000 glide, switch, power, sleep", 48000.0,
         {{{{kThreshold, -18}, {kGainMode, 1}}, 0.4, false},
          {{{kThreshold, -32}, {kQuality, 1}}, 0.5, false},
          {{{kPower, 0}}, 0.3, false},
          {{{kPower, 1}, {kQuality, 0}, {kRelease, 3}}, 0.5, false},
          {{}, 1.2, true},
          {{{kGainMode, 2}}, 0.5, false},
          {{}, 0.5, false, true}}},
        {"88200 Native AutoGain 3ms Auto SC150", 88200.0,
         {{{{kGainMode, 1}, {kThreshold, -28}, {kRatio, 2}, {kAttack, 3}, {kRelease, 4}, {kScFilter, 3}}, 1.0, false}}},
        {"96000 2x Maximize 30ms 1.2s SC250", 96000.0,
         {{{{kGainMode, 2}, {kQuality, 1}, {kThreshold, -18}, {kRatio, 2}, {kAttack, 5}, {kRelease, 3}, {kScFilter, 4}}, 1.0, false}}},
        {"176400 Native NoGain 0.1ms 0.6s SC90", 176400.0,
         {{{{kThreshold, -20}, {kRatio, 0}, {kAttack, 0}, {kRelease, 2}, {kScFilter, 2}}, 0.5, false}}},
        {"192000 2x AutoGain 10ms Auto SC250", 192000.0,
         {{{{kGainMode, 1}, {kQuality, 1}, {kThreshold, -40}, {kRatio, 1}, {kAttack, 4}, {kRelease, 4}, {kScFilter, 4}}, 0.5, false}}},
    };
    return table;
}

// Stereo programme material made with integer and plain floating-point
// arithmetic only: a bass and a chord as rotating phasors, noise bursts with
// decaying envelopes at 120 bpm, a quiet bar in every four.
struct Input {
    std::vector<float> left, right;
};

Input makeInput(double rate, int64_t frames) {
    Input in;
    in.left.resize(static_cast<size_t>(frames));
    in.right.resize(static_cast<size_t>(frames));
    // Rotation by an angle w per sample: (c, s) of w from its series, enough
    // terms for double precision at these small angles.
    auto rotation = [](double w, double& c, double& s) {
        double term = 1.0, cs = 0.0, sn = 0.0;
        for (int k = 0; k < 24; ++k) {
            if (k % 2 == 0) cs += (k % 4 == 0 ? term : -term);
            else sn += (k % 4 == 1 ? term : -term);
            term *= w / (k + 1);
        }
        c = cs;
        s = sn;
    };
    const double twoPi = 6.283185307179586;
    const double freqs[3] = {55.0, 220.0, 331.0};
    double c[3], s[3], x[3], y[3];
    for (int k = 0; k < 3; ++k) {
        rotation(twoPi * freqs[k] / rate, c[k], s[k]);
        x[k] = 1.0;
        y[k] = 0.0;
    }
    uint32_t noise = 0x2545F491u;
    const int64_t beat = static_cast<int64_t>(rate / 2.0);
    const double decay = 1.0 - 12.0 / rate;
    double envelope = 0.0;
    for (int64_t i = 0; i < frames; ++i) {
        if (i % beat == 0) envelope = 1.0;
        envelope *= decay;
        for (int k = 0; k < 3; ++k) {
            const double nx = x[k] * c[k] - y[k] * s[k];
            const double ny = x[k] * s[k] + y[k] * c[k];
            x[k] = nx;
            y[k] = ny;
        }
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(static_cast<int32_t>(noise)) / 2147483648.0;
        const bool quiet = (i / (4 * beat)) % 4 == 3;
        const double level = quiet ? 0.05 : 0.5;
        const double drums = 0.8 * white * envelope;
        in.left[static_cast<size_t>(i)] = static_cast<float>(level * (0.6 * y[0] + 0.3 * y[1] + drums));
        in.right[static_cast<size_t>(i)] = static_cast<float>(level * (0.6 * y[0] + 0.3 * y[2] - drums));
    }
    return in;
}

float normalised(int32_t index, float plain) {
    const ParameterInfo& p = kParameterTable[index];
    if (p.steps > 0) return plain / static_cast<float>(p.steps - 1);
    return (plain - p.minValue) / (p.maxValue - p.minValue);
}

constexpr int32_t kMaxBlock = 512;
constexpr int32_t kBlocks[] = {512, 512, 100, 512, 33, 512, 256, 1};

// What the renders share: the input, the block sizes, the output file and hash.
class Sink {
public:
    explicit Sink(std::FILE* file) : file_(file) {}
    void add(const float* v, int32_t n) {
        hash_.addFloats(v, n);
        if (std::fwrite(v, sizeof(float), static_cast<size_t>(n), file_) != static_cast<size_t>(n))
            ok_ = false;
    }
    uint64_t take() {
        const uint64_t h = hash_.value;
        hash_ = recorded::Hash{};
        return h;
    }
    bool ok() const { return ok_; }

private:
    std::FILE* file_;
    recorded::Hash hash_;
    bool ok_ = true;
};

// Drives one instance through a scenario; Host supplies set(), process(),
// readOuts() and reprepareRefused().
template <class Host>
void play(const Scenario& s, Host& host, Sink& sink) {
    int64_t total = 0;
    for (const Phase& p : s.phases) total += static_cast<int64_t>(p.seconds * s.rate);
    const Input in = makeInput(s.rate, total);
    const std::vector<float> zeros(kMaxBlock, 0.0f);
    std::vector<float> outL(kMaxBlock), outR(kMaxBlock);
    int64_t position = 0;
    int block = 0;
    for (const Phase& p : s.phases) {
        if (p.refused) {
            const float answer = host.reprepareRefused();
            sink.add(&answer, 1);
        }
        for (const Set& set : p.set) host.set(set.index, set.plain);
        const int64_t frames = static_cast<int64_t>(p.seconds * s.rate);
        for (int64_t done = 0; done < frames;) {
            const int32_t n = static_cast<int32_t>(
                frames - done < kBlocks[block % 8] ? frames - done : kBlocks[block % 8]);
            ++block;
            const float* l = p.silent ? zeros.data() : in.left.data() + position;
            const float* r = p.silent ? zeros.data() : in.right.data() + position;
            host.process(l, r, outL.data(), outR.data(), n);
            sink.add(outL.data(), n);
            sink.add(outR.data(), n);
            float readOuts[8];
            const int32_t count = host.readOuts(readOuts);
            sink.add(readOuts, count);
            position += n;
            done += n;
        }
    }
}

class Vst2Host {
public:
    Vst2Host(const testhost::Library& library, double rate) : instance_(library) {
        instance_.recordCalls = false;
        ok_ = instance_.open() != nullptr;
        if (!ok_) return;
        instance_.setSampleRate(static_cast<float>(rate));
        instance_.setBlockSize(kMaxBlock);
        instance_.resume();
    }
    bool ok() const { return ok_; }
    // Prepares again for very long blocks while large allocations are
    // refused, then for the usual ones; returns what the dispatcher answered
    // to the refused start (0: not done).
    float reprepareRefused() {
        instance_.suspend();
        instance_.setBlockSize(kLongBlock);
        refusing = true;
        const intptr_t answer = instance_.dispatch(vst::effMainsChanged, 0, 1);
        refusing = false;
        instance_.suspend();
        instance_.setBlockSize(kMaxBlock);
        instance_.resume();
        return static_cast<float>(answer);
    }
    void set(int32_t index, float plain) { instance_.setParameter(index, normalised(index, plain)); }
    void process(const float* l, const float* r, float* outL, float* outR, int32_t n) {
        // The host's input is not written: copies, as the plug-in may process in place.
        inL_.assign(l, l + n);
        inR_.assign(r, r + n);
        instance_.processStereo(inL_.data(), inR_.data(), outL, outR, n);
    }
    int32_t readOuts(float* v) {
        int32_t n = 0;
        for (int32_t index : kReadOuts) v[n++] = instance_.getParameter(index);
        return n;
    }

private:
    testhost::Instance instance_;
    std::vector<float> inL_, inR_;
    bool ok_ = false;
};

// The LV2 edition through the edition driver (testhost/Edition.h): values
// as plain values (the driver writes the port value), read-outs and the
// latency port as the host reads them after each block.
struct Lv2Binary {
    std::string path;
    bool ok() const { return !path.empty(); }
    std::string error() const { return "no LV2 binary given"; }
};

class Lv2Host {
public:
    Lv2Host(const Lv2Binary& binary, double rate) : binary_(binary.path), rate_(rate) {
        std::string error;
        edition_ = testhost::openEdition(testhost::Format::Lv2, binary_, rate, kMaxBlock, error);
        if (!edition_) std::fprintf(stderr, "%s\n", error.c_str());
    }
    bool ok() const { return edition_ != nullptr; }
    // A second instance, for very long blocks, made while large allocations
    // are refused; returns 1 when it was made anyway, 0 when instantiate
    // answered null.
    float reprepareRefused() {
        std::string error;
        refusing = true;
        const bool made = testhost::openEdition(testhost::Format::Lv2, binary_, rate_, kLongBlock, error) != nullptr;
        refusing = false;
        return made ? 1.0f : 0.0f;
    }
    void set(int32_t index, float plain) { edition_->setPlain(index, plain); }
    void process(const float* l, const float* r, float* outL, float* outR, int32_t n) {
        const float* in[2] = {l, r};
        float* out[2] = {outL, outR};
        edition_->process(in, out, n);
    }
    int32_t readOuts(float* v) {
        const testhost::ReadOuts r = edition_->readOuts();
        v[0] = r.inLevel;
        v[1] = r.outLevel;
        v[2] = r.gainReduction;
        v[3] = static_cast<float>(edition_->latency());
        return 4;
    }

private:
    std::string binary_;
    double rate_;
    std::unique_ptr<testhost::Edition> edition_;
};

// How many read-out values the VST 3 and CLAP hosts were sent.
int64_t readOutsSeen = 0;

// The last value the host saw of each read-out, as the double it came in
// (written to the output as two floats, so that every bit counts).
class ReadOutValues {
public:
    void see(uint32_t id, double value) {
        for (size_t k = 0; k < kCount; ++k)
            if (static_cast<uint32_t>(kReadOuts[k]) == id) {
                last_[k] = value;
                ++readOutsSeen;
            }
    }
    int32_t write(float* v) const {
        std::memcpy(v, last_, sizeof last_);
        return static_cast<int32_t>(kCount * (sizeof(double) / sizeof(float)));
    }

private:
    static constexpr size_t kCount = sizeof kReadOuts / sizeof kReadOuts[0];
    double last_[kCount] = {};
};

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// The VST 3 and CLAP sides. Format gives the module, instance and point
// types, the value of a setting, the process call, what the plug-in sent,
// and an activation for very long blocks made while large allocations are
// refused (through the raw interfaces, so that only the plug-in asks for
// memory meanwhile, undone when it succeeded anyway).
struct Vst3Format {
    using Module = testhost::Vst3Module;
    using Instance = testhost::Vst3Instance;
    using Point = testhost::Vst3Point;
    // The core's normalised value.
    static double value(int32_t index, float plain) { return normalised(index, plain); }
    static bool process(Instance& in, float** inputs, float** outputs, int32_t n, const std::vector<Point>& changes) {
        return in.process(inputs, outputs, n, changes) == V3_OK;
    }
    static std::vector<Point> sent(const Instance& in) { return in.outputChanges(); }
    // setActive's answer (0: V3_OK).
    static float activateRefused(Instance& in, double rate) {
        void* processor = in.processor();
        void* component = in.component();
        auto* processorTable = *static_cast<v3_audio_processor_cpp**>(processor);
        auto* componentTable = *static_cast<v3_component_cpp**>(component);
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, kLongBlock, rate};
        refusing = true;
        const v3_result setupAnswer = processorTable->proc.setup_processing(processor, &setup);
        const v3_result answer = componentTable->comp.set_active(component, 1);
        refusing = false;
        if (setupAnswer != V3_OK) fatal("VST 3: setupProcessing refused a long block");
        if (answer == V3_OK) componentTable->comp.set_active(component, 0);
        return static_cast<float>(answer);
    }
};

struct ClapFormat {
    using Module = testhost::ClapModule;
    using Instance = testhost::ClapInstance;
    using Point = testhost::ClapPoint;
    // The plain value: a step number, a level in dB.
    static double value(int32_t, float plain) { return plain; }
    static bool process(Instance& in, float** inputs, float** outputs, int32_t n, const std::vector<Point>& events) {
        return in.process(inputs, outputs, static_cast<uint32_t>(n), events) != CLAP_PROCESS_ERROR;
    }
    static const std::vector<Point>& sent(const Instance& in) { return in.outputEvents(); }
    // 1 when the activation succeeded anyway, 0 when it was refused.
    static float activateRefused(Instance& in, double rate) {
        const auto* plugin = static_cast<const clap_plugin_t*>(in.plugin());
        refusing = true;
        const bool made = plugin->activate(plugin, rate, 1, kLongBlock);
        refusing = false;
        if (made) plugin->deactivate(plugin);
        return made ? 1.0f : 0.0f;
    }
};

template <class Format>
class ValueHost {
public:
    ValueHost(const typename Format::Module& module, double rate) : rate_(rate) {
        instance_ = std::make_unique<typename Format::Instance>(module);
        ok_ = instance_->ok() && instance_->start(rate, kMaxBlock);
    }
    bool ok() const { return ok_; }
    // The refused activation, then a start for the usual blocks.
    float reprepareRefused() {
        instance_->stop();
        const float answer = Format::activateRefused(*instance_, rate_);
        if (!instance_->start(rate_, kMaxBlock)) fatal("no start after the refused activation");
        return answer;
    }
    // The change reaches the plug-in at frame 0 of the next process call,
    // the enable switch as the inverted bypass.
    void set(int32_t index, float plain) {
        const double v = Format::value(index, plain);
        pending_.push_back({static_cast<uint32_t>(index), 0,
                            kParameterTable[index].role == ParameterRole::Enable ? 1.0 - v : v});
    }
    void process(const float* l, const float* r, float* outL, float* outR, int32_t n) {
        // The host's input is not written: copies, as the plug-in may process in place.
        inL_.assign(l, l + n);
        inR_.assign(r, r + n);
        float* inputs[2] = {inL_.data(), inR_.data()};
        float* outputs[2] = {outL, outR};
        if (!Format::process(*instance_, inputs, outputs, n, pending_)) fatal("process failed");
        pending_.clear();
        for (const auto& p : Format::sent(*instance_)) readOuts_.see(p.id, p.value);
    }
    int32_t readOuts(float* v) {
        int32_t n = readOuts_.write(v);
        v[n++] = static_cast<float>(instance_->latency());
        return n;
    }

private:
    double rate_;
    std::unique_ptr<typename Format::Instance> instance_;
    std::vector<typename Format::Point> pending_;
    std::vector<float> inL_, inR_;
    ReadOutValues readOuts_;
    bool ok_ = false;
};

// Start-up ran the program's constructors exactly once: the start-up path
// differs between C library versions (compat/GlibcFloorProgram.cpp).
int constructions = 0;
struct CountedAtStartup {
    CountedAtStartup() { ++constructions; }
} countedAtStartup;

// ---- The maths library functions over many arguments.
struct Arguments {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t next() {  // xorshift64*
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    // Uniform in [lo, hi] for even i, any finite bit pattern for odd i
    // (unless inRangeOnly).
    double pick(int64_t i, double lo, double hi, bool inRangeOnly = false) {
        const uint64_t r = next();
        if (i % 2 == 0 || inRangeOnly) return lo + (hi - lo) * static_cast<double>(r >> 11) * 0x1.0p-53;
        double d;
        uint64_t bits = r;
        do {
            std::memcpy(&d, &bits, sizeof d);
            bits = next();
        } while (!std::isfinite(d));
        return d;
    }
    float pickf(int64_t i, float lo, float hi, bool inRangeOnly = false) {
        if (i % 2 == 0 || inRangeOnly) return static_cast<float>(pick(i, lo, hi, true));
        float f;
        uint32_t bits = static_cast<uint32_t>(next() >> 32);
        for (;;) {
            std::memcpy(&f, &bits, sizeof f);
            if (std::isfinite(f)) return f;
            bits = static_cast<uint32_t>(next() >> 32);
        }
    }
};

// Each function with the range of arguments the plug-in gives it, and random
// finite arguments besides (lround and lroundf: in range only, where their
// result is defined).
struct MathsFunction {
    const char* name;
    void (*run)(int64_t count, std::vector<double>& out);
};

template <class F>
void doubles(int64_t count, std::vector<double>& out, double lo, double hi, F f, bool inRangeOnly = false) {
    Arguments a;
    for (int64_t i = 0; i < count; ++i) out.push_back(f(a.pick(i, lo, hi, inRangeOnly)));
}
template <class F>
void floats(int64_t count, std::vector<double>& out, float lo, float hi, F f, bool inRangeOnly = false) {
    Arguments a;
    for (int64_t i = 0; i < count; ++i) out.push_back(static_cast<double>(f(a.pickf(i, lo, hi, inRangeOnly))));
}

const MathsFunction kMathsFunctions[] = {
    {"exp", [](int64_t n, std::vector<double>& o) { doubles(n, o, -750.0, 710.0, [](double x) { return std::exp(x); }); }},
    {"log", [](int64_t n, std::vector<double>& o) { doubles(n, o, 0.0, 1e6, [](double x) { return std::log(x); }); }},
    {"pow", [](int64_t n, std::vector<double>& o) {
         Arguments a;
         for (int64_t i = 0; i < n; ++i) {
             const double x = i % 4 == 0 ? 10.0 : a.pick(i, 0.0, 1.0);
             o.push_back(std::pow(x, a.pick(i, -8192.0, 8192.0)));
         }
     }},
    {"sin", [](int64_t n, std::vector<double>& o) { doubles(n, o, -7.0, 7.0, [](double x) { return std::sin(x); }); }},
    {"sqrt", [](int64_t n, std::vector<double>& o) { doubles(n, o, 0.0, 1e6, [](double x) { return std::sqrt(x); }); }},
    {"ceil", [](int64_t n, std::vector<double>& o) { doubles(n, o, 0.0, 1e7, [](double x) { return std::ceil(x); }); }},
    {"nearbyint", [](int64_t n, std::vector<double>& o) { doubles(n, o, -1e3, 1e3, [](double x) { return std::nearbyint(x); }); }},
    {"lround", [](int64_t n, std::vector<double>& o) { doubles(n, o, -1e9, 1e9, [](double x) { return static_cast<double>(std::lround(x)); }, true); }},
    {"expf", [](int64_t n, std::vector<double>& o) { floats(n, o, -104.0f, 89.0f, [](float x) { return std::exp(x); }); }},
    {"logf", [](int64_t n, std::vector<double>& o) { floats(n, o, 0.0f, 1e6f, [](float x) { return std::log(x); }); }},
    {"powf", [](int64_t n, std::vector<double>& o) {
         Arguments a;
         for (int64_t i = 0; i < n; ++i) {
             const float x = i % 4 == 0 ? 10.0f : a.pickf(i, 0.0f, 2.0f);
             o.push_back(static_cast<double>(std::pow(x, a.pickf(i, -40.0f, 40.0f))));
         }
     }},
    {"log10", [](int64_t n, std::vector<double>& o) { doubles(n, o, 0.0, 4.0, [](double x) { return std::log10(x); }); }},
    {"log10f", [](int64_t n, std::vector<double>& o) { floats(n, o, 0.0f, 4.0f, [](float x) { return std::log10(x); }); }},
    {"log1pf", [](int64_t n, std::vector<double>& o) { floats(n, o, 0.0f, 1.0f, [](float x) { return std::log1p(x); }); }},
    {"fmaf", [](int64_t n, std::vector<double>& o) {
         Arguments a;
         for (int64_t i = 0; i < n; ++i)
             o.push_back(static_cast<double>(std::fma(a.pickf(i, 0.0f, 1.0f), a.pickf(i, 0.0f, 100.0f), a.pickf(i, -60.0f, 0.0f))));
     }},
    {"roundf", [](int64_t n, std::vector<double>& o) { floats(n, o, -1e3f, 1e3f, [](float x) { return std::round(x); }); }},
    {"floorf", [](int64_t n, std::vector<double>& o) { floats(n, o, -1e3f, 1e3f, [](float x) { return std::floor(x); }); }},
    {"lroundf", [](int64_t n, std::vector<double>& o) { floats(n, o, -1e6f, 1e6f, [](float x) { return static_cast<float>(std::lround(x)); }, true); }},
    // Texts as users type them and as the plug-in shows them ("%+.1f",
    // "%.1f"), and every decimal length up to 17 digits of random doubles.
    {"strtod", [](int64_t n, std::vector<double>& o) {
         Arguments a;
         char text[64];
         for (int64_t i = 0; i < n; ++i) {
             const double x = a.pick(i, -100.0, 100.0);
             switch (i % 4) {
                 case 0: std::snprintf(text, sizeof text, "%+.1f", x); break;
                 case 1: std::snprintf(text, sizeof text, "%.1f", x); break;
                 default: std::snprintf(text, sizeof text, "%.*g", static_cast<int>(1 + i % 17), x); break;
             }
             o.push_back(std::strtod(text, nullptr));
         }
     }},
};

// The first line of every output.
void printLibraryVersion() { std::printf("C library: glibc %s\n", gnu_get_libc_version()); }

int mathsFunctions(int64_t count, const char* path) {
    printLibraryVersion();
    std::FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    Sink sink(file);
    std::vector<double> out;
    for (const MathsFunction& f : kMathsFunctions) {
        out.clear();
        f.run(count, out);
        std::vector<float> halves(2 * out.size());
        std::memcpy(halves.data(), out.data(), sizeof(double) * out.size());
        sink.add(halves.data(), static_cast<int32_t>(halves.size()));
        std::printf("%016llx  %s\n", static_cast<unsigned long long>(sink.take()), f.name);
    }
    if (std::fclose(file) != 0 || !sink.ok()) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}

// Every scenario through one loaded module, each in a new instance; prints
// each scenario's hash.
template <class Host, class Module>
int renderAll(const Module& module, Sink& sink) {
    if (!module.ok()) {
        std::fprintf(stderr, "%s\n", module.error().c_str());
        return 1;
    }
    for (const Scenario& s : scenarios()) {
        Host host(module, s.rate);
        if (!host.ok()) {
            std::fprintf(stderr, "%s: the plug-in refused to start\n", s.name);
            return 1;
        }
        play(s, host, sink);
        std::printf("%016llx  %s\n", static_cast<unsigned long long>(sink.take()), s.name);
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: old_glibc_render vst2|lv2|vst3|clap BINARY OUTPUT\n"
                 "       old_glibc_render libm COUNT OUTPUT\n"
                 "       old_glibc_render libm-names\n"
                 "       old_glibc_render libc-version\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (constructions != 1) {
        std::fprintf(stderr, "start-up ran the constructors %d times\n", constructions);
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "libm-names") == 0) {
        for (const MathsFunction& f : kMathsFunctions) std::printf("%s\n", f.name);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "libc-version") == 0) {
        std::printf("%s\n", gnu_get_libc_version());
        return 0;
    }
    if (argc != 4) return usage();
    if (std::strcmp(argv[1], "libm") == 0) return mathsFunctions(std::atoll(argv[2]), argv[3]);
    const std::string format = argv[1];
    if (format != "vst2" && format != "lv2" && format != "vst3" && format != "clap") return usage();
    std::FILE* file = std::fopen(argv[3], "wb");
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    Sink sink(file);
    printLibraryVersion();
    int result;
    if (format == "vst2") result = renderAll<Vst2Host>(testhost::Library(argv[2]), sink);
    else if (format == "lv2") result = renderAll<Lv2Host>(Lv2Binary{argv[2]}, sink);
    else if (format == "vst3") result = renderAll<ValueHost<Vst3Format>>(testhost::Vst3Module(argv[2]), sink);
    else result = renderAll<ValueHost<ClapFormat>>(testhost::ClapModule(argv[2]), sink);
    if (result != 0) return result;
    if (format == "vst3" || format == "clap") {
        std::printf("read-out values sent: %lld\n", static_cast<long long>(readOutsSeen));
        if (readOutsSeen == 0) {
            std::fprintf(stderr, "the plug-in sent no read-out value\n");
            return 1;
        }
    }
    std::printf("large allocations refused: %d\n", refusedCount);
    if (refusedCount == 0) {
        std::fprintf(stderr, "the plug-in asked for no large allocation: its failure path did not run\n");
        return 1;
    }
    if (std::fclose(file) != 0 || !sink.ok()) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
