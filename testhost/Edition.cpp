/*
 * Loads the plug-in in any of four formats and drives it through one interface whose values are
 * plain values. openEdition picks the class for the format; its constructor loads the module,
 * creates the instance and starts it, and a failure at any stage leaves a reason and ok() false,
 * which opened() turns into null. VST 2 and LV2 take a value at once and have splitBlock cut each
 * block at the change offsets. VST 3 and CLAP share ValueEdition, which queues values as points
 * and hands the queue over in the next process call, with a small Side struct supplying what
 * differs between them. Values set before the first block must become starting values, so all but
 * LV2 restart the instance then, while LV2 counts on its first run to reset.
 */
#include "testhost/Edition.h"

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "compressor/ParameterTable.h"
#include "lv2/Ports.h"
#include "testhost/ClapHost.h"
#include "testhost/Lv2Host.h"
#include "testhost/TestHost.h"
#include "testhost/Vst3Host.h"

namespace testhost {

namespace {

using vellumcrest::kParameterCount;
using vellumcrest::kParameterTable;
using vellumcrest::ParameterInfo;

// The size test comes first because s.size() - n would wrap for a name shorter than the tail. A
// name that equals the tail counts as ending in it.
bool endsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Through opendir and access rather than stat: the old C library check runs
// this code under glibc 2.31, which has no stat symbol (glibc 2.33 added it).
bool isFolder(const std::string& path) {
    // A folder that cannot be opened, for instance for lack of read permission, is reported as no
    // folder.
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    closedir(dir);
    return true;
}

// A readable file that is not a folder.
bool isReadableFile(const std::string& path) {
    // access grants R_OK to folders as well, so the second test is what keeps them out.
    return access(path.c_str(), R_OK) == 0 && !isFolder(path);
}

// Works on its own copy. "a.lv2//" becomes "a.lv2", while "/" alone stays, since the loop stops at
// one character.
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Guards the parameter table and the LV2 port array, which are indexed without any further check.
bool validIndex(int32_t index) { return index >= 0 && index < kParameterCount; }

// The core's normalised value of a plain value (its cell): a step number
// over the last step, a continuous value linear over its range, limited.
float normalisedOf(int32_t index, float plain) {
    const ParameterInfo& p = kParameterTable[index];
    float t;
    if (p.steps > 0) {
        // Step 3 of 5 gives 3 / 4 = 0.75. The table must give a stepped parameter at least two
        // steps, or the divisor is zero.
        t = plain / static_cast<float>(p.steps - 1);
    } else {
        // On a range of -60 to 0, -15 gives 45 / 60 = 0.75, and -70 is first raised to -60 and
        // gives 0.
        float x = plain < p.minValue ? p.minValue : plain;
        x = x > p.maxValue ? p.maxValue : x;
        t = (x - p.minValue) / (p.maxValue - p.minValue);
    }
    // Stepped values were not limited above: step 5 of 5 steps gives 1.25 here and is cut to 1.
    return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
}

// The plain value of a continuous parameter's cell, as the core computes it.
float plainOfCell(int32_t index, float cell) {
    const ParameterInfo& p = kParameterTable[index];
    const float v = cell < 0.0f ? 0.0f : (cell > 1.0f ? 1.0f : cell);
    // The inverse of normalisedOf for continuous parameters only; steps are not looked at. 0.75 on
    // -60 to 0 gives 45 - 60 = -15. fma rounds once, where a separate multiply and add could
    // differ in the last bit.
    return std::fma(v, p.maxValue - p.minValue, p.minValue);
}

ReadOuts defaultReadOuts() {
    // The order follows the fields of ReadOuts, as this is aggregate initialisation.
    return {kParameterTable[vellumcrest::kInLevel].defaultValue,
            kParameterTable[vellumcrest::kOutLevel].defaultValue,
            kParameterTable[vellumcrest::kGainRed].defaultValue};
}

// An index that is not one of the three read-outs is ignored.
void storeReadOut(ReadOuts& r, int32_t index, float plain) {
    if (index == vellumcrest::kInLevel) r.inLevel = plain;
    else if (index == vellumcrest::kOutLevel) r.outLevel = plain;
    else if (index == vellumcrest::kGainRed) r.gainReduction = plain;
}

// The value VST 3 and CLAP hosts give a parameter: the power switch is the
// inverted bypass.
double hostSide(int32_t index, double value) {
    // Works on plain and on normalised values alike, as a two-step switch is 0 or 1 in both: power
    // on, 1, becomes bypass 0. Applying it twice gives the value back.
    return kParameterTable[index].role == ParameterRole::Enable ? 1.0 - value : value;
}

// Splits a block at the changes' offsets: calls apply(change) for each
// change as its frame is reached and run(from, to) for each stretch between.
template <class Apply, class Run>
void splitBlock(int32_t frames, std::span<const TimedChange> changes, Apply apply, Run run) {
    // With 64 frames and changes at 0, 16, 16 and 40: apply the first, run 0 to 16, apply two, run
    // 16 to 40, apply the last, run 40 to 64. Changes must be in offset order; one that comes late
    // in the list is applied at the frame already reached.
    int32_t from = 0;
    size_t k = 0;
    while (from < frames) {
        while (k < changes.size() && changes[k].offset <= from) apply(changes[k++]);
        int32_t to = frames;
        // Everything at or before `from` has been applied by now, so the next offset lies beyond
        // it. Each stretch therefore has at least one frame and the loop moves forward.
        if (k < changes.size() && changes[k].offset < frames) to = changes[k].offset;
        run(from, to);
        from = to;
    }
    while (k < changes.size()) apply(changes[k++]);  // offsets past the block: at its end
}

// ---- VST 2: setParameter with the core's normalised value; a block with
// changes inside is processed in pieces.
class Vst2Edition final : public Edition {
public:
    // Each early return leaves ok_ false, and the destructor copes with every stage reached.
    // library_ is loaded before instance_ is built on it, by the order of the members.
    Vst2Edition(const std::string& path, double rate, int32_t maxBlock, std::string& error)
        : library_(path), instance_(library_) {
        if (!library_.ok()) {
            error = library_.error();
            return;
        }
        instance_.recordCalls = false;
        if (!instance_.open()) {
            error = "the VST 2 entry point refused to instantiate";
            return;
        }
        // The plug-in is opened first, then told its rate and block size while still suspended,
        // and resumed last, as VST 2 expects these settings before processing is switched on.
        instance_.dispatch(vst::effOpen);
        instance_.setSampleRate(static_cast<float>(rate));
        instance_.setBlockSize(maxBlock);
        instance_.resume();
        ok_ = true;
    }
    ~Vst2Edition() override {
        // Only a finished constructor has resumed the plug-in, so only then is there something to
        // suspend. Closing needs just an effect, which can exist without ok_.
        if (ok_) instance_.suspend();
        if (instance_.effect()) instance_.close();
    }
    bool ok() const { return ok_; }

