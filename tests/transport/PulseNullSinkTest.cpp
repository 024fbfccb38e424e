// Playback and recording through a real sound server: a private PulseAudio daemon with a null
// sink, reached through ALSA's pulse plugin as on most desktops. Its monitor source records what
// the sink played. Fails (with the reason) where no such daemon can be started: a machine without
// pulseaudio or ALSA's pulse plugin must not pass these tests unrun.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cerrno>
#include <fcntl.h>
#include <portaudio.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "PulseNullSink.h"
#include "TransportTestSupport.h"
#include "model/Defaults.h"
#include "model/RecordingPreferences.h"
#include "transport/AudioDevices.h"
#include "transport/AudioRecorder.h"
#include "transport/AudioTransport.h"
#include "transport/ManualScheduler.h"
#include "transport/PortAudioBackend.h"

// Each time the library is asked to stop a stream by playing out what its device queues.
static std::atomic<int> playedOutStops{0};
extern "C" PaError Pa_StopStream(PaStream* stream) {
    ++playedOutStops;
    static const auto library = reinterpret_cast<PaError (*)(PaStream*)>(dlsym(RTLD_NEXT, "Pa_StopStream"));
    return library(stream);
}

// Each join of a thread joined before (whose place a thread started since may hold).
static std::atomic<int> staleJoins{0};
extern "C" int pthread_join(pthread_t thread, void** result) {
    static const auto library = reinterpret_cast<int (*)(pthread_t, void**)>(dlsym(RTLD_NEXT, "pthread_join"));
    const int error = library(thread, result);
    if (error == EINVAL || error == ESRCH) ++staleJoins;
    return error;
}

namespace tessoral {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::NoRealtime;
using test::PulseNullSink;



// Keeps the first channel of what an input stream captures (up to a fixed length); plays silence.
class Capture final : public AudioCallback {
public:
    explicit Capture(std::size_t frames) : samples_(frames, 0.0f) {}
    void process(const AudioBlock& block) noexcept override {
        if (cycles_.fetch_add(1, std::memory_order_relaxed) == 0) policy_.store(sched_getscheduler(0));
        if (block.inputTime > 0.0 && block.now > 0.0) delay_.store(block.now - block.inputTime, std::memory_order_relaxed);
        for (int c = 0; c < block.outputChannels; ++c)
            std::fill(block.output[c], block.output[c] + block.frames, 0.0f);
        if (!block.input || block.inputChannels < 1 || !block.input[0]) return;
        for (std::int64_t i = 0; i < block.frames; ++i) {
            const bool loud = block.input[0][i] > 0.4f;
            if (loud && !loud_ && block.inputTime > 0.0) onset_.store(block.inputTime + static_cast<double>(i) / 48000.0);
            loud_ = loud;
        }
        std::size_t at = count_.load(std::memory_order_relaxed);
        for (std::int64_t i = 0; i < block.frames && at < samples_.size(); ++i) samples_[at++] = block.input[0][i];
        count_.store(at, std::memory_order_release);
    }
    std::vector<float> samples() const {
        const std::size_t n = count_.load(std::memory_order_acquire);
        return std::vector<float>(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::uint64_t cycles() const { return cycles_.load(std::memory_order_relaxed); }
    // The input latency the device reported last (none yet: infinite).
    double delay() const { return delay_.load(std::memory_order_relaxed); }
    // The scheduling policy of the thread the callback runs on (none yet: -1).
    int policy() const { return policy_.load(); }
    // When the last sound above 0.4 began, by the input's times (none yet: NaN).
    double onset() const { return onset_.load(); }

private:
    bool loud_ = false;
    std::atomic<double> onset_{NAN};
    std::vector<float> samples_;
    std::atomic<std::size_t> count_{0};
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<double> delay_{INFINITY};
    std::atomic<int> policy_{-1};
};

// The scheduling policies of this process's threads named `name`.
std::vector<int> threadPolicies(const std::string& name) {
    std::vector<int> policies;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != name) continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The fields after the name in parentheses; the policy is the 41st field of the line.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 41 && rest >> field; ++i) {}
        policies.push_back(std::stoi(field));
    }
    return policies;
}


// Runs the transport's timer by hand for at most `limit`, until `done` says so.
template <class Done>
void tickUntil(ManualScheduler& scheduler, std::chrono::milliseconds limit, Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        scheduler.advance();
    }
}

#define REQUIRE_PULSE(pulse) \
    ASSERT_TRUE((pulse).running()) << "no PulseAudio null sink here: " << (pulse).whyNot()

