#include "transport/AudioRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <tuple>

#include "model/Defaults.h"
#include "model/RecordingPreferences.h"
#include "model/StudioError.h"
#include "support/TestSignals.h"
#include "transport/AudioDevices.h"
#include "transport/NullAudioBackend.h"
#include "transport/NullInputScript.h"

using namespace tessoral;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kMonoMic = 1;     // the default input: one channel at 44.1 kHz
constexpr std::uint32_t kSpeakers = 2;    // output only
constexpr std::uint32_t kStereoMic = 3;   // two channels at 48 kHz

std::vector<float> sine(double frequency, double rate, std::int64_t frames, double amplitude = 0.5) {
    return test::sine(static_cast<std::size_t>(frames), frequency, amplitude, 0.0, rate);
}

// 1, 2, 3, … scaled: every sample tells which frame it was.
std::vector<float> frameNumbers(std::int64_t frames, float sign = 1.0f) {
    std::vector<float> x(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) x[static_cast<std::size_t>(i)] = sign * static_cast<float>(i + 1) * 1e-6f;
    return x;
}

struct Rig {
    NullAudioBackend backend{NullAudioBackend::Mode::manual};
    MemoryDefaults defaults;
    AudioRecorder recorder{backend, defaults};

    Rig() {
        backend.setDevices({
            {kMonoMic, "ALSA/Mic", "Mic", 1, 0, 44100.0},
            {kSpeakers, "ALSA/Speakers", "Speakers", 0, 2, 48000.0},
            {kStereoMic, "ALSA/Stereo", "Stereo", 2, 0, 48000.0},
        });
        // The mono microphone runs at its own rate only.
        backend.refuseStreams([](const AudioStreamRequest& r) {
            return r.inputChannels > 0 && r.inputDevice.value_or(kMonoMic) == kMonoMic && r.sampleRate != 44100.0;
        });
    }
    ~Rig() { recorder.waitUntilIdle(2s); }

    std::shared_ptr<NullInputScript> input(std::vector<std::vector<float>> channels) {
        auto script = std::make_shared<NullInputScript>(std::move(channels));
        backend.setInput(script);
        return script;
    }
    void chooseInput(const std::string& uid) { defaults.set(AudioDevices::kInputDeviceKey, uid); }
    void chooseOutput(const std::string& uid) { defaults.set(AudioDevices::kOutputDeviceKey, uid); }

    // Pumps in slices, letting the capture thread catch up after each: pumping runs far faster
    // than a device, and the ring from the input callback holds two seconds.
    void run(std::int64_t frames, float* left = nullptr, float* right = nullptr) {
        for (std::int64_t done = 0; done < frames;) {
            const std::int64_t n = std::min<std::int64_t>(8192, frames - done);
            backend.pump(n, left ? left + done : nullptr, right ? right + done : nullptr);
            ASSERT_TRUE(recorder.waitUntilIdle(5s));
            done += n;
        }
    }
};

RecordingSetup plainSetup(std::int64_t maximumFrames = 10 * 48000) {
    RecordingSetup setup;
    setup.maximumFrames = maximumFrames;
    return setup;
}

std::string startFailure(Rig& rig, const RecordingSetup& setup) {
    try {
        rig.recorder.start(setup);
    } catch (const StudioError& e) {
        EXPECT_FALSE(rig.recorder.active());
        EXPECT_EQ(rig.backend.openStreams(), 0) << "everything opened is closed again";
        return e.message();
    }
    return "(started)";
}

}  // namespace

