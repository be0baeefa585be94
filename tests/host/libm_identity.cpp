// The C maths library functions the plug-in's results depend on, over every
// argument the plug-in can give each of them, with one hash of the result
// bits per argument set. tests/host/old_glibc_test.sh runs it under each C
// library the plug-ins promise to work with (Debian 11's glibc 2.31, the build
// machine's 2.36, Debian 13's 2.41) and compares the lines: equal lines prove
// that those libraries give the same bits for every argument listed below,
// so the plug-in renders the same under each.
//
// The approximations (the correctly rounded ones, sqrt, fmaf and the rounding
// functions, need no proof; old_glibc_render compares them over a spread):
//   logf   the detector's log-level, GainComputer::logLevel: every float from
//          2^-40 (below its floor, 1e-12) up to the stereo link's ceiling (1e6);
//   expf   the soft knee's exponentials, exactexp::exactExpf (which calls
//          expf near float midpoints and out of its own range): every float
//          in [-128, 32] (the knee's arguments stay in about [-104, 22]) of
//          magnitude 2^-27 or more (below, the library is never reached: a
//          sample confirms it); the threshold glide's and make-up gain's
//          coefficients per rate;
//   exp    the gain factors, exactexp::exactExpToFloatBlock (exp near
//          midpoints): every float reduction in [-64, 0] dB (the gain computer
//          stops at 60 dB) of magnitude 2^-24 dB or more (below, as for expf);
//          the detector offset's exponential in
//          GainComputer::load for every float threshold in [-40, 10] and every
//          ratio (the threshold glides through every float between two
//          settings); the coefficients derived from the sample rate;
//   pow    the auto-gain and reduction-meter decay over n frames for every
//          block length from 1 to the longest block the plug-in processes in
//          one piece at the rates hosts use, and for every integer rate at
//          power-of-two block lengths; the peak decay per rate; the engine's
//          target gain per ratio;
//   log, log1p (double)  the engine coefficients, fixed by the ratio step
//          (GainComputer::load and deriveEngineCoefficients, every step
//          combination);
//   sin    the half-band filter design (64 fixed arguments).
// The sample rates: every integer rate from 1001 Hz (at 1000 Hz and below the
// plug-in takes 44100 Hz) to 768 kHz, and the video pull-up/pull-down rates
// (x 1000/1001, x 1001/1000 of the usual rates) as doubles and as the floats
// a VST 2 host passes.
//
// The plug-in's own code computes the results where it can (the engine
// coefficients, the exponential helpers, the log-level, the filter design).
// Where the checker forms the arguments itself (the detector offset from a
// threshold, the coefficients from the rate, the n-frame decays) it first
// compares its formulas with the plug-in's code at sample points and fails
// when they part. Each set's run time goes to standard error.
//
// It also fails when a parameter mapping that would call powf or logf
// (a skewed or logarithmic parameter) or roundf (an integer parameter)
// becomes reachable: today none is.
//
// usage: libm_identity [STRIDE]     every STRIDE-th argument of each set (1:
//                                   all; emulated targets take a sample)
//        libm_identity functions    the functions covered, one per line
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "compressor/ParameterTable.h"
#include "compressor/Vellumcrest.h"
#include "dsp/CompressorEngine.h"
#include "dsp/DetectorSteps.h"
#include "dsp/EngineConfig.h"
#include "dsp/ExactExp.h"
#include "dsp/GainComputer.h"
#include "dsp/Halfband.h"
#include "dsp/MakeupStage.h"
#include "dsp/Meters.h"
#include "dsp/PowerSwitch.h"

