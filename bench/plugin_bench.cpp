// plugin-bench: whole-plug-in benchmark of Vellumcrest against the compressors
// a Linux user would otherwise pick, all loaded as a VST 2 host loads them,
// (when built with lilv) the LV2 editions of Vellumcrest and the peers,
// loaded as an LV2 host loads them, the VST 3 editions of Vellumcrest and
// ZamCompX2, loaded through the test host kit's VST 3 side, and their CLAP
// editions, loaded through its CLAP side as a CLAP host loads them.
//
// Every plug-in processes the same deterministic, music-like stereo signal at
// 48 kHz with settings that keep it compressing, in the same run, and the
// figures are medians over interleaved rounds, so that the ratios hold even
// on a machine whose speed drifts. Modes:
//   plugin-bench                  timing table (512- and 64-frame blocks)
//   plugin-bench --heap           heap bytes held per instance
//   plugin-bench --profile NAME   one subject only, for valgrind --tool=callgrind
//                                 (collection is switched on around processing)
//   plugin-bench --params PATH    parameter names and display texts of a plug-in
//   plugin-bench --count NAME     one subject only, for the qemu instruction
//                                 counter (bench/insn_count_plugin.c): 1 s of
//                                 warm-up, then an exact number of frames
//                                 between two markers (region 1), and the same
//                                 loop without processing (region 0)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <link.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testhost/ClapHost.h"
#include "testhost/Edition.h"
#include "testhost/Lv2Host.h"
#include "bench/InsnMarker.h"
#include "testhost/TestHost.h"
#include "testhost/Vst3Host.h"
#include "tests/robustness/AllocCounter.h"
#include "tests/robustness/TestSignal.h"
#include "tests/support/Parameters.h"

#if VELLUMCREST_BENCH_LV2
#include <lilv/lilv.h>
#endif

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BENCH_COLLECT_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#else
#define BENCH_COLLECT_TOGGLE() ((void)0)
#endif

