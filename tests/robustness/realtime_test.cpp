// Real-time safety of the audio thread: every processReplacing and
// effProcessEvents call is made with the heap audit running on the calling
// thread, through every mode, quality switches, power toggles, sleep and wake,
// parameter automation on every block and resets after state loads. Any
// malloc, calloc, realloc, free, new or delete in those calls fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/robustness/AllocCounter.h"
#include "tests/robustness/TestSignal.h"
#include "testhost/TestHost.h"
#include "tests/support/Parameters.h"

namespace {

using namespace testparams;

testhost::Library& library() {
    static testhost::Library lib(VELLUMCREST_PLUGIN_PATH);
    return lib;
}

// A host whose audio-thread calls are audited. Counts accumulate per phase.
class AuditedHost {
public:
    AuditedHost(double rate, int32_t maxBlock) : instance_(library()), rate_(rate) {
        instance_.recordCalls = false;  // the host side allocates nothing either
        signal_ = testsignal::music(rate, 9.0);
        silence_.assign(16384, 0.0f);
        outL_.assign(16384, 0.0f);
        outR_.assign(16384, 0.0f);
        for (int k = 0; k < 4; ++k) {
            midi_[k] = {};
            midi_[k].type = 1;
            midi_[k].byteSize = 32;
            midi_[k].deltaFrames = 7 * k;
            midi_[k].midiData[0] = static_cast<char>(0x90);
            midi_[k].midiData[1] = static_cast<char>(60 + k);
            midi_[k].midiData[2] = 100;
            events_.events[k] = reinterpret_cast<vst::VstEvent*>(&midi_[k]);
        }
        events_.numEvents = 4;
        opened_ = instance_.open() != nullptr;
        if (!opened_) return;
        instance_.setSampleRate(static_cast<float>(rate));
        instance_.setBlockSize(maxBlock);
    }

    bool opened() const { return opened_; }
    testhost::Instance& instance() { return instance_; }

    // One host block: MIDI intake, then processing, both audited.
    void block(int32_t frames, bool silent = false) {
        float* inputs[2];
        if (silent) {
            inputs[0] = inputs[1] = silence_.data();
        } else {
            if (position_ + frames > signal_.frames()) position_ = 0;
            inputs[0] = signal_.left.data() + position_;
            inputs[1] = signal_.right.data() + position_;
            position_ += frames;
        }
        float* outputs[2] = {outL_.data(), outR_.data()};
        vst::AEffect* e = instance_.effect();
        alloccount::begin();
        e->dispatcher(e, vst::effProcessEvents, 0, 0, &events_, 0.0f);
        e->processReplacing(e, inputs, outputs, frames);
        const alloccount::Counts c = alloccount::end();
        calls_ += c.total();
        ++blocks_;
        for (int32_t j = 0; j < frames; ++j)
            finite_ = finite_ && std::isfinite(outL_[static_cast<size_t>(j)]) &&
                      std::isfinite(outR_[static_cast<size_t>(j)]);
    }

    // Blocks of `frames` until `total` frames have passed.
    void run(int32_t total, int32_t frames, bool silent = false, bool automate = false) {
        for (int32_t done = 0; done < total; done += frames) {
            if (automate) automateOneStep();
            block(frames, silent);
        }
    }

    // Host automation: the threshold sweeps and the stepped choices cycle.
    void automateOneStep() {
        ++step_;
        const float t = static_cast<float>(step_);
        instance_.setParameter(kThreshold, 0.4f + 0.3f * std::sin(t * 0.05f));
        if (step_ % 7 == 0) instance_.setParameter(kRatio, stepValue(kRatio, (step_ / 7) % 3));
        if (step_ % 11 == 0) instance_.setParameter(kAttack, stepValue(kAttack, (step_ / 11) % 6));
        if (step_ % 13 == 0) instance_.setParameter(kRelease, stepValue(kRelease, (step_ / 13) % 5));
        if (step_ % 17 == 0) instance_.setParameter(kScFilter, stepValue(kScFilter, (step_ / 17) % 5));
    }