struct PulseRig {
    PulseNullSink& pulse;
    ScopedEnv alsa{"ALSA_CONFIG_PATH", pulse.alsaConfig()};
    ScopedEnv jack{"JACK_NO_START_SERVER", "1"};
    PortAudioBackend backend;
    MemoryDefaults defaults;
    ManualScheduler scheduler;
    std::optional<std::uint32_t> output = AudioDevices::deviceID(backend, "ALSA/tessoral_out");
    std::optional<std::uint32_t> monitor = AudioDevices::deviceID(backend, "ALSA/tessoral_monitor");
    // Plays to the sink and records its monitor.
    AudioTransport transport{backend, scheduler, defaults};

    explicit PulseRig(PulseNullSink& p) : pulse(p) {
        // On a loaded machine a PCM may not answer the device scan in time and is listed without
        // channels: scanned again until both are listed whole.
        const auto whole = [&](const char* uid, bool input) {
            for (const BackendDevice& d : backend.deviceTable())
                if (d.uid == uid) return (input ? d.inputChannels : d.outputChannels) >= 2;
            return false;
        };
        for (int scan = 0; scan < 20 && !(whole("ALSA/tessoral_out", false) && whole("ALSA/tessoral_monitor", true)); ++scan)
            backend.refreshDevices();
        output = AudioDevices::deviceID(backend, "ALSA/tessoral_out");
        monitor = AudioDevices::deviceID(backend, "ALSA/tessoral_monitor");
        defaults.set(AudioDevices::kOutputDeviceKey, std::string("ALSA/tessoral_out"));
        defaults.set(AudioDevices::kInputDeviceKey, std::string("ALSA/tessoral_monitor"));
    }
};

TEST(PulseNullSink, PlaybackPlaysToTheLastFrame) {
    PulseNullSink pulse;
    REQUIRE_PULSE(pulse);
    PulseRig rig(pulse);
    ASSERT_TRUE(rig.output && rig.monitor) << "the ALSA PCMs on the sink are listed";
    AudioTransport& transport = rig.transport;
    std::vector<double> finished;
    transport.playbackFinished = [&](double position) { finished.push_back(position); };

    Capture capture(60 * 48000);
    AudioStreamRequest request;
    request.outputChannels = 0;
    request.inputChannels = 2;
    request.inputDevice = rig.monitor;
    auto recorder = rig.backend.openStream(request, capture);
    recorder->start();
    std::this_thread::sleep_for(200ms);
    const auto silent = std::chrono::steady_clock::now() + 30s;
    while (capture.cycles() == 0 && std::chrono::steady_clock::now() < silent) std::this_thread::sleep_for(10ms);
    // Where the process may run threads at real-time priority (as root here), the stream's
    // threads do, the callback's and the sound server client's, and the thread that opened and
    // started it runs as before.
    rlimit realtime{};
    if (::geteuid() == 0 || (::getrlimit(RLIMIT_RTPRIO, &realtime) == 0 && realtime.rlim_cur > 0)) {
        EXPECT_EQ(capture.policy(), SCHED_FIFO);
        const std::vector<int> client = threadPolicies("threaded-ml");
        EXPECT_FALSE(client.empty());
        for (int policy : client) EXPECT_EQ(policy, SCHED_FIFO);
    }
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);

    // Three plays of 0.3 s of a slow ramp from 0.5 up, whose every value says which frame it is:
    // each must reach the sink up to its last frame. (A sound server may drop a few milliseconds
    // at a stream's start; the end is what the transport controls.)
    constexpr std::int64_t kFrames = 14400;
    constexpr float kStep = 1e-5f;
    std::vector<float> ramp(kFrames);
    for (std::int64_t i = 0; i < kFrames; ++i) ramp[static_cast<std::size_t>(i)] = 0.5f + static_cast<float>(i) * kStep;
    const AudioData audio(ramp, ramp);
    for (int run = 0; run < 3; ++run) {
        const std::size_t before = finished.size();
        // Opened as the program opens it, off the window's thread (a busy machine may hold the
        // server up for seconds).
        transport.play(AudioTransport::prepare(rig.backend, "ALSA/tessoral_out", audio, 1.0, false, std::nullopt,
                                               std::chrono::steady_clock::now() + kStreamOpenLimit));
        tickUntil(rig.scheduler, 30000ms, [&] { return finished.size() > before; });
        ASSERT_EQ(finished.size(), before + 1) << "the natural end is reported";
        EXPECT_DOUBLE_EQ(finished.back(), 1.3);
        std::this_thread::sleep_for(250ms);
    }
    std::this_thread::sleep_for(200ms);
    recorder->stop();

    // The frame each heard play of the ramp ends with. A play that the device ran dry in the middle
    // of (silence on a loaded machine, at any frame) goes on after the gap past where it stopped;
    // the next play starts over.
    const std::vector<float> heard = capture.samples();
    std::vector<double> lastFrames;
    float previous = 0.0f;
    const auto frame = [](float x) { return static_cast<double>((x - 0.5f) / kStep); };
    for (float x : heard) {
        if (x <= 0.25f && previous > 0.25f) lastFrames.push_back(frame(previous));
        if (x > 0.25f && previous <= 0.25f && !lastFrames.empty() && frame(x) > lastFrames.back()) lastFrames.pop_back();
        previous = x;
    }
    ASSERT_EQ(lastFrames.size(), 3u) << "three separate plays are heard";
    for (double last : lastFrames) EXPECT_NEAR(last, static_cast<double>(kFrames - 1), 1.0);

    // A stop drops what the device queues (its 100-ms buffer): it never asks the library to play
    // that out, however little this library's ALSA layer would.
    transport.play(AudioTransport::prepare(rig.backend, "ALSA/tessoral_out", audio, 0.0, false, std::nullopt,
                                           std::chrono::steady_clock::now() + kStreamOpenLimit));
    tickUntil(rig.scheduler, 30000ms, [&] { return transport.position() > 0.1; });
    transport.stop();
    EXPECT_EQ(playedOutStops.load(), 0);

    // A start the server holds past the library's second (a busy machine) is said; the stream goes as
    // a take's teardown takes it, joining no ended callback thread again; the next start plays.
    auto late = rig.backend.openStream(request, capture);
    pulse.freeze(true);
    std::thread resume([&pulse] { std::this_thread::sleep_for(3s), pulse.freeze(false); });
    EXPECT_THROW(late->start(), StreamStartTimedOut);
    resume.join();
    stopStreamBy(late, nullptr, std::chrono::steady_clock::now() + kStreamStopLimit);
    late.reset();
    EXPECT_EQ(staleJoins.load(), 0);
    transport.play(AudioTransport::prepare(rig.backend, "ALSA/tessoral_out", audio, 0.0, false, std::nullopt,
                                           std::chrono::steady_clock::now() + kStreamOpenLimit));
    tickUntil(rig.scheduler, 30000ms, [&] { return transport.position() > 0.1; });
    EXPECT_GT(transport.position(), 0.1);
}