    Format format() const override { return Format::Vst2; }
    void setPlain(int32_t index, float plain) override {
        if (!validIndex(index)) return;
        instance_.setParameter(index, normalisedOf(index, plain));
        // Once set, the flag stays until process restarts the plug-in. After the first block it is
        // never set again, so later values are ordinary changes.
        setBeforeFirstBlock_ = setBeforeFirstBlock_ || !ran_;
    }
    bool process(const float* const* inputs, float* const* outputs, int32_t frames,
                 std::span<const TimedChange> changes) override {
        if (setBeforeFirstBlock_) {
            // Restarted, so that the values set so far are the starting ones.
            instance_.suspend();
            instance_.resume();
            setBeforeFirstBlock_ = false;
        }
        // Must come before splitBlock: its changes go through setPlain, and with ran_ still false
        // a change inside the first block would ask for another restart at the second.
        ran_ = true;
        splitBlock(
            frames, changes, [this](const TimedChange& c) { setPlain(c.index, c.plain); },
            [&](int32_t from, int32_t to) {
                // The host call takes non-const inputs, hence the casts. All four pointers move on
                // by `from`, so each stretch continues where the last one ended.
                instance_.processStereo(const_cast<float*>(inputs[0]) + from,
                                        const_cast<float*>(inputs[1]) + from, outputs[0] + from,
                                        outputs[1] + from, to - from);
            });
        return true;
    }
    ReadOuts readOuts() const override {
        ReadOuts r;
        // The plug-in shows its read-outs as normalised parameters, so each goes through
        // plainOfCell to become dB.
        for (int32_t index : vellumcrest::kReadOuts)
            storeReadOut(r, index, plainOfCell(index, instance_.getParameter(index)));
        return r;
    }
    std::vector<uint8_t> saveState() override { return instance_.getChunk(); }
    bool loadState(const std::vector<uint8_t>& bytes) override { return instance_.setChunk(bytes); }
    std::string text(int32_t index, float plain) override {
        if (!validIndex(index)) return {};
        // Display and label describe the value currently set, so both are read before the old one
        // goes back. This calls the instance directly rather than setPlain, so asking for a text
        // does not trigger the restart.
        const float old = instance_.getParameter(index);
        instance_.setParameter(index, normalisedOf(index, plain));
        std::string shown = instance_.parameterDisplay(index);
        const std::string label = instance_.parameterLabel(index);
        instance_.setParameter(index, old);
        if (!label.empty()) shown += " " + label;
        return shown;
    }
    uint32_t latency() const override {
        const vst::AEffect* e = instance_.effect();
        // A missing effect or a negative delay counts as no latency, and a negative number never
        // reaches the unsigned cast.
        return e && e->initialDelay > 0 ? static_cast<uint32_t>(e->initialDelay) : 0;
    }

private:
    // Declared before instance_, so it is built first and unloaded last.
    Library library_;
    mutable Instance instance_;  // getParameter is a call into the plug-in
    bool ran_ = false;
    bool setBeforeFirstBlock_ = false;
    bool ok_ = false;
};

// ---- LV2: control ports holding port values (the number on a step's
// label); a block with changes inside is run in pieces.
class Lv2Edition final : public Edition {
public:
    Lv2Edition(const std::string& binary, double rate, int32_t maxBlock, std::string& error)
        : library_(binary, lv2ports::kUri) {
        if (!library_.ok()) {
            error = library_.error();
            return;
        }
        Lv2Instance::Setup setup;
        setup.sampleRate = rate;
        setup.maxBlockLength = maxBlock;
        // Created only once the library is known to be good, so the pointer is still null when
        // loading failed.
        instance_ = std::make_unique<Lv2Instance>(library_, setup);
        if (!instance_->ok()) {
            error = "the LV2 plug-in refused to instantiate";
            return;
        }
        for (int32_t i = 0; i < kParameterCount; ++i)
            ports_[lv2ports::parameterPort(i)] = lv2ports::portDefault(i);
        // The plug-in keeps these addresses and reads and writes ports_ directly during run, so
        // this object must not move while the instance lives. The audio ports get their buffers in
        // process.
        for (uint32_t p = lv2ports::kFirstParameter; p < lv2ports::kPortCount; ++p)
            instance_->connect(p, &ports_[p]);
        instance_->activate();  // the first run resets after reading the ports
        ok_ = true;
    }
    ~Lv2Edition() override {
        // ok_ also guards the pointer, which is null after a failed load.
        if (ok_) instance_->deactivate();
        instance_.reset();  // before its library
    }
    bool ok() const { return ok_; }

