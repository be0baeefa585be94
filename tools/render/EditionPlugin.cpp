#include "tools/render/EditionPlugin.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "compressor/Identity.h"
#include "compressor/ParameterTable.h"
#include "framework/StateCodec.h"

namespace render {

namespace {

using vellumcrest::kParameterCount;
using vellumcrest::kParameterTable;

class EditionPlugin final : public HostedPlugin {
public:
    EditionPlugin(testhost::Format format, std::string path) : format_(format), path_(std::move(path)) {}

    // Opens the edition for `rate` and `block`; false with `error`.
    bool open(double rate, int32_t block, std::string& error) {
        edition_ = testhost::openEdition(format_, path_, rate, block, error);
        if (!edition_) return false;
        rate_ = rate;
        block_ = block;
        return true;
    }

    // The parameters from the plug-in's table, their texts from the edition.
    void describe() {
        const vellumcrest::Identity& id = vellumcrest::kIdentity;
        formatName = testhost::formatName(format_);
        effectName = id.name;
        vendorName = id.vendor;
        productName = id.name;
        uniqueId = id.vst2UniqueId;
        version = vellumcrest::vst2Version();
        numInputs = numOutputs = 2;
        tail = -1;
        for (int32_t i = 0; i < kParameterCount; ++i) plain_[i] = kParameterTable[i].defaultValue;
        params_.clear();
        for (int32_t i = 0; i < kParameterCount; ++i) {
            const vellumcrest::ParameterInfo& t = kParameterTable[i];
            ParamInfo p;
            p.index = i;
            p.id = t.id;
            p.name = t.name;
            p.label = t.unit;
            p.readOut = t.readOut();
            p.defaultText = edition_->text(i, t.defaultValue);
            if (t.steps > 0) {
                p.kind = t.kind == ParameterKind::Switch ? ParamKind::Switch : ParamKind::Stepped;
                p.minInteger = 0;
                p.maxInteger = t.steps - 1;
                for (int32_t k = 0; k < t.steps; ++k) p.choices.push_back(edition_->text(i, static_cast<float>(k)));
            }
            p.lowText = edition_->text(i, t.minValue);
            p.highText = edition_->text(i, t.maxValue);
            p.lowValue = t.minValue;
            p.highValue = t.maxValue;
            params_.push_back(std::move(p));
        }
    }

    // The latency the edition reports once it has run (LV2 writes its
    // latency port while running): asked of a second instance given one
    // frame of silence, so that the rendering one starts untouched.
    bool measureLatency(std::string& error) {
        std::unique_ptr<testhost::Edition> probe = testhost::openEdition(format_, path_, rate_, block_, error);
        if (!probe) return false;
        float silence[2] = {0.0f, 0.0f};
        float out[2];
        const float* in[2] = {&silence[0], &silence[1]};
        float* outs[2] = {&out[0], &out[1]};
        probe->process(in, outs, 1);
        latency = static_cast<int32_t>(probe->latency());
        return true;
    }

    std::string display(int32_t index) override {
        if (index < 0 || index >= kParameterCount) return {};
        return edition_->text(index, plain_[index]);
    }
    double reductionDb() override { return edition_->readOuts().gainReduction; }

    std::vector<uint8_t> getChunk() override { return edition_->saveState(); }
    bool setChunk(const std::vector<uint8_t>& chunk) override {
        // The values the state holds are not known here, so the texts shown
        // afterwards (display) would be the old ones: read them back from
        // a state the codec can read, else keep the defaults' record.
        if (!edition_->loadState(chunk)) return false;
        adoptState(chunk);
        return true;
    }