namespace {

// Order-sensitive hash of a sequence of 64-bit words. Each step is a
// bijection of the running value for a given word, and injective in the word
// for a given running value: two sequences of the same length that differ in
// one word always hash differently.
class Hash {
public:
    void add(uint64_t v) {
        h_ = ((h_ << 5) | (h_ >> 59)) ^ v;
        h_ *= 0x9E3779B97F4A7C15ull;
        ++count_;
    }
    void add(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        add(bits);
    }
    void add(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        add(static_cast<uint64_t>(bits));
    }
    uint64_t value() const { return h_; }
    uint64_t count() const { return count_; }

private:
    uint64_t h_ = 0x243F6A8885A308D3ull;
    uint64_t count_ = 0;
};

float floatOf(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

int64_t stride = 1;
bool failed = false;

// Processor seconds since the previous report (to standard error: the run
// time of each set, for whoever keeps the check short). std::clock rather
// than a std::chrono clock: built against glibc 2.34 or newer with 64-bit
// time (Debian 13's armhf), the latter needs __clock_gettime64, which the
// older C libraries this program runs under do not have.
double sinceLastReport() {
    static std::clock_t last = std::clock();
    const std::clock_t now = std::clock();
    const double seconds = static_cast<double>(now - last) / CLOCKS_PER_SEC;
    last = now;
    return seconds;
}

void report(const Hash& h, const char* functions, const char* set) {
    std::fprintf(stderr, "%6.2f s  %s\n", sinceLastReport(), set);
    std::printf("%016llx  %-22s %-70s %llu\n", static_cast<unsigned long long>(h.value()), functions, set,
                static_cast<unsigned long long>(h.count()));
    std::fflush(stdout);
}

void fail(const char* what) {
    std::fprintf(stderr, "libm_identity: %s\n", what);
    failed = true;
}

// Every stride-th float from lo to hi (both finite, same sign or zero),
// in order of their bit patterns.
template <class F>
void forFloats(float lo, float hi, F f) {
    const uint32_t a = bitsOf(lo), b = bitsOf(hi);
    const uint32_t first = a < b ? a : b, last = a < b ? b : a;
    for (uint64_t bits = first; bits <= last; bits += static_cast<uint64_t>(stride))
        f(floatOf(static_cast<uint32_t>(bits)));
}

// ---- The detector's log-level: logf.
void detectorLevels() {
    Hash h;
    GainComputer gc;  // offsetNepers 0: logLevel(x) = logf(max(x, 1e-12))
    forFloats(0x1p-40f, detector::kDetectorCeiling, [&](float x) { h.add(gc.logLevel(x)); });
    h.add(gc.logLevel(0.0f));
    report(h, "logf", "GainComputer::logLevel, every float level in [2^-40, 1e6]");
}

// Below these magnitudes the plug-in's exponentials never reach the library:
// exp(x) lies within 2^-25.9 of 1, and the fast result (within 2^-43 of it)
// is far more than the guard away from the nearest float midpoints (1 + 2^-24
// and 1 - 2^-25). The sets below sample them (every 4093rd float) to confirm
// that the fast path answers.
constexpr float kNoLibraryBelow = 0x1p-27f;
constexpr float kNoLibraryGainBelow = 0x1p-24f;  // dB: times ln10/20 < 2^-27
constexpr uint32_t kTinyStride = 4093;

bool fastPathAnswers(double x) {
    return x >= exactexp::kLowestArgument && x <= exactexp::kHighestArgument &&
           !exactexp::nearFloatMidpoint(exactexp::expNear(x), exactexp::kExpfGuard) &&
           !exactexp::nearFloatMidpoint(exactexp::expNear(x), exactexp::kExpGuard);
}

void checkTiny(float limit, double scale) {
    for (const float sign : {1.0f, -1.0f})
        for (uint32_t bits = 0; bits < bitsOf(limit); bits += kTinyStride)
            if (!fastPathAnswers(static_cast<double>(sign * floatOf(bits)) * scale))
                fail("an exponential of a tiny argument reaches the library: widen the sets");
}

// ---- The soft knee's exponentials: expf behind exactExpf.
void kneeExponentials() {
    checkTiny(kNoLibraryBelow, 1.0);
    Hash h;
    forFloats(-kNoLibraryBelow, -128.0f, [&](float x) { h.add(exactexp::exactExpf(x)); });
    forFloats(kNoLibraryBelow, 32.0f, [&](float x) { h.add(exactexp::exactExpf(x)); });
    report(h, "expf", "exactexp::exactExpf, every float in [-128, 32], |x| >= 2^-27");
}

// ---- The gain factors: exp behind exactExpToFloatBlock, as CompressorEngine
// calls it (blocks of up to one detector pass).
void gainFactors() {
    checkTiny(kNoLibraryGainBelow, kDbToNepers);
    Hash h;
    constexpr int kBlock = detector::kDetectorPass;
    float in[kBlock], out[kBlock];
    int n = 0;
    const auto flush = [&] {
        exactexp::exactExpToFloatBlock(in, kDbToNepers, n, out);
        for (int i = 0; i < n; ++i) h.add(out[i]);
        n = 0;
    };
    forFloats(-kNoLibraryGainBelow, -64.0f, [&](float x) {
        in[n++] = x;
        if (n == kBlock) flush();
    });
    flush();
    report(h, "exp", "exactexp::exactExpToFloatBlock, every float gain in [-64, -2^-24] dB");
}

// ---- The engine coefficients fixed by the step choices.
EngineSettings settingsFor(int ratio, int attack, int release, float threshold) {
    // As Vellumcrest::makeEngineSettings forms them.
    EngineSettings s;
    s.ratio = vellumcrest::kRatioSteps[ratio].setting;
    s.attackTime = vellumcrest::kAttackSteps[attack].setting;
    const bool automatic = release >= vellumcrest::kAutoReleaseStep;
    s.releaseTime = automatic ? 0.0 : vellumcrest::kReleaseSteps[release].setting;
    s.autoRelease = automatic ? 1u : 0u;
    s.autoFastScale = automatic ? kAutoFastScale : 0.0;
    s.autoSlowAttackScale = automatic ? kAutoSlowAttackScale : 0.0;
    s.autoSlowReleaseScale = automatic ? kAutoSlowReleaseScale : 0.0;
    s.levelOffsetDb = -24.0 - static_cast<double>(threshold);
    return s;
}

void engineCoefficients() {
    Hash h;
    for (int r = 0; r < vellumcrest::countOf(vellumcrest::kRatioSteps); ++r)
        for (int a = 0; a < vellumcrest::countOf(vellumcrest::kAttackSteps); ++a)
            for (int e = 0; e < vellumcrest::countOf(vellumcrest::kReleaseSteps); ++e)
                for (double rate : {44100.0, 96000.0}) {
                    const EngineCoefficients c = deriveEngineCoefficients(settingsFor(r, a, e, 0.0f), kEngineModel, rate);
                    GainComputer gc;
                    gc.load(c);
                    for (double v : {c.detectorOffsetDb, c.feedbackFactor, c.targetGain, c.activityFloor,
                                     gc.expFloor, gc.expOffset, static_cast<double>(gc.boundLevel)})
                        h.add(v);
                }
    report(h, "log log1p pow exp", "deriveEngineCoefficients + GainComputer::load, every step combination");
}

// ---- The detector offset's exponential, for every float threshold and ratio.
// GainComputer::load: offsetNepers = float(detectorOffsetDb * ln10/20), with
// detectorOffsetDb = (-24 - threshold) + the ratio's model offset; then
// expOffset = exp(offsetNepers).
float offsetNepers(double ratioOffset, float threshold) {
    return static_cast<float>(((-24.0 - static_cast<double>(threshold)) + ratioOffset) * kDbToNepers);
}

// The order of floats as integers: monotone, -0 and +0 both 0.
int64_t orderOf(float y) {
    const uint32_t bits = bitsOf(y);
    return (bits & 0x80000000u) ? -static_cast<int64_t>(bits & 0x7FFFFFFFu) : static_cast<int64_t>(bits);
}
float floatOfOrder(int64_t k) {
    return k < 0 ? floatOf(static_cast<uint32_t>(-k) | 0x80000000u) : floatOf(static_cast<uint32_t>(k));
}

void thresholdOffsets() {
    // The formula against the plug-in: thresholds set on a plug-in instance
    // reach the engines' gain computers.
    double ratioOffset[vellumcrest::countOf(vellumcrest::kRatioSteps)];
    for (int r = 0; r < vellumcrest::countOf(vellumcrest::kRatioSteps); ++r)
        ratioOffset[r] = deriveEngineCoefficients(settingsFor(r, 0, 0, -24.0f), kEngineModel, 48000.0).detectorOffsetDb;
    {
        Vellumcrest plugin;
        Plugin& host = plugin;
        host.prepare(48000.0, 64);
        int compared = 0;
        for (int r = 0; r < vellumcrest::countOf(vellumcrest::kRatioSteps); ++r)
            for (int k = 0; k <= 1000; ++k) {
                const float normalised = static_cast<float>(k) / 1000.0f + (k % 7) * 1e-7f;
                host.setParameterNormalised(vellumcrest::kRatio, static_cast<float>(r) / 2.0f);
                host.setParameterNormalised(vellumcrest::kThreshold, std::min(normalised, 1.0f));
                host.reset();
                const float expected = offsetNepers(ratioOffset[plugin.ratioIndex], plugin.smoothedThreshold);
                if (plugin.engines[0].gainComputer.offsetNepers != expected ||
                    plugin.engines[0].gainComputer.expOffset != std::exp(static_cast<double>(expected)))
                    fail("the detector offset formula no longer matches GainComputer::load");
                ++compared;
            }
        if (compared == 0) fail("no threshold compared");
    }
    // The image of every float threshold in [-40, 10]: offsetNepers falls
    // monotonically with the threshold, so a run of thresholds maps into the
    // floats between the images of its ends. Each run of 4096 thresholds
    // contributes either its own images or those floats, whichever are fewer
    // (a superset of the image either way).
    Hash h;
    constexpr uint32_t kRun = 4096;
    const float lo = vellumcrest::kParameterTable[vellumcrest::kThreshold].minValue;
    const float hi = vellumcrest::kParameterTable[vellumcrest::kThreshold].maxValue;
    int64_t run = 0, next = 0;  // every stride-th run
    for (int r = 0; r < vellumcrest::countOf(vellumcrest::kRatioSteps); ++r) {
        for (const float end : {lo, hi}) {
            const uint32_t last = bitsOf(end);
            const uint32_t first = end < 0.0f ? 0x80000000u : 0u;
            for (uint64_t start = first; start <= last; start += kRun, ++run) {
                if (run != next) continue;
                next += stride;
                const uint32_t a = static_cast<uint32_t>(start);
                const uint32_t b = static_cast<uint32_t>(std::min<uint64_t>(start + kRun - 1, last));
                const int64_t ka = orderOf(offsetNepers(ratioOffset[r], floatOf(a)));
                const int64_t kb = orderOf(offsetNepers(ratioOffset[r], floatOf(b)));
                const int64_t from = std::min(ka, kb), to = std::max(ka, kb);
                if (to - from < static_cast<int64_t>(b - a)) {
                    for (int64_t k = from; k <= to; ++k) h.add(std::exp(static_cast<double>(floatOfOrder(k))));
                } else {
                    for (uint64_t t = a; t <= b; ++t)
                        h.add(std::exp(static_cast<double>(offsetNepers(ratioOffset[r], floatOf(static_cast<uint32_t>(t))))));
                }
            }
        }
    }
    report(h, "exp", "GainComputer::load exp(offset), every float threshold in [-40, 10], every ratio");
}

// ---- The coefficients derived from the sample rate.
std::vector<double> sampleRates() {
    std::vector<double> rates;
    for (int r = 1001; r <= 768000; ++r) rates.push_back(r);
    for (double base : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0})
        for (double pulled : {base * 1000.0 / 1001.0, base * 1001.0 / 1000.0}) {
            rates.push_back(pulled);
            rates.push_back(static_cast<float>(pulled));
        }
    return rates;
}
// The rates hosts commonly run at, with the pull-up/pull-down ones.
std::vector<double> usualRates() {
    std::vector<double> rates = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 64000,
                                 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};
    for (double base : {44100.0, 48000.0, 88200.0, 96000.0})
        for (double pulled : {base * 1000.0 / 1001.0, base * 1001.0 / 1000.0}) {
            rates.push_back(pulled);
            rates.push_back(static_cast<float>(pulled));
        }
    return rates;
}