    Format format() const override { return Format::Lv2; }
    void setPlain(int32_t index, float plain) override {
        // Read-outs are left alone because the plug-in writes those ports and readOuts reports
        // what stands in them. Any other value is simply stored and seen by the next run.
        if (validIndex(index) && !kParameterTable[index].readOut())
            ports_[lv2ports::parameterPort(index)] = lv2ports::portValue(index, plain);
    }
    bool process(const float* const* inputs, float* const* outputs, int32_t frames,
                 std::span<const TimedChange> changes) override {
        splitBlock(
            frames, changes, [this](const TimedChange& c) { setPlain(c.index, c.plain); },
            [&](int32_t from, int32_t to) {
                // run takes a frame count but no offset, so the audio ports are connected anew for
                // each stretch: one starting at frame 16 gets buffers shifted by 16.
                instance_->connect(lv2ports::kInLeft, const_cast<float*>(inputs[0]) + from);
                instance_->connect(lv2ports::kInRight, const_cast<float*>(inputs[1]) + from);
                instance_->connect(lv2ports::kOutLeft, outputs[0] + from);
                instance_->connect(lv2ports::kOutRight, outputs[1] + from);
                instance_->run(static_cast<uint32_t>(to - from));
            });
        ran_ = true;
        return true;
    }
    ReadOuts readOuts() const override {
        // Until a run has written the output ports, the answer comes from the parameter table.
        if (!ran_) return defaultReadOuts();
        ReadOuts r;
        for (int32_t index : vellumcrest::kReadOuts)
            storeReadOut(r, index, ports_[lv2ports::parameterPort(index)]);
        return r;
    }
    std::vector<uint8_t> saveState() override {
        std::vector<uint8_t> bytes;
        for (int32_t i = 0; i < kParameterCount; ++i) {
            // Read-outs are results, not settings. loadState skips the same ones, and the two
            // loops must agree, since the bytes carry no parameter numbers.
            if (kParameterTable[i].readOut()) continue;
            const float v = ports_[lv2ports::parameterPort(i)];
            const auto* b = reinterpret_cast<const uint8_t*>(&v);
            bytes.insert(bytes.end(), b, b + sizeof v);
        }
        return bytes;
    }
    bool loadState(const std::vector<uint8_t>& bytes) override {
        size_t at = 0;
        // Values are gathered here first and reach the ports only after the length has proved
        // right, so a refused state changes nothing. The slots of read-outs stay unset and are
        // never read.
        float values[kParameterCount];
        for (int32_t i = 0; i < kParameterCount; ++i) {
            if (kParameterTable[i].readOut()) continue;
            if (at + sizeof(float) > bytes.size()) return false;
            std::memcpy(&values[i], bytes.data() + at, sizeof(float));
            at += sizeof(float);
        }
        // Bytes left over are refused just like too few: ten input parameters need exactly 40
        // bytes.
        if (at != bytes.size()) return false;
        for (int32_t i = 0; i < kParameterCount; ++i)
            if (!kParameterTable[i].readOut()) ports_[lv2ports::parameterPort(i)] = values[i];
        return true;
    }
    std::string text(int32_t index, float plain) override {
        if (!validIndex(index)) return {};
        const ParameterInfo& p = kParameterTable[index];
        if (p.steps > 0) {
            // Rounds to the nearest step: 2.6 becomes 3.1 and is cut to 3. A number past the last
            // step gives an empty text.
            const int32_t k = static_cast<int32_t>(plain + 0.5f);
            return k >= 0 && k < p.steps ? p.label(k) : "";
        }
        char buffer[64];
        // With precision 1 and unit "dB", -12.34 shows as "-12.3 dB". Without a unit no trailing
        // space is added. snprintf cuts whatever exceeds the buffer.
        std::snprintf(buffer, sizeof buffer, "%.*f%s%s", static_cast<int>(p.precision),
                      static_cast<double>(plain), p.unit[0] ? " " : "", p.unit);
        return buffer;
    }
    uint32_t latency() const override {
        const float v = ports_[lv2ports::kLatency];
        // The port starts at zero and is only meaningful after a run. The test also keeps a
        // negative float from the unsigned cast, which would be undefined.
        return v > 0.0f ? static_cast<uint32_t>(v) : 0;
    }

private:
    Lv2Library library_;
    std::unique_ptr<Lv2Instance> instance_;
    float ports_[lv2ports::kPortCount] = {};
    bool ran_ = false;
    bool ok_ = false;
};

// ---- VST 3 and CLAP: changes travel inside the process call, in the
// format's value (VST 3 normalised, CLAP plain), the power switch as the
// inverted bypass; the read-outs come back as output values.
struct Vst3Side {
    using Module = Vst3Module;
    using Instance = Vst3Instance;
    using Point = Vst3Point;
    static constexpr Format kFormat = Format::Vst3;
    static constexpr size_t kMaxPoints = static_cast<size_t>(Vst3Instance::kMaxPoints);
    // Normalised first, then inverted for the power switch: on gives 1, then bypass 0.
    static double value(int32_t index, float plain) { return hostSide(index, normalisedOf(index, plain)); }
    static Point point(int32_t index, int32_t offset, double value) {
        // The parameter's number serves as its VST 3 id, as it also does in sent and text.
        return {static_cast<uint32_t>(index), offset, value};
    }
    static bool start(Instance& in, double rate, int32_t maxBlock) { return in.start(rate, maxBlock); }
    static void stop(Instance& in) { in.stop(); }
    static bool process(Instance& in, float** inputs, float** outputs, int32_t frames,
                        const std::vector<Point>& points) {
        return in.process(inputs, outputs, frames, points) == 0;
    }
    static bool sent(const Instance& in, int32_t index, float& plain) {
        // False means the last call carried no value for this parameter, and `plain` is then
        // untouched. The bypass is not turned back here, as run asks for read-outs only.
        double v;
        if (!in.lastOutputValue(static_cast<uint32_t>(index), v)) return false;
        plain = plainOfCell(index, static_cast<float>(v));
        return true;
    }
    static std::vector<uint8_t> save(Instance& in) { return in.getState(); }
    static bool load(Instance& in, const std::vector<uint8_t>& bytes) { return in.setState(bytes); }
    static std::string text(const Instance& in, int32_t index, double value) {
        const std::string t = in.text(static_cast<uint32_t>(index), value);
        // The host answers a refusal with this marker, which becomes the empty string that Edition
        // promises.
        return t == "<refused>" ? std::string() : t;
    }
};

// Offers the same static functions as Vst3Side, so ValueEdition can use either without knowing the
// format. The main difference is that values stay plain, with no normalising in either direction.
struct ClapSide {
    using Module = ClapModule;
    using Instance = ClapInstance;
    using Point = ClapPoint;
    static constexpr Format kFormat = Format::Clap;
    static constexpr size_t kMaxPoints = ClapInstance::kMaxEvents;
    static double value(int32_t index, float plain) { return hostSide(index, plain); }
    static Point point(int32_t index, int32_t offset, double value) {
        // The offset becomes unsigned, so it must not be negative.
        return {static_cast<uint32_t>(index), static_cast<uint32_t>(offset), value};
    }
    static bool start(Instance& in, double rate, int32_t maxBlock) {
        return in.start(rate, static_cast<uint32_t>(maxBlock));
    }
    static void stop(Instance& in) { in.stop(); }
    static bool process(Instance& in, float** inputs, float** outputs, int32_t frames,
                        const std::vector<Point>& points) {
        return in.process(inputs, outputs, static_cast<uint32_t>(frames), points) != 0;  // not CLAP_PROCESS_ERROR
    }
    static bool sent(const Instance& in, int32_t index, float& plain) {
        bool found = false;
        // Goes through the whole list without stopping, so when a parameter was sent several times
        // in one call the last value wins.
        for (const Point& p : in.outputEvents())
            if (p.id == static_cast<uint32_t>(index)) {
                plain = static_cast<float>(p.value);
                found = true;
            }
        return found;
    }
    static std::vector<uint8_t> save(Instance& in) {
        std::vector<uint8_t> bytes;
        // A failed save gives an empty vector, dropping anything already written to the stream.
        return in.saveState(bytes) ? bytes : std::vector<uint8_t>{};
    }
    static bool load(Instance& in, const std::vector<uint8_t>& bytes) { return in.loadState(bytes); }
    static std::string text(const Instance& in, int32_t index, double value) {
        std::string t;
        return in.text(static_cast<uint32_t>(index), value, t) ? t : std::string();
    }
};

// Values wait in points_ until run passes them to the plug-in and empties the queue. process,
// setPlain and settle all feed or drain this one queue.
template <class Side>
class ValueEdition final : public Edition {
public:
    ValueEdition(const std::string& path, double rate, int32_t maxBlock, std::string& error)
        : module_(path) {
        if (!module_.ok()) {
            error = module_.error();
            return;
        }
        // No id is given; for CLAP that means the plug-in of the first descriptor.
        instance_ = std::make_unique<typename Side::Instance>(module_);
        if (!instance_->ok()) {
            error = instance_->error().empty() ? "refused to instantiate" : instance_->error();
            return;
        }
        if (!Side::start(*instance_, rate, maxBlock)) {
            error = "refused to start";
            return;
        }
        // Reserves the full limit now. Both places that add points check the same limit, so
        // push_back never has to allocate during a block.
        points_.reserve(Side::kMaxPoints);
        rate_ = rate;
        maxBlock_ = maxBlock;
        ok_ = true;
    }
    ~ValueEdition() override {
        instance_.reset();  // before its module
    }
    bool ok() const { return ok_; }