TEST(AudioRecorder, MonoAt44100BecomesTwoEqualChannelsAt48000) {
    Rig rig;
    rig.input({sine(1000.0, 44100.0, 2 * 44100)});
    rig.recorder.start(plainSetup());
    ASSERT_TRUE(rig.recorder.active());
    const auto request = rig.backend.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->inputChannels, 1);
    EXPECT_EQ(request->sampleRate, 44100.0);
    rig.run(2 * 44100);  // the stream runs at the device's rate
    const AudioData audio = rig.recorder.stop().audio;
    EXPECT_FALSE(rig.recorder.active());
    EXPECT_EQ(rig.backend.openStreams(), 0);
    EXPECT_NEAR(static_cast<double>(audio.frames()), 96000.0, 1.0);
    EXPECT_EQ(audio.left, audio.right);
    const auto reference = sine(1000.0, 48000.0, 96000);
    double worst = 0.0;
    for (std::int64_t i = 4800; i < 91200; ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(audio.left[i]) - reference[static_cast<std::size_t>(i)]));
    EXPECT_LT(worst, 1e-3);
    // A device that takes 48 kHz (a sound server's, which converts) is opened at that rate.
    Rig any;
    any.backend.refuseStreams(nullptr);
    any.input({sine(1000.0, 48000.0, 9600)});
    any.recorder.start(plainSetup());
    any.run(9600);
    EXPECT_EQ(any.recorder.stop().audio.left, sine(1000.0, 48000.0, 9600)) << "opened at 48 kHz, nothing converted";
}

TEST(AudioRecorder, StereoInputKeepsItsChannelsAndTheTickReportsProgress) {
    Rig rig;
    rig.chooseInput("ALSA/Stereo");
    rig.input({frameNumbers(48000), frameNumbers(48000, -1.0f)});
    RecordingSetup setup = plainSetup();
    setup.plan.origin = 3.0;
    rig.recorder.start(setup);
    EXPECT_EQ(rig.backend.lastRequest()->inputDevice, kStereoMic);
    rig.run(24000);
    auto progress = rig.recorder.tick();
    EXPECT_DOUBLE_EQ(progress.position, 3.5);
    EXPECT_FLOAT_EQ(progress.leftLevel, 0.024f);
    EXPECT_FLOAT_EQ(progress.rightLevel, 0.024f);
    EXPECT_FALSE(progress.reachedEnd);
    progress = rig.recorder.tick();  // the peaks decay between ticks
    EXPECT_FLOAT_EQ(progress.leftLevel, 0.024f * 0.4f);
    rig.run(24000);
    const AudioData audio = rig.recorder.stop().audio;
    ASSERT_EQ(audio.frames(), 48000);
    EXPECT_EQ(audio.left.toVector(), frameNumbers(48000));
    EXPECT_EQ(audio.right.toVector(), frameNumbers(48000, -1.0f));
    EXPECT_EQ(rig.recorder.tick().position, 0.0);  // nothing runs
}

TEST(AudioRecorder, OnlyTheCorrectionMovesThePunchOutFrame) {
    // The device latencies are in the timestamps the capture is aligned by: compensating them
    // again would move the take early; the user's correction is what is left.
    Rig rig;
    rig.chooseInput("ALSA/Stereo");
    rig.backend.setLatencies(0.005, 0.02);
    rig.input({std::vector<float>(96000, 0.25f)});
    RecordingSetup setup = plainSetup();
    setup.plan = PunchPlan{8.0, TimeRange{10.0, 10.5}, std::nullopt};
    setup.manualLatencyMilliseconds = 10.0;
    setup.playback = AudioData::silence(48000);
    rig.backend.pump(4800);  // capture times before 0 count as unknown
    rig.recorder.start(setup);
    EXPECT_NEAR(rig.recorder.latency(), 0.010, 1e-12);
    const std::int64_t stopFrame = 2 * 48000 + 24000 + 480;
    EXPECT_EQ(rig.recorder.captureStopFrame(), stopFrame);
    // The overdub is heard 0.12 s after the start; capture counts from the frame captured then,
    // which the device hands over the input latency later.
    rig.run(5760 + 240 + stopFrame - 1);
    EXPECT_FALSE(rig.recorder.tick().reachedEnd);
    rig.run(1);
    EXPECT_TRUE(rig.recorder.tick().reachedEnd);
    const AudioData audio = rig.recorder.stop().audio;
    EXPECT_EQ(audio.frames(), stopFrame);
    // What the store then keeps: the window, with 2 s of pre-roll and the correction skipped.
    const auto take = setup.plan.take(audio.frames(), RecordingLatency::frames(0.010, 48000), 48000);
    EXPECT_EQ(take.frames, (FrameRange{96000 + 480, stopFrame}));
    EXPECT_DOUBLE_EQ(take.start, 10.0);
    // Heard 0.1 s later than the first times said (a sink waking): the take still fills the window.
    rig.input({std::vector<float>(4 * 48000, 0.25f)});
    rig.recorder.start(setup);
    rig.run(9600);
    rig.backend.stampOutputsLater(0.1);
    AudioRecorder::Progress at;
    for (std::int64_t ran = 9600; !(at = rig.recorder.tick()).reachedEnd && ran < 4 * 48000; ran += 480) rig.run(480);
    EXPECT_NEAR(at.position, 10.51, 0.011);
    EXPECT_EQ(setup.plan.take(rig.recorder.stop().audio.frames(), 480, 48000).frames.count(), 24000);
    rig.backend.stampOutputsLater(-0.1);

    // A negative correction: the stop frame gets no negative latency.
    Rig second;
    RecordingSetup early = plainSetup();
    early.plan = PunchPlan{0.0, TimeRange{0.0, 1.0}, std::nullopt};
    early.manualLatencyMilliseconds = -200.0;
    second.recorder.start(early);
    EXPECT_NEAR(second.recorder.latency(), -0.2, 1e-12);
    EXPECT_EQ(second.recorder.captureStopFrame(), 48000);
}