// The coefficients the plug-in derives from the rate, by the formulas of
// MakeupStage::prepare, Meters::prepare and Vellumcrest::prepare (compared
// with those at sample rates below).
struct RateCoefficients {
    float makeupCoeff;
    double loudnessCoeff;
    int32_t peakHoldLength;
    double peakDecay;
    double maximizeRiseCoeff;
    int32_t meterPeriod;
    double reductionMeterCoeff;
    float thresholdGlideCoeff;
};

int32_t framesOf(double frames) {  // roundedFrames
    return static_cast<int32_t>(std::lround(frames < 2147483647.0 ? frames : 2147483647.0));
}

RateCoefficients coefficientsFor(double r) {
    RateCoefficients c;
    const float q = static_cast<float>(r) * 0.02f;
    c.makeupCoeff = 1.0f - std::exp(-1.0f / q);
    c.loudnessCoeff = 1.0 - std::exp(-1.0 / (r * 2.0));
    c.peakHoldLength = framesOf(r * 2.0);
    c.peakDecay = std::pow(10.0, -0.15 / r);
    c.maximizeRiseCoeff = 1.0 - std::exp(-1.0 / (r * 0.5));
    c.meterPeriod = framesOf(r * 0.04);
    if (c.meterPeriod < 2) c.meterPeriod = 1;
    c.reductionMeterCoeff = 1.0 - std::exp(-1.0 / (r * 0.065));
    c.thresholdGlideCoeff = 1.0f - std::exp(-static_cast<float>(Vellumcrest::kChunk) / q);
    return c;
}