    Format format() const override { return Side::kFormat; }
    void setPlain(int32_t index, float plain) override {
        // Queued at frame 0, ahead of the changes process adds later, which keeps the list in time
        // order. Several values for one parameter stay in the order they were set. Once the queue
        // is full, further values are dropped.
        if (validIndex(index) && points_.size() < Side::kMaxPoints)
            points_.push_back(Side::point(index, 0, Side::value(index, plain)));
    }
    bool process(const float* const* inputs, float* const* outputs, int32_t frames,
                 std::span<const TimedChange> changes) override {
        if (!ran_ && (!points_.empty() || settledBeforeFirstBlock_)) {
            // The values set so far reach the plug-in in a call without
            // frames; a restart then makes them the starting ones.
            settle();
            // settle comes first because only a started instance can take a process call. If
            // saveState has already emptied the queue, settle does nothing and the flag alone
            // brings about the restart.
            Side::stop(*instance_);
            if (!Side::start(*instance_, rate_, maxBlock_)) return false;
        }
        ran_ = true;
        for (const TimedChange& c : changes) {
            // An unknown parameter or a full queue skips this change only; the rest of the block
            // goes on.
            if (!validIndex(c.index) || points_.size() >= Side::kMaxPoints) continue;
            // Events must lie inside the block: offset 64 in a block of 64 frames becomes 63,
            // where splitBlock would apply it after the last frame. Without frames it becomes 0.
            const int32_t offset = c.offset < frames ? c.offset : (frames > 0 ? frames - 1 : 0);
            points_.push_back(Side::point(c.index, offset, Side::value(c.index, c.plain)));
        }
        float* in[2] = {const_cast<float*>(inputs[0]), const_cast<float*>(inputs[1])};
        float* out[2] = {outputs[0], outputs[1]};
        return run(in, out, frames);
    }
    ReadOuts readOuts() const override { return readOuts_; }
    std::vector<uint8_t> saveState() override {
        // Without this, values still waiting in the queue would be missing from the saved state.
        settle();
        return Side::save(*instance_);
    }
    bool loadState(const std::vector<uint8_t>& bytes) override {
        // Values set earlier would otherwise be sent with the next block and overwrite what was
        // just loaded.
        points_.clear();
        return Side::load(*instance_, bytes);
    }
    std::string text(int32_t index, float plain) override {
        if (!validIndex(index)) return {};
        // The text is asked for at the host's value, so for the power switch at 1 it is the text
        // of bypass 0.
        return Side::text(*instance_, index, Side::value(index, plain));
    }
    uint32_t latency() const override { return instance_->latency(); }

private:
    // Values set since the last block reach the plug-in in a call without frames.
    // (Before the first block they are still starting values: the first
    // block restarts the instance, as when they are still pending.)
    void settle() {
        if (points_.empty()) return;
        // Null buffers and zero frames make this a call that carries parameters only.
        run(nullptr, nullptr, 0);
        // Remembers that the queue was emptied before any block, since process can no longer tell
        // that from points_.
        settledBeforeFirstBlock_ = settledBeforeFirstBlock_ || !ran_;
    }
    // One process call with the pending points; keeps the read-outs it sent.
    bool run(float** in, float** out, int32_t frames) {
        const bool ok = Side::process(*instance_, in, out, frames, points_);
        // Emptied whether or not the call succeeded, so no point is sent twice.
        points_.clear();  // keeps its capacity
        for (int32_t index : vellumcrest::kReadOuts) {
            float plain;
            // Reads the outputs of the call just made. A read-out the plug-in did not send keeps
            // its earlier value, so readOuts can report it at any time.
            if (Side::sent(*instance_, index, plain)) storeReadOut(readOuts_, index, plain);
        }
        return ok;
    }