    // Heap calls counted since the last take, and the blocks they covered.
    uint64_t takeCalls() {
        const uint64_t c = calls_;
        calls_ = 0;
        return c;
    }
    bool outputsFinite() const { return finite_; }
    int32_t framesFor(double seconds) const { return static_cast<int32_t>(seconds * rate_); }

private:
    testhost::Instance instance_;
    double rate_;
    bool opened_ = false;
    testsignal::Stereo signal_;
    std::vector<float> silence_, outL_, outR_;
    vst::VstMidiEvent midi_[4];
    vst::VstEventsN<4> events_{};
    int32_t position_ = 0;
    int step_ = 0;
    uint64_t calls_ = 0;
    uint64_t blocks_ = 0;
    bool finite_ = true;
};

TEST(HeapAudit, SeesTheAllocationsOfTheLoadedPlugin) {
    // The audit must catch the plug-in's own heap calls (its statically linked
    // C++ runtime included), or a zero below would prove nothing.
    ASSERT_TRUE(alloccount::active());
    ASSERT_TRUE(library().ok()) << library().error();
    alloccount::begin();
    testhost::Instance instance(library());
    instance.recordCalls = false;
    ASSERT_NE(instance.open(), nullptr);
    instance.close();
    EXPECT_GT(alloccount::end().allocations, 0u);
}

struct Setting {
    double rate;
    int32_t block;     // announced and used
    int32_t oddBlock;  // blocks of another length mixed in
};

class RealtimeSafety : public ::testing::TestWithParam<Setting> {};

TEST_P(RealtimeSafety, NoHeapCallOnTheAudioThread) {
    const Setting s = GetParam();
    ASSERT_TRUE(library().ok()) << library().error();
    AuditedHost host(s.rate, s.block);
    ASSERT_TRUE(host.opened());
    testhost::Instance& in = host.instance();
    in.resume();
    auto expectNone = [&host](const char* phase) {
        EXPECT_EQ(host.takeCalls(), 0u) << "heap calls during: " << phase;
    };

    host.run(host.framesFor(0.5), s.block);
    expectNone("first blocks after resume");

    for (int quality = 0; quality < 2; ++quality) {
        for (int mode = 0; mode < 3; ++mode) {
            in.setParameter(kGainMode, stepValue(kGainMode, mode));
            in.setParameter(kQuality, stepValue(kQuality, quality));
            host.run(host.framesFor(0.4), s.block, false, true);
            host.run(host.framesFor(0.1), s.oddBlock, false, true);
            const std::string phase = "mode " + std::to_string(mode) + ", quality " +
                                      std::to_string(quality) + ", automation on every block";
            expectNone(phase.c_str());
        }
    }

    // Quality switches while automated, including a switch back mid-way.
    in.setParameter(kQuality, 0.0f);
    host.run(host.framesFor(0.02), s.block, false, true);
    in.setParameter(kQuality, 1.0f);
    host.run(host.framesFor(0.05), s.oddBlock, false, true);
    in.setParameter(kQuality, 0.0f);
    host.run(host.framesFor(0.2), s.block, false, true);
    expectNone("quality switches");

    // Power toggles: off, on during the fade, off again, on.
    for (const float power : {0.0f, 1.0f, 0.0f, 1.0f}) {
        in.setParameter(kPower, power);
        host.run(host.framesFor(0.005), s.oddBlock);
        host.run(host.framesFor(0.05), s.block);
    }
    expectNone("power toggles");

    // Sleep in every make-up mode, then wake by a parameter and by sound.
    for (int mode = 0; mode < 3; ++mode) {
        in.setParameter(kGainMode, stepValue(kGainMode, mode));
        host.run(host.framesFor(0.2), s.block);
        host.run(host.framesFor(4.0), s.block, true);  // falls asleep, tails decay
        host.run(host.framesFor(0.5), s.oddBlock, true);  // asleep
        in.setParameter(kThreshold, thresholdValue(-25.0f));
        host.run(host.framesFor(0.05), s.block, true);  // woken by the change
        host.run(host.framesFor(2.0), s.block, true);
        host.run(host.framesFor(0.2), s.block);  // woken by sound
        const std::string phase = "sleep and wake, mode " + std::to_string(mode);
        expectNone(phase.c_str());
    }

    // A state load or program change on the host's other thread makes the
    // next block reset on the audio thread.
    const std::vector<uint8_t> chunk = in.getChunk();
    ASSERT_FALSE(chunk.empty());
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(in.setChunk(chunk));
        host.run(host.framesFor(0.05), s.block);
        in.dispatch(vst::effSetProgram, 0, 0);
        host.run(host.framesFor(0.05), s.oddBlock);
    }
    expectNone("resets after state loads");

    // Suspend and resume between blocks (resume itself runs on the host's
    // main thread and is not audited), then blocks in both qualities.
    in.suspend();
    in.resume();
    in.setParameter(kQuality, 1.0f);
    host.run(host.framesFor(0.3), s.block, false, true);
    expectNone("blocks after suspend and resume");

    EXPECT_TRUE(host.outputsFinite());
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, RealtimeSafety,
                         ::testing::Values(Setting{48000.0, 512, 33}, Setting{44100.0, 64, 1},
                                           Setting{96000.0, 8192, 100}, Setting{48000.0, 32, 7}),
                         [](const ::testing::TestParamInfo<Setting>& info) {
                             return std::to_string(static_cast<int>(info.param.rate)) + "Hz_Block" +
                                    std::to_string(info.param.block) + "_Odd" +
                                    std::to_string(info.param.oddBlock);
                         });

TEST(RealtimeSafety, BlocksLongerThanAnnouncedNeedNoHeap) {
    // A host may send a longer block than it announced; the plug-in must cope
    // with what it has.
    ASSERT_TRUE(library().ok()) << library().error();
    AuditedHost host(48000.0, 64);
    ASSERT_TRUE(host.opened());
    host.instance().resume();
    host.run(4096, 64);
    host.run(16384, 8192, false, true);
    host.run(16384, 16384, false, true);
    EXPECT_EQ(host.takeCalls(), 0u);
    EXPECT_TRUE(host.outputsFinite());
}

TEST(RealtimeSafety, RatePreparedAgainInTheFrameNeedsNoHeap) {
    // A rate change without a resume is prepared lazily by the next block, on
    // the audio thread: with storage already sized it must not allocate.
    ASSERT_TRUE(library().ok()) << library().error();
    AuditedHost host(44100.0, 512);
    ASSERT_TRUE(host.opened());
    host.instance().resume();
    host.run(8192, 512);
    for (const float rate : {48000.0f, 96000.0f, 22050.0f}) {
        host.instance().setSampleRate(rate);
        host.run(8192, 512, false, true);
    }
    EXPECT_EQ(host.takeCalls(), 0u);
}

}  // namespace