void compareRateFormulas(const std::vector<double>& rates) {
    Vellumcrest plugin;
    Plugin& host = plugin;
    int compared = 0;
    for (size_t i = 0; i < rates.size(); i += 7919) {
        const double r = rates[i];
        host.prepare(r, 64);
        const RateCoefficients c = coefficientsFor(r);
        const MakeupStage& m = plugin.makeup;
        const Meters& meters = plugin.meters;
        if (m.makeupCoeff != c.makeupCoeff || m.loudnessCoeff != c.loudnessCoeff ||
            m.peakHoldLength != c.peakHoldLength || m.peakDecay != c.peakDecay ||
            m.maximizeRiseCoeff != c.maximizeRiseCoeff || meters.meterPeriod != c.meterPeriod ||
            meters.reductionMeterCoeff != c.reductionMeterCoeff ||
            plugin.thresholdGlideCoeff != c.thresholdGlideCoeff)
            fail("the rate coefficient formulas no longer match the plug-in's prepare");
        ++compared;
    }
    if (compared < 90) fail("too few rates compared");
}

void rateCoefficients() {
    const std::vector<double> rates = sampleRates();
    compareRateFormulas(rates);
    Hash h;
    for (size_t i = 0; i < rates.size(); i += static_cast<size_t>(stride)) {
        const RateCoefficients c = coefficientsFor(rates[i]);
        h.add(c.makeupCoeff);
        h.add(c.loudnessCoeff);
        h.add(static_cast<uint64_t>(c.peakHoldLength));
        h.add(c.peakDecay);
        h.add(c.maximizeRiseCoeff);
        h.add(static_cast<uint64_t>(c.meterPeriod));
        h.add(c.reductionMeterCoeff);
        h.add(c.thresholdGlideCoeff);
    }
    report(h, "exp expf pow lround", "prepare's rate coefficients: rates 1001..768000 Hz + pulled");
}