    typename Side::Module module_;
    std::unique_ptr<typename Side::Instance> instance_;
    std::vector<typename Side::Point> points_;
    ReadOuts readOuts_ = defaultReadOuts();
    double rate_ = 0.0;
    int32_t maxBlock_ = 0;
    bool ran_ = false;
    bool settledBeforeFirstBlock_ = false;  // a state was saved before the first block
    bool ok_ = false;
};

// The binary of an LV2 bundle folder: NAME.lv2/NAME.so, else its first
// shared object. (The named binary is tried first: 32-bit readdir fails
// under qemu-arm on file systems with 64-bit directory offsets.)
std::string lv2Binary(const std::string& path, std::string& error) {
    // A path that is not a folder is taken as the binary itself; whether it exists shows only when
    // it is loaded.
    if (!isFolder(path)) return path;
    const std::string folder = withoutTrailingSlash(path);
    const size_t slash = folder.find_last_of('/');
    // "/x/foo.lv2/" loses its slash, gives the stem "foo.lv2", then "foo", and so the name
    // "/x/foo.lv2/foo.so". A path without a slash is used whole.
    std::string stem = folder.substr(slash == std::string::npos ? 0 : slash + 1);
    if (endsWith(stem, ".lv2")) stem.resize(stem.size() - 4);
    const std::string named = folder + "/" + stem + ".so";
    if (isReadableFile(named)) return named;
    std::string found;
    if (DIR* dir = opendir(folder.c_str())) {
        // readdir promises no order, so with several shared objects and no named one, which is
        // taken depends on the file system.
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (endsWith(name, ".so")) {
                found = folder + "/" + name;
                break;
            }
        }
        closedir(dir);
    }
    if (found.empty()) error = "no shared object in the LV2 bundle " + path;
    return found;
}

template <class E>
std::unique_ptr<Edition> opened(std::unique_ptr<E> edition) {
    // ok() belongs to the concrete classes and not to Edition, so it is asked before the pointer
    // is converted. A failed edition is destroyed on return, which undoes whatever its constructor
    // had reached.
    if (!edition->ok()) return nullptr;
    return edition;
}

}  // namespace