TEST(PulseNullSink, ARecordingLinesUpWithWhatWasHeard) {
    PulseNullSink pulse;
    REQUIRE_PULSE(pulse);
    PulseRig rig(pulse);
    ASSERT_TRUE(rig.output && rig.monitor) << "the ALSA PCMs on the sink are listed";
    AudioTransport& transport = rig.transport;
    std::vector<AudioData> takes;
    double latency = 0.0;
    bool dropout = false;
    std::int64_t lost = 0;
    transport.recordingFinished = [&](RecordedTake take) {
        takes.push_back(std::move(take.audio));
        dropout = take.deviceGaps;
        lost = take.lostFrames;
        latency = transport.recordingLatency();
    };

    // The null sink, idle, renders two seconds at a time: a stream that joins it waits for the
    // block's end, and its monitor reports most of that block as latency for a second or more
    // after. A desktop's output device does neither, and the take would line up only by both
    // streams waking together, not by the times the program goes by. So a silent stream keeps
    // the sink at a short latency, and the take waits until the monitor reports a short one.
    Capture awake(0), probe(0);
    AudioStreamRequest silence;
    silence.outputChannels = 2;
    silence.outputDevice = rig.output;
    silence.lowLatency = true;
    auto playing = rig.backend.openStream(silence, awake);
    playing->start();
    // Monitoring's output is short, but not so short that the server runs its device at a few
    // milliseconds under the project; the others survive a busy desktop.
    EXPECT_LT(playing->outputLatency(), 0.05);
    EXPECT_GE(playing->outputLatency(), 0.02);
    silence.lowLatency = false;
    EXPECT_GE(rig.backend.openStream(silence, probe)->outputLatency(), 0.09);
    AudioStreamRequest listen;
    listen.outputChannels = 0;
    listen.inputChannels = 2;
    listen.inputDevice = rig.monitor;
    auto listening = rig.backend.openStream(listen, probe);
    listening->start();
    // The playing stream fills its buffer in a few cycles before the sink's block ends.
    const auto settled = [&] { return awake.cycles() > 50 && probe.delay() < 0.05; };
    const auto asleep = std::chrono::steady_clock::now() + 30s;
    while (!settled() && std::chrono::steady_clock::now() < asleep) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(settled()) << "the sink's monitor reports " << probe.delay() << " s of latency";

    // Takes with the default buffers and with 300-ms ones (a slow or wireless output), whose
    // first times are far off: each lands within 15 ms of where its click was heard. The take is
    // stopped half a second after the input meter shows the click, under a steady level, so that
    // the silence a dropout puts in its place is seen. The project is asked to be heard a second on (a count-in's end),
    // and with the default buffers it is, within 20 ms, by the probe's times.
    RecordingSetup setup;
    setup.maximumFrames = 10 * 48000;
    setup.plan.origin = 2.0;
    std::vector<float> playback(5 * 48000, 0.05f);
    for (int i = 0; i < 24; ++i) playback[3 * 48000 + i] = 0.8f;  // a click heard at 5 s
    setup.playback = AudioData(playback, playback);
    constexpr double kInTime = 0.015;
    // As most desktop users record: the program's audio threads at the ordinary priority (the
    // rig's own streams above keep theirs, to measure by).
    const NoRealtime ordinary;
    const auto realtime = [] {
        const std::vector<int> policies = threadPolicies("threaded-ml");
        return std::count(policies.begin(), policies.end(), SCHED_FIFO);
    };
    // One take monitored (faintly: the sink's monitor hears the monitor too), as a performer
    // with headphones records: the capture and the project keep their safe buffers all the same.
    // The last ones alone, the sink woken from idle for the program's streams (nothing else playing):
    // its latency is theirs, and the input's times start far off and step or ramp to the truth later.
    for (const auto& [buffers, monitored, alone] : {std::tuple<const char*, bool, bool>{"", false, false}, {"300", false, false},
                                                    {"", true, false}, {"300", false, true}, {"", false, true}}) {
        if (alone) playing.reset(), listening.reset(), std::this_thread::sleep_for(2500ms);
        const auto rigRealtime = realtime();
        ScopedEnv slow("PULSE_LATENCY_MSEC", buffers);
        takes.clear();
        setup.monitorLevel = monitored ? std::optional<float>(0.02f) : std::nullopt;
        setup.heardAt = std::chrono::steady_clock::now() + 1s;
        const double clickDue = listening ? listening->time() + 1.0 + 3.0 : NAN;
        transport.record(setup);
        ASSERT_TRUE(transport.overdubbing());
        EXPECT_EQ(transport.monitoring(), monitored);
        EXPECT_EQ(realtime(), rigRealtime);
        std::optional<double> clickMetered;
        tickUntil(rig.scheduler, 30000ms, [&] {
            if (!clickMetered && transport.leftLevel() > 0.4f) clickMetered = transport.position();
            return !transport.recording() || (clickMetered && transport.position() >= *clickMetered + 0.5);
        });
        transport.stopRecording();

        ASSERT_EQ(takes.size(), 1u) << buffers;
        const AudioData& take = takes[0];
        const auto placed = setup.plan.take(take.frames(), RecordingLatency::frames(latency, 48000), 48000);
        std::int64_t click = -1;
        for (std::int64_t i = placed.frames.lower; i < placed.frames.upper && click < 0; ++i)
            if (take.left[static_cast<std::size_t>(i)] > 0.4f) click = i;
        ASSERT_GE(click, 0) << "the click is in the take, buffers " << buffers;
        const double heard = placed.start + static_cast<double>(click - placed.frames.lower) / 48000.0;
        // A dropout of the project played under the take (the pulse plugin reports none, the
        // output's times show it; a loaded machine) leaves a gap in the steady level before the
        // click, which is then heard that much later; the take says so (the 20-ms silence of a
        // starved output at the least). Input the capture lost is closed up, so what followed is
        // that much early, and the take says so too. Where nothing was dropped, no note; a gap of
        // a few milliseconds may go either way.
        std::int64_t silent = 0, gap = 0;
        for (std::int64_t i = placed.frames.lower + 2 * 720; i < placed.frames.upper; ++i) {
            const bool quiet = std::abs(take.left[static_cast<std::size_t>(i)]) < 0.01f;
            silent += quiet && i < click;
            gap += quiet;
        }
        const std::string what = std::string("buffers ") + buffers + (monitored ? " monitored" : "") + ": " + std::to_string(gap) + " silent frames, " +
                                 std::to_string(lost) + " lost, heard at " + std::to_string(heard) + ", due " +
                                 std::to_string(probe.onset() - clickDue);
        // How rare dropouts are at the ordinary priority is the machine's (the buffers above are
        // the program's part); every one is noted, and what came before it placed right.
        EXPECT_TRUE(*buffers || alone || std::abs(probe.onset() - clickDue - static_cast<double>(silent) / 48000.0) < 0.02) << what;
        EXPECT_TRUE(gap < 960 || dropout || lost > 0) << what;
        EXPECT_TRUE(gap >= 48 || lost > 0 || !dropout) << what;
        EXPECT_GE(heard, 5.0 - static_cast<double>(lost) / 48000.0 - kInTime) << what;
        EXPECT_LE(heard, 5.0 + static_cast<double>(silent) / 48000.0 + kInTime) << what;
    }
}

}  // namespace
}  // namespace tessoral