TEST(AudioRecorder, InputLostWhileTheCaptureFallsBehindIsHandedWithTheTake) {
    // The capture thread is held while the input delivers: the two-second ring from the input
    // callback overflows and whole buffers are dropped. Whatever was dropped is counted, in 48 kHz frames.
    {
        Rig rig;
        rig.chooseInput("ALSA/Stereo");
        const std::int64_t frames = 20 * 48000;
        rig.input({frameNumbers(frames), frameNumbers(frames, -1.0f)});
        rig.recorder.start(plainSetup(frames));
        rig.recorder.holdCaptureThread(true);
        rig.backend.pump(frames);
        rig.recorder.holdCaptureThread(false);
        ASSERT_TRUE(rig.recorder.waitUntilIdle(10s));
        const RecordedTake take = rig.recorder.stop();
        EXPECT_GT(take.lostFrames, 0);
        EXPECT_EQ(take.audio.frames() + take.lostFrames, frames);
        // What was kept is the input in order, with gaps where buffers were lost.
        for (std::int64_t i = 1; i < take.audio.frames(); ++i)
            ASSERT_GT(take.audio.left[i], take.audio.left[i - 1]) << i;
    }
    {
        Rig rig;  // the mono microphone at 44.1 kHz (no capture times: the null clock counts 48 kHz frames)
        const std::int64_t frames = 20 * 44100;
        rig.input({sine(440.0, 44100.0, frames)})->setNoCaptureTime(true);
        rig.recorder.start(plainSetup(30 * 48000));
        rig.recorder.holdCaptureThread(true);
        rig.backend.pump(frames);
        rig.recorder.holdCaptureThread(false);
        ASSERT_TRUE(rig.recorder.waitUntilIdle(10s));
        const RecordedTake take = rig.recorder.stop();
        EXPECT_GT(take.lostFrames, 0);
        EXPECT_NEAR(static_cast<double>(take.audio.frames() + take.lostFrames), 20.0 * 48000.0, 2.0);
    }
    for (const double speed : {1.0, 1000.0}) {
        // 30 s at once, the rest of a 12-second take in slices, 20 s at once: only input dropped before
        // the take is full (each value tells which frame it was) is lost, and none on a device a
        // thousand times faster than its clock (ALSA's null PCM). A second take on the same recorder
        // counts afresh.
        Rig rig;
        rig.chooseInput("ALSA/Stereo");
        for (int round = 0; round < 2; ++round) {
            const auto script = rig.input({frameNumbers(62 * 48000)});
            script->setTimeOffset(1.0);
            script->setSpeed(speed);
            rig.recorder.start(plainSetup(11 * 48000));
            rig.recorder.holdCaptureThread(true);
            rig.backend.pump(30 * 48000);
            rig.recorder.holdCaptureThread(false);
            rig.run(12 * 48000);
            rig.backend.pump(20 * 48000);
            const RecordedTake take = rig.recorder.stop();
            ASSERT_EQ(take.audio.frames(), 12 * 48000);
            const std::int64_t dropped = std::llround(take.audio.left[12 * 48000 - 1] * 1e6) - 12 * 48000;
            EXPECT_GT(dropped, 0);
            EXPECT_EQ(take.lostFrames, speed == 1.0 ? dropped : 0) << round;
        }
    }
    {
        Rig rig;  // a capture that keeps up loses nothing
        rig.chooseInput("ALSA/Stereo");
        rig.input({frameNumbers(48000)});
        rig.recorder.start(plainSetup());
        rig.run(48000);
        const RecordedTake take = rig.recorder.stop();
        EXPECT_EQ(take.lostFrames, 0);
        EXPECT_EQ(take.audio.frames(), 48000);
    }
}