// ---- Decays over a block of n frames: MakeupStage::updateAutoGain,
// 1 - pow(1 - loudnessCoeff, n), and Meters::decayReduction,
// pow(1 - reductionMeterCoeff, n).
void blockDecays() {
    {
        // The formulas against the plug-in: with both averages at 0 and block
        // means of 1 the output average becomes the block's weight; a meter at
        // 1 dB decays to the factor itself.
        auto makeup = std::make_unique<MakeupStage>();
        Meters meters;
        for (double r : {44100.0, 48000.0 * 1000.0 / 1001.0, 192000.0})
            for (int32_t n : {1, 31, 64, 4096, 65536, PowerSwitch::kLongestRingBlock}) {
                makeup->prepare(r);
                makeup->updateAutoGain(n, n, n);
                if (makeup->outputLoudness != 1.0 - std::pow(1.0 - makeup->loudnessCoeff, static_cast<double>(n)))
                    fail("the auto-gain decay formula no longer matches MakeupStage::updateAutoGain");
                meters.prepare(r);
                meters.reductionMeterDb = 1.0;
                meters.decayReduction(n);
                if (meters.reductionMeterDb != std::pow(1.0 - meters.reductionMeterCoeff, n))
                    fail("the meter decay formula no longer matches Meters::decayReduction");
            }
    }
    Hash usual;
    // Every stride-th (rate, n) pair, rates outermost.
    int32_t n = 1;
    for (double r : usualRates()) {
        const RateCoefficients c = coefficientsFor(r);
        const double loudnessBase = 1.0 - c.loudnessCoeff;
        const double meterBase = 1.0 - c.reductionMeterCoeff;
        for (; n <= PowerSwitch::kLongestRingBlock; n += static_cast<int32_t>(stride)) {
            usual.add(std::pow(loudnessBase, static_cast<double>(n)));
            usual.add(std::pow(meterBase, n));
        }
        n -= PowerSwitch::kLongestRingBlock;
    }
    report(usual, "pow", "n-frame decays, usual rates, every n from 1 to 2^20 - 128");
    Hash every;
    const std::vector<double> rates = sampleRates();
    for (size_t i = 0; i < rates.size(); i += static_cast<size_t>(stride)) {
        const RateCoefficients c = coefficientsFor(rates[i]);
        const double loudnessBase = 1.0 - c.loudnessCoeff;
        const double meterBase = 1.0 - c.reductionMeterCoeff;
        for (int32_t n = 1; n <= PowerSwitch::kLongestRingBlock; n *= 2) {
            every.add(std::pow(loudnessBase, static_cast<double>(n)));
            every.add(std::pow(meterBase, n));
        }
    }
    report(every, "pow", "n-frame decays, rates 1001..768000 Hz + pulled, n = 2^k");
}