    void start(double sampleRate, int32_t blockSize) override {
        if (sampleRate == rate_ && blockSize == block_) return;
        // Prepared for other values at opening: a new instance with the
        // state and values the old one had.
        const std::vector<uint8_t> state = edition_->saveState();
        std::string error;
        std::unique_ptr<testhost::Edition> old = std::move(edition_);
        if (!open(sampleRate, blockSize, error)) {
            edition_ = std::move(old);
            return;
        }
        edition_->loadState(state);
        for (int32_t i = 0; i < kParameterCount; ++i)
            if (!kParameterTable[i].readOut()) edition_->setPlain(i, plain_[i]);
    }
    void process(float* inL, float* inR, float* outL, float* outR, int32_t frames) override {
        const float* in[2] = {inL, inR};
        float* out[2] = {outL, outR};
        edition_->process(in, out, frames);
    }
    void stop() override {}

private:
    bool enterText(const ParamInfo& p, const std::string& text) override {
        float plain;
        if (!plainOfText(p.index, text, plain)) return false;
        plain_[p.index] = plain;
        edition_->setPlain(p.index, plain);
        return true;
    }

    // A typed text as the plain value: a stepped parameter's label, the
    // edition's text of a step or the number a step reads as; a continuous
    // one's number, with or without its unit after it.
    bool plainOfText(int32_t index, const std::string& text, float& plain) {
        const vellumcrest::ParameterInfo& t = kParameterTable[index];
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        const bool numeric = end != text.c_str();
        std::string rest = numeric ? std::string(end) : text;
        while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
        if (t.steps > 0) {
            for (int32_t k = 0; k < t.steps; ++k) {
                if (text == t.label(k) || text == params_[static_cast<size_t>(index)].choices[static_cast<size_t>(k)] ||
                    (numeric && rest.empty() && number == static_cast<double>(t.stepValue(k)))) {
                    plain = static_cast<float>(k);
                    return true;
                }
            }
            return false;
        }
        if (!numeric || !std::isfinite(number) || !(rest.empty() || rest == t.unit)) return false;
        if (number < t.minValue || number > t.maxValue) return false;
        plain = static_cast<float>(number);
        return true;
    }

    // The values of a loaded state, where its bytes are the plug-in's state
    // record (VST 3, CLAP); an LV2 record holds the port values instead.
    void adoptState(const std::vector<uint8_t>& chunk) {
        if (auto state = statecodec::parse(chunk.data(), chunk.size())) {
            for (const statecodec::SavedEntry& e : state->entries)
                for (int32_t i = 0; i < kParameterCount; ++i)
                    if (e.id == kParameterTable[i].id) plain_[i] = e.plain;
            return;
        }
        if (format_ == testhost::Format::Lv2) {
            // Native-endian floats, one per settable parameter in order: port
            // values, which are the step's number for stepped ones.
            size_t at = 0;
            for (int32_t i = 0; i < kParameterCount; ++i) {
                const vellumcrest::ParameterInfo& t = kParameterTable[i];
                if (t.readOut() || at + sizeof(float) > chunk.size()) continue;
                float v;
                std::memcpy(&v, chunk.data() + at, sizeof v);
                at += sizeof v;
                if (t.steps == 0) {
                    plain_[i] = v;
                    continue;
                }
                for (int32_t k = 0; k < t.steps; ++k)
                    if (t.stepValue(k) == v) plain_[i] = static_cast<float>(k);
            }
        }
    }

    testhost::Format format_;
    std::string path_;
    std::unique_ptr<testhost::Edition> edition_;
    float plain_[kParameterCount] = {};
    double rate_ = 0.0;
    int32_t block_ = 0;
};

}  // namespace

std::unique_ptr<HostedPlugin> loadEdition(testhost::Format format, const std::string& path,
                                          double sampleRate, int32_t blockSize, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = "cannot load plug-in " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    auto plugin = std::make_unique<EditionPlugin>(format, path);
    std::string why;
    if (!plugin->open(sampleRate, blockSize, why) || !plugin->measureLatency(why)) {
        error = "cannot load plug-in " + path + " (" + testhost::formatName(format) + "): " + why;
        return nullptr;
    }
    plugin->describe();
    return plugin;
}

}  // namespace render