TEST(AudioRecorder, InputBeyondTheLimitIsDroppedAndEndsTheRecording) {
    Rig rig;
    rig.chooseInput("ALSA/Stereo");
    rig.input({std::vector<float>(200000, 0.5f)});
    rig.recorder.start(plainSetup(4800));  // room for 0.1 s, plus the spare second
    rig.run(60000);
    EXPECT_TRUE(rig.recorder.tick().reachedEnd);
    EXPECT_EQ(rig.recorder.stop().audio.frames(), 4800 + 48000);

    // The spare second counts before a negative room is clamped.
    rig.recorder.start(plainSetup(-12000));
    rig.run(60000);
    EXPECT_EQ(rig.recorder.stop().audio.frames(), 36000);
}

TEST(AudioRecorder, OverdubPlaybackAndCaptureStartTogether) {
    Rig rig;
    rig.chooseInput("ALSA/Stereo");
    rig.backend.pump(4800);  // the clock stands at 0.1 s
    rig.input({frameNumbers(48000), frameNumbers(48000, -1.0f)});
    RecordingSetup setup = plainSetup();
    std::vector<float> played(24000, 0.0f);
    played[0] = 1.0f;
    setup.playback = AudioData(played, played);
    rig.recorder.start(setup);
    EXPECT_TRUE(rig.recorder.overdubbing());
    EXPECT_FALSE(rig.recorder.monitoring());
    EXPECT_FALSE(rig.backend.lastRequest()->lowLatency) << "without monitoring the project plays with a safe buffer";
    std::vector<float> left(12000, 0.0f), right(12000, 0.0f);
    rig.backend.reportGapNextBlock(true, true);  // before the take and the overdub: no harm
    rig.run(12000, left.data(), right.data());
    // The playback's first frame sounds 0.12 s (5760 frames) after the start ...
    EXPECT_EQ(left[5760], 1.0f);
    EXPECT_EQ(right[5760], 1.0f);
    for (int i = 0; i < 5760; ++i) ASSERT_EQ(left[i], 0.0f) << i;
    // ... and the take begins with the frame captured at that moment, where the position counts from.
    EXPECT_DOUBLE_EQ(rig.recorder.tick().position, (12000.0 - 5760.0) / 48000.0);
    const RecordedTake take = rig.recorder.stop();
    const AudioData& audio = take.audio;
    ASSERT_EQ(audio.frames(), 12000 - 5760);
    EXPECT_EQ(audio.left[0], frameNumbers(5761)[5760]);
    EXPECT_EQ(audio.right[0], -frameNumbers(5761)[5760]);
    EXPECT_FALSE(rig.recorder.overdubbing());
    EXPECT_FALSE(take.deviceGaps);
    // Asked to be heard 0.3 s on (a count-in's end), less what its start took, it is.
    for (const auto ahead : {300ms, 0ms}) {
        const auto asked = std::chrono::steady_clock::now();
        setup.heardAt = asked + ahead;
        rig.recorder.start(setup);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        std::vector<float> heard(24000, 0.0f), heardRight(24000, 0.0f);
        rig.run(24000, heard.data(), heardRight.data());
        const auto first = std::find(heard.begin(), heard.end(), 1.0f) - heard.begin();
        EXPECT_LE(first, std::max<std::int64_t>(std::llround(0.3 * 48000 * (ahead > 0ms)), 5760)) << ahead.count();
        EXPECT_GE(first, std::max<std::int64_t>(std::llround((0.3 * (ahead > 0ms) - took) * 48000) - 1, 5760)) << ahead.count();
        rig.recorder.stop();
    }
    setup.heardAt.reset();
    // A dropout in the input or in the overdub while the take runs is handed with the take; one
    // in the input before the project is heard (the lead the take is cut from) is not.
    for (const auto& [at, input] : {std::pair{8192, true}, {8192, false}, {1024, true}}) {
        rig.recorder.start(setup);
        rig.run(at);
        rig.backend.reportGapNextBlock(input, !input);
        rig.run(9216 - at);
        EXPECT_EQ(rig.recorder.stop().deviceGaps, at > 5760) << input;
    }
    // So is one that only the output's times show, once they have settled (a 20-ms gap); their
    // jitter is none, nor a block stamped early followed by one on time or a little late.
    RecordingSetup longer = plainSetup(20 * 48000);
    longer.playback = AudioData(std::vector<float>(18 * 48000, 0.1f), std::vector<float>(18 * 48000, 0.1f));
    for (const auto& [later, next] :
         {std::pair{0.02, 0.0}, std::pair{0.003, 0.0}, std::pair{-0.003, 0.003}, std::pair{-0.006, 0.012}, std::pair{0.008, 0.007}, std::pair{0.012, -0.012}}) {
        rig.recorder.start(longer);
        rig.run(36000);
        rig.backend.stampOutputsLater(later);
        rig.run(512);
        rig.backend.stampOutputsLater(next);
        rig.run(4096);
        EXPECT_EQ(rig.recorder.stop().deviceGaps, later + next > 0.01) << later;
        rig.backend.stampOutputsLater(-later - next);
    }
    // One in the output after the overdub has played to its end is not the take's.
    rig.recorder.start(setup);
    rig.run(36000);
    rig.backend.reportGapNextBlock(false, true);
    rig.backend.stampOutputsLater(0.02);
    rig.run(1024);
    EXPECT_FALSE(rig.recorder.stop().deviceGaps);
    rig.backend.stampOutputsLater(-0.02);
    // A gap after the output's times drifted early by 15 ms over 15 s (two clocks) still counts.
    rig.recorder.start(longer);
    for (int step = 0; step < 60; ++step) {
        rig.run(12000);
        rig.backend.stampOutputsLater(-0.00025);
    }
    rig.backend.stampOutputsLater(0.02);
    rig.run(1024);
    EXPECT_TRUE(rig.recorder.stop().deviceGaps);
    rig.backend.stampOutputsLater(-0.005);
    // Times that step while the output starts (a sink waking up, a long buffer filling): no
    // dropout, and the take starts where the settled times say the project was heard, 0.2 s later
    // or 0.2 or 1.5 s earlier (before the first frame kept: silence leads in, then what was
    // captured); 4 s earlier, or past all the take holds (an output stalled under the take), is
    // no device's time, and the scheduled start holds. Settled times that then drift (a sound
    // server's extrapolated ones on a busy machine, here the output's 30 ms over 3 s, the input's
    // the other way) move nothing.
    for (const double later : {0.2, -0.2, -1.5, -4.0, 2.0, 0.0}) {
        const auto script = rig.input({std::vector<float>(48000, 0.25f)});
        rig.recorder.start(longer);
        rig.run(22528);  // three blocks before the times count as settled
        rig.backend.stampOutputsLater(later);
        rig.run(57472);
        for (int step = 0; step < 12 * (later == 0.0); ++step) {
            rig.backend.stampOutputsLater(0.0025);
            script->setTimeOffset(-0.0025 * (step + 1));
            rig.run(12000);
        }
        const RecordedTake woke = rig.recorder.stop();
        rig.backend.stampOutputsLater(-later - 0.03 * (later == 0.0));
        EXPECT_FALSE(woke.deviceGaps) << later;
        const std::int64_t frames = later == 0.0 ? 80000 + 12 * 12000 : 80000;
        const bool held = later <= -AudioRecorder::kLongestLeadInSeconds || std::llround(later * 48000) >= frames - 5760;
        const std::int64_t lead = 5760 + (held ? 0 : std::llround(later * 48000));
        ASSERT_EQ(woke.audio.frames(), frames - lead) << later;
        EXPECT_EQ(woke.audio.left[static_cast<std::size_t>(std::max<std::int64_t>(-lead, 0))], 0.25f) << later;
        if (lead < 0) {
            EXPECT_EQ(woke.audio.left[static_cast<std::size_t>(-lead - 1)], 0.0f);
        }
    }
    // Holes of 50 and 30 ms 0.2 and 0.3 s into a project heard from a count-in's end 0.6 s on, where
    // the times have settled: noted, and the take starts where its first frame was heard.
    const auto numbers = frameNumbers(96000);
    rig.input({numbers, frameNumbers(96000, -1.0f)});
    setup.heardAt = std::chrono::steady_clock::now() + 600ms;
    rig.recorder.start(setup);
    std::vector<float> out(96000, 0.0f), outRight(96000, 0.0f);
    rig.run(38400, out.data(), outRight.data());
    rig.backend.stampOutputsLater(0.05);
    rig.run(4800, out.data() + 38400, outRight.data() + 38400);
    rig.backend.stampOutputsLater(0.04);  // its first block stamped 10 ms later still
    rig.run(512, out.data() + 43200, outRight.data() + 43200);
    rig.backend.stampOutputsLater(-0.01);
    rig.run(52288, out.data() + 43712, outRight.data() + 43712);
    rig.backend.stampOutputsLater(-0.08);
    const RecordedTake holed = rig.recorder.stop();
    const auto first = std::find(out.begin(), out.end(), 1.0f) - out.begin();
    ASSERT_LT(first, 38400 - 4800);
    EXPECT_TRUE(holed.deviceGaps);
    EXPECT_EQ(holed.audio.left[0], numbers[static_cast<std::size_t>(first)]);
    // A 30-ms hole 0.1 s into a project heard at once, while the output's times still settle: its
    // block came after its frames were due (the device ran dry), unlike a sink's wake-up above. As
    // late after a buffer filled in one burst (its last block called 50 ms early, its time on pace)
    // with as much still queued ahead, the sink had not started: no hole, the take placed by it.
    setup.heardAt.reset();
    std::int64_t kept[2] = {};
    for (const int burst : {0, 1}) {
        rig.recorder.start(setup);
        rig.run(10048);
        rig.backend.handOutputsLater(-0.05 * burst), rig.backend.stampOutputsLater(0.05 * burst);
        rig.run(512);
        rig.backend.handOutputsLater(0.03 + 0.05 * burst);
        rig.run(38400);
        const RecordedTake early = rig.recorder.stop();
        rig.backend.handOutputsLater(-0.03), rig.backend.stampOutputsLater(-0.05 * burst);
        EXPECT_EQ(early.deviceGaps, burst == 0);
        kept[burst] = early.audio.frames();
    }
    EXPECT_EQ(kept[0] - kept[1], 3840);
}