// ---- The half-band filter design: sin of 64 fixed arguments.
void halfbandDesign() {
    Hash h;
    float coefficients[kHalfbandTaps];
    designHalfband(coefficients);
    for (float c : coefficients) h.add(c);
    // The raw sines, A pi/2 for the odd A in -63..63 that the design takes.
    for (int a = -63; a <= 63; a += 2) h.add(std::sin(a * 1.5707963267948966));
    report(h, "sin", "designHalfband and sin(A pi/2), A = -63, -61, ..., 63");
}

// ---- Mappings that would call powf, logf or roundf: none may be reachable.
void parameterMappings() {
    Vellumcrest plugin;
    Hash h;
    for (const Parameter& p : plugin.parameters) {
        if (p.kind == ParameterKind::Continuous && (p.logarithmic || p.skew != 1.0f))
            fail("a parameter maps through powf/logf now (skewed or logarithmic): add its values");
        if (p.kind == ParameterKind::Integer) fail("an integer parameter maps through roundf now: add its values");
        h.add(static_cast<uint64_t>(p.kind));
    }
    report(h, "powf logf roundf", "Parameter::toPlain/toNormalised: no parameter reaches them");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "functions") == 0) {
        for (const char* f : {"exp", "expf", "log", "log1p", "logf", "pow", "powf", "sin"}) std::printf("%s\n", f);
        return 0;
    }
    if (argc > 2) {
        std::fprintf(stderr, "usage: libm_identity [STRIDE] | functions\n");
        return 2;
    }
    if (argc == 2) stride = std::atoll(argv[1]);
    if (stride < 1) {
        std::fprintf(stderr, "libm_identity: the stride must be 1 or more\n");
        return 2;
    }
    sinceLastReport();
    parameterMappings();
    engineCoefficients();
    halfbandDesign();
    rateCoefficients();
    thresholdOffsets();
    gainFactors();
    kneeExponentials();
    detectorLevels();
    blockDecays();
    return failed ? 1 : 0;
}