namespace {

constexpr double kRate = 48000.0;
const char* const kLspCompressor = "/usr/lib/vst/lsp-plugins/compressor-stereo.so";
const char* const kLspLimiter = "/usr/lib/vst/lsp-plugins/limiter-stereo.so";
const char* const kZamCompX2 = "/usr/lib/vst/ZamCompX2-vst.so";
const char* const kZamCompX2Vst3 = "/usr/lib/vst3/ZamCompX2.vst3";
const char* const kZamCompX2Clap = "/usr/lib/clap/ZamCompX2.clap";

using Signal = testsignal::Stereo;

Signal makeSignal(double seconds) { return testsignal::music(kRate, seconds); }

// ---------------------------------------------------------------------------
// Setting a peer's parameters through what the host sees: names and the
// display texts of normalised values.

int32_t findParameter(testhost::Instance& instance, const std::string& name) {
    const int32_t count = instance.effect()->numParams;
    for (int32_t i = 0; i < count; ++i)
        if (instance.parameterName(i) == name) return i;
    return -1;
}

double displayedNumber(testhost::Instance& instance, int32_t index, float normalised) {
    instance.setParameter(index, normalised);
    const std::string text = instance.parameterDisplay(index);
    if (text.find("inf") != std::string::npos) return text[0] == '-' ? -1e30 : 1e30;
    return std::strtod(text.c_str(), nullptr);
}

// Bisects the normalised value whose display reads `target` (the display is
// monotonic in the value for the parameters used here).
float bisectDisplayed(const std::function<double(float)>& displayed, double target) {
    float lo = 0.0f, hi = 1.0f;
    const bool rising = displayed(1.0f) > displayed(0.0f);
    for (int i = 0; i < 40; ++i) {
        const float mid = 0.5f * (lo + hi);
        const bool below = displayed(mid) < target;
        if (below == rising)
            lo = mid;
        else
            hi = mid;
    }
    return std::fabs(displayed(lo) - target) < std::fabs(displayed(hi) - target) ? lo : hi;
}

bool setDisplayedNumber(testhost::Instance& instance, const std::string& name, double target) {
    const int32_t index = findParameter(instance, name);
    if (index < 0) return false;
    const float best = bisectDisplayed(
        [&](float v) { return displayedNumber(instance, index, v); }, target);
    instance.setParameter(index, best);
    return true;
}

// The same through a VST 3 controller (titles and the texts of values); the
// value found is added to `changes`, which the first process call delivers.
bool setDisplayedNumber3(testhost::Vst3Instance& instance, const std::string& title, double target,
                         std::vector<testhost::Vst3Point>& changes) {
    for (int32_t i = 0; i < instance.parameterCount(); ++i) {
        const testhost::Vst3ParameterInfo info = instance.parameterInfo(i);
        if (info.title != title) continue;
        const float best = bisectDisplayed(
            [&](float v) {
                const std::string text = instance.text(info.id, v);
                if (text.find("inf") != std::string::npos) return text[0] == '-' ? -1e30 : 1e30;
                return std::strtod(text.c_str(), nullptr);
            },
            target);
        instance.setValue(info.id, best);
        changes.push_back({info.id, 0, best});
        return true;
    }
    return false;
}

// Selects the first normalised value whose display starts with `text`.
bool setDisplayedChoice(testhost::Instance& instance, const std::string& name, const std::string& text) {
    const int32_t index = findParameter(instance, name);
    if (index < 0) return false;
    for (int k = 0; k <= 1000; ++k) {
        const float v = static_cast<float>(k) / 1000.0f;
        instance.setParameter(index, v);
        if (instance.parameterDisplay(index).rfind(text, 0) == 0) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// An LV2 plug-in found by URI with lilv: its binary, ports and defaults; the
// test host kit instantiates it (with urid:map and the block-length options)
// and runs it. Control inputs hold their defaults unless set by symbol.

struct Lv2Settings {
    std::string uri;
    std::vector<std::pair<std::string, float>> controls;  // symbol, value
};

#if VELLUMCREST_BENCH_LV2
class Lv2Plugin {
public:
    // Finds and instantiates `settings.uri`; check problem() afterwards.
    Lv2Plugin(const Lv2Settings& settings, int32_t block) {
        LilvWorld* world = lilv_world_new();
        lilv_world_load_all(world);
        // The bundle built beside this program, ahead of any installed one.
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, VELLUMCREST_LV2_BUNDLE "/");
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, settings.uri.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        if (plugin) describe(world, plugin, settings);
        else problem_ = "not installed";
        lilv_world_free(world);
        if (!problem_.empty()) return;

        library_ = std::make_unique<testhost::Lv2Library>(path_, settings.uri);
        if (!library_->ok()) {
            problem_ = "cannot load: " + library_->error();
            return;
        }
        testhost::Lv2Instance::Setup setup;
        setup.sampleRate = kRate;
        setup.maxBlockLength = block;
        instance_ = std::make_unique<testhost::Lv2Instance>(*library_, setup);
        if (!instance_->ok()) {
            problem_ = "refused to instantiate";
            return;
        }
        zeros_.assign(static_cast<size_t>(block), 0.0f);
        scratch_.assign(static_cast<size_t>(block), 0.0f);
        for (uint32_t p = 0; p < values_.size(); ++p) {
            switch (kinds_[p]) {
            case Kind::Control: instance_->connect(p, &values_[p]); break;
            case Kind::ExtraIn: instance_->connect(p, zeros_.data()); break;
            case Kind::ExtraOut: instance_->connect(p, scratch_.data()); break;
            default: instance_->connect(p, nullptr); break;  // audio per block; optional others
            }
        }
        instance_->activate();
    }

    const std::string& problem() const { return problem_; }

    void process(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
        instance_->connect(audioIn_[0], const_cast<float*>(inL));
        instance_->connect(audioIn_[1], const_cast<float*>(inR));
        instance_->connect(audioOut_[0], outL);
        instance_->connect(audioOut_[1], outR);
        instance_->run(static_cast<uint32_t>(frames));
    }

private:
    enum class Kind { Control, AudioIn, AudioOut, ExtraIn, ExtraOut, Optional };

    void describe(LilvWorld* world, const LilvPlugin* plugin, const Lv2Settings& settings) {
        char* path = lilv_file_uri_parse(
            lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
        path_ = path ? path : "";
        lilv_free(path);
        const uint32_t n = lilv_plugin_get_num_ports(plugin);
        std::vector<float> minimum(n), maximum(n), defaults(n);
        lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
        LilvNode* audio = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
        LilvNode* control = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
        LilvNode* input = lilv_new_uri(world, LILV_URI_INPUT_PORT);
        LilvNode* optional = lilv_new_uri(world, LV2_CORE__connectionOptional);
        values_.assign(n, 0.0f);
        kinds_.assign(n, Kind::Optional);
        int ins = 0, outs = 0;
        for (uint32_t p = 0; p < n; ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            const bool isInput = lilv_port_is_a(plugin, port, input);
            if (lilv_port_is_a(plugin, port, control)) {
                kinds_[p] = Kind::Control;
                values_[p] = std::isnan(defaults[p]) ? (std::isnan(minimum[p]) ? 0.0f : minimum[p])
                                                     : defaults[p];
                const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
                for (const auto& [name, value] : settings.controls)
                    if (name == symbol) values_[p] = value;
            } else if (lilv_port_is_a(plugin, port, audio)) {
                if (isInput) {
                    kinds_[p] = ins < 2 ? Kind::AudioIn : Kind::ExtraIn;
                    if (ins < 2) audioIn_[ins] = p;
                    ++ins;
                } else {
                    kinds_[p] = outs < 2 ? Kind::AudioOut : Kind::ExtraOut;
                    if (outs < 2) audioOut_[outs] = p;
                    ++outs;
                }
            } else if (!lilv_port_has_property(plugin, port, optional)) {
                problem_ = "has a port type this host cannot connect";
            }
        }
        if (ins < 2 || outs < 2) problem_ = "not a stereo effect";
        lilv_node_free(audio);
        lilv_node_free(control);
        lilv_node_free(input);
        lilv_node_free(optional);
    }

    std::string problem_;
    std::string path_;
    std::vector<float> values_;
    std::vector<Kind> kinds_;
    uint32_t audioIn_[2] = {0, 0};
    uint32_t audioOut_[2] = {0, 0};
    std::vector<float> zeros_, scratch_;
    std::unique_ptr<testhost::Lv2Library> library_;
    std::unique_ptr<testhost::Lv2Instance> instance_;
};
#else
// Built without lilv: LV2 subjects are listed as not measured.
class Lv2Plugin {
public:
    Lv2Plugin(const Lv2Settings&, int32_t) {}
    const std::string& problem() const { return problem_; }
    void process(const float*, const float*, float*, float*, int32_t) {}

private:
    std::string problem_ = "not measured (plugin-bench built without lilv)";
};
#endif

// ---------------------------------------------------------------------------
// Loads the module at `path` (a VST 3 bundle, a .clap) and creates its first
// plug-in; returns "" or why it is not measured.
template <class Module, class Instance>
std::string openModule(const std::string& path, std::unique_ptr<Module>& module,
                       std::unique_ptr<Instance>& instance) {
    if (!std::filesystem::exists(path)) return "not installed";
    module = std::make_unique<Module>(path);
    if (!module->ok()) return "cannot load: " + module->error();
    instance = std::make_unique<Instance>(*module);
    if (!instance->ok()) return "refused to instantiate: " + instance->error();
    return "";
}

// ---------------------------------------------------------------------------
// A VST 3 plug-in: its bundle loaded, the first audio module created with its
// controller and started at 48 kHz. Settings are found through the controller
// and reach the processor as input parameter changes at offset 0 of the
// first process call, as a host sends them; later calls carry none.

struct Vst3Settings {
    std::string bundle;
    // Fills the changes that set it up; false: settings not found.
    std::function<bool(testhost::Vst3Instance&, std::vector<testhost::Vst3Point>&)> configure;
};

class Vst3Plugin {
public:
    // Check problem() afterwards.
    Vst3Plugin(const Vst3Settings& settings, int32_t block) {
        problem_ = openModule(settings.bundle, module_, instance_);
        if (!problem_.empty()) return;
        if (!settings.configure(*instance_, pending_)) {
            problem_ = "parameters not found";
            return;
        }
        if (!instance_->start(kRate, block)) problem_ = "refused to start";
    }
    ~Vst3Plugin() {
        instance_.reset();  // before its module
    }
    Vst3Plugin(const Vst3Plugin&) = delete;
    Vst3Plugin& operator=(const Vst3Plugin&) = delete;

    const std::string& problem() const { return problem_; }

    void process(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
        float* in[2] = {const_cast<float*>(inL), const_cast<float*>(inR)};
        float* out[2] = {outL, outR};
        instance_->process(in, out, frames, pending_);
        pending_.clear();  // keeps its capacity: no allocation from here on
    }

private:
    std::string problem_;
    std::unique_ptr<testhost::Vst3Module> module_;
    std::unique_ptr<testhost::Vst3Instance> instance_;
    std::vector<testhost::Vst3Point> pending_;
};

// ---------------------------------------------------------------------------
// A CLAP plug-in: a .clap file, its parameters set by value events (their
// values are the plug-in's own plain values) in a flush before activation.

struct ClapSettings {
    std::string path;
    // Fills the events that set the subject up; false: parameters not found.
    std::function<bool(testhost::ClapInstance&, std::vector<testhost::ClapPoint>&)> configure;
};

// The id of the parameter named `name`, set to `value` (within its range).
bool setClapValue(testhost::ClapInstance& in, const std::string& name, double value,
                  std::vector<testhost::ClapPoint>& events) {
    for (uint32_t i = 0; i < in.paramCount(); ++i) {
        const testhost::ClapParamInfo p = in.paramInfo(i);
        if (p.name != name) continue;
        if (!(value >= p.minValue && value <= p.maxValue)) return false;
        events.push_back({p.id, 0, value});
        return true;
    }
    return false;
}

class ClapPlugin {
public:
    ClapPlugin(const ClapSettings& settings, int32_t block) {
        problem_ = openModule(settings.path, module_, instance_);
        if (!problem_.empty()) return;
        std::vector<testhost::ClapPoint> events;
        if (!settings.configure(*instance_, events)) {
            problem_ = "parameters not found";
            return;
        }
        instance_->flush(events);
        if (!instance_->start(kRate, static_cast<uint32_t>(block))) problem_ = "refused to start";
    }
    ~ClapPlugin() {
        instance_.reset();  // before its module
    }
    ClapPlugin(const ClapPlugin&) = delete;
    ClapPlugin& operator=(const ClapPlugin&) = delete;

    const std::string& problem() const { return problem_; }

    void process(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
        float* in[2] = {const_cast<float*>(inL), const_cast<float*>(inR)};
        float* out[2] = {outL, outR};
        instance_->process(in, out, static_cast<uint32_t>(frames), noEvents_);
    }

private:
    std::string problem_;
    std::unique_ptr<testhost::ClapModule> module_;
    std::unique_ptr<testhost::ClapInstance> instance_;
    const std::vector<testhost::ClapPoint> noEvents_;
};

// ---------------------------------------------------------------------------
// A Vellumcrest edition through the test host kit's edition driver: its
// module, and its settings as the core's plain values (set before the first
// block: the starting values).

struct EditionSettings {
    testhost::Format format = testhost::Format::Vst2;
    std::string path;
    std::vector<std::pair<int32_t, float>> plain;
};

// ---------------------------------------------------------------------------
// One benchmarked plug-in instance.

struct Subject {
    // A Vellumcrest subject, opened with the edition driver.
    Subject(std::string name_, EditionSettings edition_, bool silentInput_ = false)
        : name(std::move(name_)), silentInput(silentInput_), editionSettings(std::move(edition_)) {}

    Subject(std::string name_, std::string path_, std::function<bool(testhost::Instance&)> configure_,
            bool silentInput_ = false)
        : name(std::move(name_)), path(std::move(path_)), configure(std::move(configure_)),
          silentInput(silentInput_) {}

    // An LV2 subject: found by URI, set through its control ports.
    Subject(std::string name_, Lv2Settings lv2_) : name(std::move(name_)), lv2Settings(std::move(lv2_)) {}

    // A VST 3 subject: a bundle, set through its controller.
    Subject(std::string name_, Vst3Settings vst3_) : name(std::move(name_)), vst3Settings(std::move(vst3_)) {}

    // A CLAP subject: a .clap file, set by value events.
    Subject(std::string name_, ClapSettings clap_) : name(std::move(name_)), clapSettings(std::move(clap_)) {}

    std::string name;
    std::string key;  // the short name --profile and --count take
    std::string path;
    std::function<bool(testhost::Instance&)> configure;  // false: settings not found
    bool silentInput = false;
    Lv2Settings lv2Settings;  // uri empty: a VST 2 subject
    std::unique_ptr<Lv2Plugin> lv2;
    Vst3Settings vst3Settings;  // bundle empty: not a VST 3 subject
    std::unique_ptr<Vst3Plugin> vst3;
    ClapSettings clapSettings;  // path empty: not a CLAP subject
    std::unique_ptr<ClapPlugin> clap;

    EditionSettings editionSettings;  // path empty: not opened with the edition driver
    std::unique_ptr<testhost::Edition> edition;

    std::unique_ptr<testhost::Library> library;
    std::unique_ptr<testhost::Instance> instance;
    std::string problem;  // why it is not measured
    std::vector<float> zeros, outL, outR;
    int32_t position = 0;
    double sumIn = 0.0, sumOut = 0.0;
    std::vector<double> nsPerFrame;

    bool isLv2() const { return !lv2Settings.uri.empty(); }
    bool isVst3() const { return !vst3Settings.bundle.empty(); }
    bool isClap() const { return !clapSettings.path.empty(); }
    bool isEdition() const { return !editionSettings.path.empty(); }

    bool open(int32_t block) {
        if (isEdition()) {
            if (!std::filesystem::exists(editionSettings.path)) {
                problem = "not installed";
                return false;
            }
            edition = testhost::openEdition(editionSettings.format, editionSettings.path, kRate, block, problem);
            if (!edition) return false;
            for (const auto& [index, plain] : editionSettings.plain) edition->setPlain(index, plain);
            zeros.assign(static_cast<size_t>(block), 0.0f);
            outL.assign(static_cast<size_t>(block), 0.0f);
            outR.assign(static_cast<size_t>(block), 0.0f);
            return true;
        }
        if (isLv2() || isVst3() || isClap()) {
            if (isLv2()) {
                lv2 = std::make_unique<Lv2Plugin>(lv2Settings, block);
                problem = lv2->problem();
            } else if (isVst3()) {
                vst3 = std::make_unique<Vst3Plugin>(vst3Settings, block);
                problem = vst3->problem();
            } else {
                clap = std::make_unique<ClapPlugin>(clapSettings, block);
                problem = clap->problem();
            }
            zeros.assign(static_cast<size_t>(block), 0.0f);
            outL.assign(static_cast<size_t>(block), 0.0f);
            outR.assign(static_cast<size_t>(block), 0.0f);
            return problem.empty();
        }
        if (!std::filesystem::exists(path)) {
            problem = "not installed";
            return false;
        }
        library = std::make_unique<testhost::Library>(path);
        if (!library->ok()) {
            problem = "cannot load: " + library->error();
            return false;
        }
        instance = std::make_unique<testhost::Instance>(*library);
        instance->recordCalls = false;
        if (!instance->open()) {
            problem = "refused to instantiate";
            return false;
        }
        instance->dispatch(vst::effOpen);
        instance->setSampleRate(static_cast<float>(kRate));
        instance->setBlockSize(block);
        if (!configure(*instance)) {
            problem = "parameters not found";
            return false;
        }
        instance->resume();
        zeros.assign(static_cast<size_t>(block), 0.0f);
        outL.assign(static_cast<size_t>(block), 0.0f);
        outR.assign(static_cast<size_t>(block), 0.0f);
        return true;
    }

    // Processes `frames` frames of the signal (or of silence) in blocks.
    // Without `process` the loop runs the same way but calls nothing (the
    // instruction counter's baseline).
    void run(const Signal& signal, int32_t frames, int32_t block, bool measureLevels,
             bool process = true) {
        vst::AEffect* e = instance ? instance->effect() : nullptr;
        const int32_t nIn = e ? std::max(e->numInputs, 2) : 2;
        float* inputs[8];
        float* outputs[2] = {outL.data(), outR.data()};
        for (int32_t done = 0; done < frames;) {
            const int32_t m = std::min({block, frames - done, signal.frames() - position});
            if (silentInput) {
                inputs[0] = inputs[1] = zeros.data();
            } else {
                inputs[0] = const_cast<float*>(signal.left.data() + position);
                inputs[1] = const_cast<float*>(signal.right.data() + position);
            }
            for (int32_t c = 2; c < nIn && c < 8; ++c) inputs[c] = zeros.data();
            if (process) {
                if (edition)
                    edition->process(inputs, outputs, m);
                else if (e)
                    e->processReplacing(e, inputs, outputs, m);
                else if (lv2)
                    lv2->process(inputs[0], inputs[1], outputs[0], outputs[1], m);
                else if (vst3)
                    vst3->process(inputs[0], inputs[1], outputs[0], outputs[1], m);
                else
                    clap->process(inputs[0], inputs[1], outputs[0], outputs[1], m);
            }
            if (measureLevels) {
                for (int32_t j = 0; j < m; ++j) {
                    sumIn += double(inputs[0][j]) * inputs[0][j] + double(inputs[1][j]) * inputs[1][j];
                    sumOut += double(outL[static_cast<size_t>(j)]) * outL[static_cast<size_t>(j)] +
                              double(outR[static_cast<size_t>(j)]) * outR[static_cast<size_t>(j)];
                }
            }
            done += m;
            position += m;
            if (position >= signal.frames()) position = 0;
        }
    }

    double median() const {
        std::vector<double> v = nsPerFrame;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }
};

// Vellumcrest's own parameters, from its parameter table.
constexpr int32_t kVcThreshold = testparams::kThreshold, kVcRatio = testparams::kRatio,
                  kVcQuality = testparams::kQuality;

// What every subject is set to (ratio 4:1 throughout).
struct Settings {
    float thresholdDb = -30.0f;
    float attackMs = 10.0f;       // Vellumcrest: the attack step with this label
    float releaseMs = 300.0f;     // the peers' release; Vellumcrest keeps "Auto"
    const char* limiterOversampling = "Half x2";
};

// The timing table's settings, and the instruction counter's.
constexpr Settings kTimingSettings{};
constexpr Settings kCountSettings{-20.0f, 1.0f, 300.0f, "Full x2"};

// Vellumcrest's attack step labelled "<ms> ms" (step 0 when none is).
int32_t vcAttackStep(float ms) {
    char label[16];
    std::snprintf(label, sizeof label, "%g ms", static_cast<double>(ms));
    for (int32_t k = 0; k < vellumcrest::stepsOf(testparams::kAttack); ++k)
        if (std::strcmp(vellumcrest::kAttackSteps[k].label, label) == 0) return k;
    return 0;
}

std::vector<Subject> makeSubjects(const std::string& vellumcrest, const std::string& vellumcrest3,
                                  const Settings& set = kTimingSettings) {
    // Vellumcrest's settings in plain values: threshold in dB, ratio 4:1
    // (step 1), the attack step, quality step 0 (Native) or 1 (2x).
    auto vc = [set](testhost::Format format, const std::string& path, float quality) {
        return EditionSettings{format, path,
                               {{kVcThreshold, set.thresholdDb},
                                {kVcRatio, 1.0f},
                                {testparams::kAttack, static_cast<float>(vcAttackStep(set.attackMs))},
                                {kVcQuality, quality}}};
    };
    using testhost::Format;
    std::vector<Subject> subjects;
    // Each subject with the short name --profile and --count take.
    auto add = [&subjects](const char* key, auto&&... args) {
        subjects.emplace_back(std::forward<decltype(args)>(args)...);
        subjects.back().key = key;
    };
    add("native", "Vellumcrest Native", vc(Format::Vst2, vellumcrest, 0.0f));
    add("2x", "Vellumcrest 2x", vc(Format::Vst2, vellumcrest, 1.0f));
    add("asleep", "Vellumcrest asleep (silence)", vc(Format::Vst2, vellumcrest, 0.0f), true);
    add("lsp", "LSP Compressor Stereo", kLspCompressor, [set](testhost::Instance& in) {
                            return setDisplayedNumber(in, "al", set.thresholdDb) &&  // attack threshold
                                   setDisplayedNumber(in, "cr", 4.0) &&              // ratio
                                   setDisplayedNumber(in, "at", set.attackMs) &&     // attack ms
                                   setDisplayedNumber(in, "rt", set.releaseMs);      // release ms
                        });
    add("zam", "ZamCompX2", kZamCompX2, [set](testhost::Instance& in) {
                            return setDisplayedNumber(in, "Threshold", set.thresholdDb) &&
                                   setDisplayedNumber(in, "Ratio", 4.0) &&
                                   setDisplayedNumber(in, "Attack", set.attackMs) &&
                                   setDisplayedNumber(in, "Release", set.releaseMs);
                        });
    add("lsp-limiter", std::string("LSP Limiter Stereo, ") + set.limiterOversampling, kLspLimiter,
                          [set](testhost::Instance& in) {
                              return setDisplayedNumber(in, "th", -12.0) &&
                                     setDisplayedChoice(in, "ovs", set.limiterOversampling);
                          });
    // The LV2 editions, with the same settings through their control ports
    // (Vellumcrest's stepped ports take the numbers on their labels; LSP's
    // thresholds are linear gains: 10^(dB / 20)).
    const float lspThreshold = std::pow(10.0f, set.thresholdDb / 20.0f);
    add("lv2", "Vellumcrest LV2 Native",
                          Lv2Settings{"urn:corvallin:vellumcrest",
                                      {{"threshold", set.thresholdDb},
                                       {"ratio", 4.0f},
                                       {"attack", vellumcrest::kAttackSteps[vcAttackStep(set.attackMs)].value}}});
    add("lsp-lv2", "LSP Compressor Stereo LV2",
                          Lv2Settings{"http://lsp-plug.in/plugins/lv2/compressor_stereo",
                                      {{"al", lspThreshold}, {"cr", 4.0f}, {"at", set.attackMs}, {"rt", set.releaseMs}}});
    add("zam-lv2", "ZamCompX2 LV2",
                          Lv2Settings{"urn:zamaudio:ZamCompX2",
                                      {{"thr", set.thresholdDb}, {"rat", 4.0f}, {"att", set.attackMs}, {"rel", set.releaseMs}}});
    // The VST 3 editions: Vellumcrest with the settings of "Vellumcrest
    // Native" through the edition driver, ZamCompX2 with its own through its
    // controller.
    add("vst3", "Vellumcrest VST 3 Native", vc(Format::Vst3, vellumcrest3, 0.0f));
    add("zam-vst3", "ZamCompX2 VST 3",
                          Vst3Settings{kZamCompX2Vst3, [set](testhost::Vst3Instance& in,
                                                             std::vector<testhost::Vst3Point>& changes) {
                                           return setDisplayedNumber3(in, "Threshold", set.thresholdDb, changes) &&
                                                  setDisplayedNumber3(in, "Ratio", 4.0, changes) &&
                                                  setDisplayedNumber3(in, "Attack", set.attackMs, changes) &&
                                                  setDisplayedNumber3(in, "Release", set.releaseMs, changes);
                                       }});
    // The CLAP editions: Vellumcrest with the settings of "Vellumcrest
    // Native" through the edition driver, ZamCompX2 with its own by name.
    add("clap", "Vellumcrest CLAP Native", vc(Format::Clap, VELLUMCREST_CLAP_PATH, 0.0f));
    add("zam-clap", "ZamCompX2 CLAP",
                          ClapSettings{kZamCompX2Clap, [set](testhost::ClapInstance& in,
                                                             std::vector<testhost::ClapPoint>& events) {
                                           return setClapValue(in, "Threshold", set.thresholdDb, events) &&
                                                  setClapValue(in, "Ratio", 4.0, events) &&
                                                  setClapValue(in, "Attack", set.attackMs, events) &&
                                                  setClapValue(in, "Release", set.releaseMs, events);
                                       }});
    return subjects;
}

struct Options {
    std::string plugin = VELLUMCREST_PLUGIN_PATH;
    std::string bundle3 = VELLUMCREST_VST3_BUNDLE;
    int rounds = 21;
    double seconds = 2.0;
    std::vector<int32_t> blocks = {512, 64};
};

double dB(double ratio) { return 10.0 * std::log10(ratio); }

// CPU time of the calling thread: on a shared machine, time spent waiting
// for a core would otherwise count against whichever plug-in was running.
double threadNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The subject with the short name `key`, or null.
Subject* findSubject(std::vector<Subject>& subjects, const std::string& key) {
    for (Subject& s : subjects)
        if (s.key == key) return &s;
    return nullptr;
}

// The median time per frame of subject `key` in this run; 0 when it was not
// measured.
double medianOf(std::vector<Subject>& subjects, const char* key) {
    const Subject* s = findSubject(subjects, key);
    return s && s->problem.empty() ? s->median() : 0.0;
}

// The short names of the subjects, for messages (`counted`: only those
// --count takes).
std::string subjectKeys(const std::vector<Subject>& subjects, bool counted) {
    std::string list;
    for (const Subject& s : subjects) {
        if (counted && s.isLv2()) continue;
        list += (list.empty() ? "" : ", ") + s.key;
    }
    return list;
}

int runTable(const Options& options) {
    const Signal signal = makeSignal(8.0);
    const auto frames = static_cast<int32_t>(options.seconds * kRate);
    std::printf("plugin-bench: %d Hz stereo, music-like signal (-6 dBFS peaks), %.1f s per round, "
                "median of %d interleaved rounds (thread CPU time)\n",
                static_cast<int>(kRate), options.seconds, options.rounds);
    std::printf("Vellumcrest: %s\n\n", options.plugin.c_str());
    struct Goal {
        double native = 0, twice = 0, asleep = 0, lsp = 0, lv2 = 0, vst3 = 0, clap = 0;
    };
    std::vector<std::pair<int32_t, Goal>> goals;
    for (const int32_t block : options.blocks) {
        std::vector<Subject> subjects = makeSubjects(options.plugin, options.bundle3);
        for (Subject& s : subjects) {
            if (!s.open(block)) continue;
            // Warm-up: one full pass of the arrangement (and into sleep for the
            // silent subject), so every subject is timed in its steady state.
            s.run(signal, signal.frames(), block, false);
        }
        for (int r = 0; r < options.rounds; ++r) {
            for (Subject& s : subjects) {
                if (!s.problem.empty()) continue;
                const double t0 = threadNanoseconds();
                s.run(signal, frames, block, false);
                const double t1 = threadNanoseconds();
                s.nsPerFrame.push_back((t1 - t0) / frames);
            }
        }
        for (Subject& s : subjects)
            if (s.problem.empty()) s.run(signal, signal.frames(), block, true);  // levels, untimed

        const double reference = medianOf(subjects, "native");
        std::printf("%d-frame blocks\n", block);
        std::printf("  %-30s %10s %10s %12s\n", "plug-in", "ns/frame", "x Native", "out-in dB");
        for (Subject& s : subjects) {
            if (!s.problem.empty()) {
                std::printf("  %-30s %s\n", s.name.c_str(), s.problem.c_str());
                continue;
            }
            const double m = s.median();
            char ratio[32] = "-", level[32] = "-";
            if (reference > 0) std::snprintf(ratio, sizeof ratio, "%.3f", m / reference);
            if (!s.silentInput && s.sumIn > 0 && s.sumOut > 0)
                std::snprintf(level, sizeof level, "%+.1f", dB(s.sumOut / s.sumIn));
            std::printf("  %-30s %10.2f %10s %12s\n", s.name.c_str(), m, ratio, level);
        }
        Goal g;
        g.native = medianOf(subjects, "native");
        g.twice = medianOf(subjects, "2x");
        g.asleep = medianOf(subjects, "asleep");
        g.lsp = medianOf(subjects, "lsp");
        g.lv2 = medianOf(subjects, "lv2");
        g.vst3 = medianOf(subjects, "vst3");
        g.clap = medianOf(subjects, "clap");
        goals.emplace_back(block, g);
        std::printf("\n");
    }
    std::printf("goals (ratios measured side by side in this run)\n");
    for (const auto& [block, g] : goals) {
        auto line = [block](const char* what, double a, double b, double limit, const char* form) {
            if (a <= 0 || b <= 0) {
                std::printf("  %4d  %-36s not measured\n", block, what);
                return;
            }
            const double r = a / b;
            std::printf("  %4d  %-36s %7.3f  (goal %s %.2f) %s\n", block, what, r, form, limit,
                        r <= limit ? "met" : "MISSED");
        };
        line("Native / LSP Compressor Stereo", g.native, g.lsp, 0.8, "<=");
        line("2x / LSP Compressor Stereo", g.twice, g.lsp, 1.5, "<=");
        line("asleep / Native awake", g.asleep, g.native, 0.02, "<");
        line("LV2 / VST 2 Native (same cost)", g.lv2, g.native, 1.05, "<=");
        line("VST 3 / VST 2 Native (same cost)", g.vst3, g.native, 1.05, "<=");
        line("CLAP / VST 2 Native (same cost)", g.clap, g.native, 1.05, "<=");
    }
    return 0;
}

// Heap held per instance: live bytes after the instance has been built,
// prepared for 48 kHz with 8192-frame blocks and has processed in both
// qualities, minus the live bytes before it was built.
int runHeap(const Options& options) {
    if (!alloccount::active()) {
        std::printf("heap accounting is not active in this build\n");
        return 1;
    }
    const Signal signal = makeSignal(1.0);
    std::printf("heap per instance at 48 kHz, blocks up to 8192 frames (usable bytes from the allocator)\n");
    std::printf("  %-30s %12s %12s %10s\n", "plug-in", "held bytes", "peak bytes", "KiB held");
    std::vector<Subject> subjects = makeSubjects(options.plugin, options.bundle3);
    for (size_t k = 0; k < subjects.size(); ++k) {
        Subject& s = subjects[k];
        if (k == 1 || k == 2) continue;  // the same plug-in as the first subject
        if (s.isLv2() || s.isVst3() || s.isClap()) continue;  // heap is measured for the VST 2 editions
        if (s.isEdition()) {
            // Vellumcrest's VST 2 edition, set up through its raw instance so
            // that only the plug-in's own allocations are counted.
            if (s.editionSettings.format != testhost::Format::Vst2) continue;
            s.path = s.editionSettings.path;
            s.configure = [plain = s.editionSettings.plain](testhost::Instance& in) {
                for (const auto& [index, value] : plain) {
                    const vellumcrest::ParameterInfo& p = vellumcrest::kParameterTable[index];
                    in.setParameter(index, p.steps > 0 ? value / static_cast<float>(p.steps - 1)
                                                       : (value - p.minValue) / (p.maxValue - p.minValue));
                }
                return true;
            };
        }
        if (!std::filesystem::exists(s.path)) {
            std::printf("  %-30s not installed\n", s.name.c_str());
            continue;
        }
        s.library = std::make_unique<testhost::Library>(s.path);
        if (!s.library->ok()) {
            std::printf("  %-30s cannot load\n", s.name.c_str());
            continue;
        }
        s.instance = std::make_unique<testhost::Instance>(*s.library);
        s.instance->recordCalls = false;
        s.zeros.assign(8192, 0.0f);
        s.outL.assign(8192, 0.0f);
        s.outR.assign(8192, 0.0f);
        const int64_t before = alloccount::liveBytes();
        alloccount::resetPeak();
        if (!s.instance->open()) continue;
        s.instance->dispatch(vst::effOpen);
        s.instance->setSampleRate(static_cast<float>(kRate));
        s.instance->setBlockSize(8192);
        const int64_t afterSetup = alloccount::liveBytes();
        s.configure(*s.instance);  // display texts allocate in the host; not counted below
        const int64_t configureCost = alloccount::liveBytes() - afterSetup;
        s.instance->resume();
        s.run(signal, signal.frames(), 8192, false);
        if (k == 0) {  // Vellumcrest: the other quality as well
            s.instance->setParameter(kVcQuality, 1.0f);
            s.run(signal, signal.frames(), 8192, false);
        }
        const int64_t held = alloccount::liveBytes() - before - configureCost;
        const int64_t peak = alloccount::peakBytes() - before;
        const std::string name = k == 0 ? std::string("Vellumcrest, both qualities") : s.name;
        std::printf("  %-30s %12lld %12lld %10.1f\n", name.c_str(), static_cast<long long>(held),
                    static_cast<long long>(peak), static_cast<double>(held) / 1024.0);
        s.instance.reset();
    }
    return 0;
}

int runProfile(const Options& options, const std::string& which) {
    std::vector<Subject> subjects = makeSubjects(options.plugin, options.bundle3);
    if (Subject* found = findSubject(subjects, which)) {
        Subject& s = *found;
        const int32_t block = options.blocks.front();
        if (!s.open(block)) {
            std::printf("%s: %s\n", s.name.c_str(), s.problem.c_str());
            return 1;
        }
        const Signal signal = makeSignal(8.0);
        s.run(signal, signal.frames(), block, false);
        const auto frames = static_cast<int32_t>(options.seconds * kRate);
        BENCH_COLLECT_TOGGLE();
        s.run(signal, frames, block, false);
        BENCH_COLLECT_TOGGLE();
        std::printf("%s: %d frames in %d-frame blocks processed (divide the collected Ir by %d)\n",
                    s.name.c_str(), frames, block, frames);
        return 0;
    }
    std::printf("unknown subject %s (%s)\n", which.c_str(), subjectKeys(subjects, false).c_str());
    return 2;
}

// Every loaded object and its load address, for the counter's per-function
// profile (block addresses minus the base give offsets into the file).
int printLibrary(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name && info->dlpi_name[0])
        std::printf("library 0x%llx %s\n", static_cast<unsigned long long>(info->dlpi_addr),
                    info->dlpi_name);
    return 0;
}

// Instruction counting under qemu with bench/insn_count_plugin.c: the count
// settings, 1 s of warm-up, then `frames` frames in blocks between the
// markers of region 1, and the same loop without processing in region 0.
int runCount(const Options& options, const std::string& which, int32_t frames) {
    std::vector<Subject> subjects = makeSubjects(options.plugin, options.bundle3, kCountSettings);
    // The LV2 subjects need lilv, which the ARM builds do not link: not counted.
    Subject* found = findSubject(subjects, which);
    if (found && !found->isLv2()) {
        Subject& s = *found;
        const int32_t block = options.blocks.front();
        if (!s.open(block)) {
            std::printf("%s: %s\n", s.name.c_str(), s.problem.c_str());
            return 1;
        }
        const Signal signal = makeSignal(8.0);
        s.run(signal, static_cast<int32_t>(kRate), block, false);
        const int32_t position = s.position;
        insnmarker::markStart(0);
        s.run(signal, frames, block, false, false);
        insnmarker::markEnd(0);
        s.position = position;
        insnmarker::markStart(1);
        s.run(signal, frames, block, false);
        insnmarker::markEnd(1);
        std::printf("subject %s\nframes %d\nblock %d\n", s.name.c_str(), frames, block);
        dl_iterate_phdr(printLibrary, nullptr);
        return 0;
    }
    std::printf("unknown subject %s (%s)\n", which.c_str(), subjectKeys(subjects, true).c_str());
    return 2;
}

int runParams(const std::string& path) {
    testhost::Library library(path);
    if (!library.ok()) {
        std::printf("%s\n", library.error().c_str());
        return 1;
    }
    testhost::Instance instance(library);
    instance.recordCalls = false;
    vst::AEffect* e = instance.open();
    if (!e) return 1;
    instance.dispatch(vst::effOpen);
    std::printf("inputs %d, outputs %d, parameters %d\n", e->numInputs, e->numOutputs, e->numParams);
    for (int32_t i = 0; i < e->numParams; ++i)
        std::printf("%3d  %-24s %-16s %-6s %.6f\n", i, instance.parameterName(i).c_str(),
                    instance.parameterDisplay(i).c_str(), instance.parameterLabel(i).c_str(),
                    instance.getParameter(i));
    return 0;
}

void usage() {
    std::printf(
        "usage: plugin-bench [--plugin PATH] [--vst3 BUNDLE] [--rounds N] [--seconds S] [--blocks 512,64]\n"
        "       plugin-bench --heap\n"
        "       plugin-bench --profile native|2x|asleep|lsp|zam|lsp-limiter|lv2|lsp-lv2|zam-lv2|vst3|zam-vst3|\n"
        "                              clap|zam-clap\n"
        "                    [--seconds S] [--blocks B]\n"
        "       plugin-bench --params PATH\n"
        "       plugin-bench --count native|2x|asleep|lsp|zam|lsp-limiter|vst3|zam-vst3|clap|zam-clap\n"
        "                  [--frames N] [--blocks B]\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string mode = "table", subject;
    int32_t countFrames = 49152;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--plugin") {
            options.plugin = value();
        } else if (a == "--vst3") {
            options.bundle3 = value();
        } else if (a == "--rounds") {
            options.rounds = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--seconds") {
            options.seconds = std::max(0.01, std::atof(value().c_str()));
        } else if (a == "--blocks") {
            options.blocks.clear();
            const std::string list = value();
            for (size_t p = 0; p < list.size();) {
                const size_t q = list.find(',', p);
                const int b = std::atoi(list.substr(p, q - p).c_str());
                if (b > 0 && b <= 8192) options.blocks.push_back(b);
                p = q == std::string::npos ? list.size() : q + 1;
            }
            if (options.blocks.empty()) options.blocks = {512};
        } else if (a == "--heap") {
            mode = "heap";
        } else if (a == "--profile") {
            mode = "profile";
            subject = value();
        } else if (a == "--count") {
            mode = "count";
            subject = value();
        } else if (a == "--frames") {
            countFrames = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--params") {
            mode = "params";
            subject = value();
        } else {
            usage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    if (mode == "heap") return runHeap(options);
    if (mode == "profile") return runProfile(options, subject);
    if (mode == "params") return runParams(subject);
    if (mode == "count") return runCount(options, subject, countFrames);
    return runTable(options);
}