TEST(AudioRecorder, MonitorIsAnOutputOfItsOwnAndPlaysTheCapturedFramesInOrder) {
    // On the chosen output and on the default one alike, the capture never shares its stream:
    // it keeps the safe buffer, and the monitor alone asks for the low latency.
    for (const auto& [output, level] : {std::pair<std::string, float>{"ALSA/Speakers", 0.5f}, {"", 1.7f}}) {
        Rig rig;
        rig.chooseInput("ALSA/Stereo");
        rig.chooseOutput(output);
        rig.backend.slowOpenings(output.empty() ? 600ms : 0ms);  // each opening has a second of its own
        std::vector<AudioStreamRequest> opened;
        rig.backend.refuseStreams([&](const AudioStreamRequest& r) { return opened.push_back(r), false; });
        RecordingSetup setup = plainSetup();
        setup.monitorLevel = level;
        setup.playback = AudioData::silence(20000);
        rig.backend.pump(4800);  // times from 0.1 s on
        rig.input({frameNumbers(20000), frameNumbers(20000, -1.0f)});
        rig.recorder.start(setup);
        EXPECT_TRUE(rig.recorder.monitoring());
        // The capture, the monitor, the project: channels in and out, low latency, output device.
        std::vector<std::tuple<int, int, bool, std::optional<std::uint32_t>>> shapes;
        for (const auto& r : opened) shapes.emplace_back(r.inputChannels, r.outputChannels, r.lowLatency, r.outputDevice);
        const auto chosen = output.empty() ? std::nullopt : std::optional<std::uint32_t>(kSpeakers);
        EXPECT_EQ(shapes, (decltype(shapes){{2, 0, false, std::nullopt}, {0, 2, true, chosen}, {0, 2, false, chosen}}));
        // The capture thread runs beside the device cycles, so which cycle hears a frame varies;
        // what is heard is always the captured frames in order at the level (at most 1), ending
        // with the last.
        std::vector<float> left(30000, 0.0f), right(30000, 0.0f);
        rig.run(20000, left.data(), right.data());
        rig.backend.setInput(nullptr);
        rig.backend.pump(10000, left.data() + 20000, right.data() + 20000);
        const auto numbers = frameNumbers(20000);
        std::int64_t heard = 0;
        float last = 0.0f;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (left[i] == 0.0f) continue;
            ASSERT_GT(left[i], last) << i;
            ASSERT_EQ(right[i], -left[i]) << i;
            last = left[i];
            ++heard;
        }
        EXPECT_GT(heard, 0);
        EXPECT_EQ(last, std::min(level, 1.0f) * numbers[19999]);
        rig.recorder.waitUntilIdle(5s);
        EXPECT_EQ(rig.recorder.stop().audio.frames(), 20000 + 10000 - 5760) << "from the project's first frame heard";
    }
    // A monitor that does not open leaves the take unmonitored.
    Rig rig;
    rig.chooseInput("ALSA/Stereo");
    rig.input({std::vector<float>(1000, 0.5f)});
    RecordingSetup setup = plainSetup();
    setup.monitorLevel = 0.5f;
    rig.backend.failNextOutputOpen("no output");
    rig.recorder.start(setup);
    EXPECT_TRUE(rig.recorder.active() && !rig.recorder.monitoring());
    rig.run(1000);
    EXPECT_EQ(rig.recorder.stop().audio.frames(), 1000);
}