const char* formatName(Format format) {
    switch (format) {
    case Format::Vst2: return "VST 2";
    case Format::Lv2: return "LV2";
    case Format::Vst3: return "VST 3";
    case Format::Clap: return "CLAP";
    }
    // Reached only by a value outside the enumeration. Leaving out a default case lets the
    // compiler warn when a new format is not handled.
    return "?";
}

bool formatOfPath(const std::string& path, Format& format) {
    const std::string p = withoutTrailingSlash(path);
    // The folder test decides first, so a binary inside a bundle is judged as a plain file and
    // comes out as VST 2. On false, `format` is left as it was.
    if (isFolder(p)) {
        if (endsWith(p, ".lv2")) format = Format::Lv2;
        else if (endsWith(p, ".vst3")) format = Format::Vst3;
        else return false;
        return true;
    }
    if (endsWith(p, ".clap")) format = Format::Clap;
    else format = Format::Vst2;
    return true;
}

std::unique_ptr<Edition> openEdition(Format format, const std::string& path, double rate,
                                     int32_t maxBlock, std::string& error) {
    // Cleared first, so that at the end an empty string means no stage gave a reason and the
    // general message is needed.
    error.clear();
    std::unique_ptr<Edition> edition;
    switch (format) {
    case Format::Vst2:
        edition = opened(std::make_unique<Vst2Edition>(path, rate, maxBlock, error));
        break;
    case Format::Lv2: {
        const std::string binary = lv2Binary(path, error);
        if (binary.empty()) return nullptr;
        edition = opened(std::make_unique<Lv2Edition>(binary, rate, maxBlock, error));
        break;
    }
    case Format::Vst3:
        edition = opened(std::make_unique<ValueEdition<Vst3Side>>(withoutTrailingSlash(path), rate, maxBlock, error));
        break;
    case Format::Clap:
        edition = opened(std::make_unique<ValueEdition<ClapSide>>(path, rate, maxBlock, error));
        break;
    }
    if (!edition && error.empty()) error = std::string("cannot open the ") + formatName(format) + " edition";
    return edition;
}

}  // namespace testhost