TEST(AudioRecorder, FailureTable) {
    {
        Rig rig;
        rig.backend.refuseInputAccess(true);
        EXPECT_EQ(startFailure(rig, plainSetup()),
                  "Разрешите доступ к микрофону в настройках системы → Конфиденциальность → Микрофон.");
    }
    const std::string chosenMissing =
        "Выбранный в настройках микрофон сейчас недоступен. Подключите его или выберите другой: Файл → Настройки (Ctrl+,).";
    for (const char* uid : {"ALSA/Unplugged", "ALSA/Speakers"}) {
        Rig rig;
        rig.chooseInput(uid);
        EXPECT_EQ(startFailure(rig, plainSetup()), chosenMissing) << uid;
    }
    const std::string noInput = "Устройство ввода не найдено. Проверьте микрофон в настройках звука Linux.";
    {
        Rig rig;
        rig.backend.setDevices({{kSpeakers, "ALSA/Speakers", "Speakers", 0, 2, 48000.0}});
        EXPECT_EQ(startFailure(rig, plainSetup()), noInput);
    }
    for (double rate : {0.0, -44100.0, std::nan("")}) {
        Rig rig;
        rig.backend.setDevices({{kMonoMic, "ALSA/Mic", "Mic", 1, 0, rate}});
        EXPECT_EQ(startFailure(rig, plainSetup()), noInput) << rate;
    }
    for (double rate : {10.0, 1e300}) {
        Rig rig;
        rig.backend.setDevices({{kMonoMic, "ALSA/Mic", "Mic", 1, 0, rate}});
        EXPECT_EQ(startFailure(rig, plainSetup()), "Формат микрофона не поддерживается.") << rate;
    }
    const std::string doesNotStart = "Микрофон недоступен. Проверьте устройство ввода в настройках звука Linux.";
    for (const bool monitored : {false, true}) {
        // At no rate, monitored or not (no second try as some other stream).
        Rig rig;
        rig.backend.refuseStreams([](const AudioStreamRequest& r) { return r.inputChannels > 0; });
        RecordingSetup setup = plainSetup();
        if (monitored) setup.monitorLevel = 0.8f;
        EXPECT_EQ(startFailure(rig, setup), doesNotStart) << monitored;
    }
    for (const bool late : {false, true}) {  // not started, or not in time (a busy machine); the next start records
        Rig rig;
        rig.chooseInput("ALSA/Stereo");
        late ? rig.backend.timeOutNextStart() : rig.backend.failNextStart("busy");
        EXPECT_EQ(startFailure(rig, plainSetup()),
                  late ? "Микрофон не запустился; компьютер, возможно, занят — попробуйте ещё раз." : doesNotStart);
        rig.input({std::vector<float>(100, 0.5f)});
        rig.recorder.start(plainSetup());
        rig.run(100);
        EXPECT_EQ(rig.recorder.stop().audio.frames(), 100) << late;
    }
    {
        Rig rig;
        rig.chooseInput("ALSA/Stereo");
        RecordingSetup setup = plainSetup();
        setup.playback = AudioData::silence(100);
        rig.backend.failNextOutputOpen("no output");
        EXPECT_EQ(startFailure(rig, setup),
                  "Не удалось воспроизвести проект во время записи: Не удалось открыть звуковое устройство: no output");
    }
    {
        // A sound server that does not answer: the start gives up after a second (the window
        // waits no longer), the probe before a count-in after ten, and both say so; the openings
        // left behind close their streams.
        Rig rig;
        rig.chooseInput("ALSA/Stereo");
        rig.backend.hold(true);
        const auto pressed = std::chrono::steady_clock::now();
        EXPECT_EQ(startFailure(rig, plainSetup()), "Звуковой сервер не отвечает. Проверьте, что он запущен, и попробуйте ещё раз.");
        EXPECT_LT(std::chrono::steady_clock::now() - pressed, 2500ms);
        EXPECT_THROW(AudioRecorder::probeInput(rig.backend, rig.recorder.checkInput()), SoundServerSilent);
        rig.backend.hold(false);
        while (rig.backend.closedStreams() < 2) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(rig.backend.closedStreams(), 2);
    }
    for (const bool started : {false, true}) {
        // Stopped with nothing running, or before any buffer arrived.
        Rig rig;
        if (started) rig.recorder.start(plainSetup());
        try {
            rig.recorder.stop();
            ADD_FAILURE() << started;
        } catch (const StudioError& e) {
            EXPECT_EQ(e.message(), "Запись не содержит звука. Проверьте выбранный микрофон.") << started;
        }
        EXPECT_EQ(rig.backend.openStreams(), 0);
    }
}

TEST(AudioRecorder, CancelledAfterAccessStartsNothingAndSecondStartIsIgnored) {
    Rig rig;
    EXPECT_THROW(rig.recorder.start(plainSetup(), [] { return true; }), CancellationError);
    EXPECT_FALSE(rig.recorder.active());
    EXPECT_EQ(rig.backend.openStreams(), 0);

    rig.chooseInput("ALSA/Stereo");
    rig.input({std::vector<float>(100, 0.5f)});
    rig.recorder.start(plainSetup());
    rig.chooseInput("ALSA/Unplugged");
    rig.recorder.start(plainSetup());  // still the first recording
    EXPECT_EQ(rig.backend.openStreams(), 1);
    rig.run(100);
    EXPECT_EQ(rig.recorder.stop().audio.frames(), 100);
}
