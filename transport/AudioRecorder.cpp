#include "transport/AudioRecorder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>

#include "model/Defaults.h"
#include "model/Localization.h"
#include "model/RecordingPreferences.h"
#include "model/StudioError.h"
#include "transport/AudioBackend.h"
#include "transport/AudioDevices.h"
#include "transport/CaptureGate.h"
#include "transport/CaptureProcessor.h"
#include "transport/CaptureRing.h"
#include "transport/MonitorRing.h"
#include "transport/PlaybackVoice.h"
#include "transport/RecordingBuffer.h"
#include "transport/StampTrack.h"

namespace tessoral {

namespace {

// Opens a stream that is destroyed at once, to learn whether it opens.
void openAndClose(AudioBackend& backend, const AudioStreamRequest& request, std::chrono::steady_clock::time_point deadline) {
    struct Ignore final : AudioCallback {
        void process(const AudioBlock&) noexcept override {}
    };
    openStreamBy(backend, request, std::make_shared<Ignore>(), false, deadline);
}

// Seconds of input the ring between the device and the capture thread holds.
constexpr double kCaptureRingSeconds = 2.0;
// How often the capture thread looks for new input.
constexpr auto kWorkerPoll = std::chrono::milliseconds(5);
// Input rates the converter is asked to take; a device claiming a rate outside them is refused
// (the converter's set-up does not finish for absurd rates).
constexpr double kLowestInputRate = 1000.0;
constexpr double kHighestInputRate = 768000.0;

bool validTime(double t) { return std::isfinite(t) && t > 0.0; }

// Stops `stream` by `deadline`, or, with `later`, hands it to a thread of its own whose stop goes there.
void stopStream(std::unique_ptr<AudioStream>& stream, std::shared_ptr<const void> callee,
                std::chrono::steady_clock::time_point deadline, std::vector<std::shared_ptr<StreamStop>>* later) noexcept {
    if (!later) return stopStreamBy(stream, std::move(callee), deadline);
    if (!stream) return;
    auto stop = stopStreamLater(std::move(stream), std::move(callee));
    try {
        if (stop) later->push_back(std::move(stop));
    } catch (...) {
        // Not watched: the device still stops and closes on its thread.
    }
}

float clampedLevel(float level) { return std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f); }

std::string describe(const std::exception& e) {
    if (const auto* s = dynamic_cast<const StudioError*>(&e)) return s->message();
    if (const auto* p = dynamic_cast<const PlatformError*>(&e)) return p->message();
    return e.what();
}

// The failures of starting a recording, each a finished message for the user.
[[noreturn]] void accessRefused() {
    throw StudioError(L("Разрешите доступ к микрофону в настройках системы → Конфиденциальность → Микрофон."));
}
[[noreturn]] void chosenInputMissing() {
    throw StudioError(L("Выбранный в настройках микрофон сейчас недоступен. Подключите его или выберите другой: "
                        "Файл → Настройки (Ctrl+,)."));
}
[[noreturn]] void noInputFormat() {
    throw StudioError(L("Устройство ввода не найдено. Проверьте микрофон в настройках звука Linux."));
}
[[noreturn]] void formatNotSupported() { throw StudioError(L("Формат микрофона не поддерживается.")); }
[[noreturn]] void inputDoesNotStart() {
    throw StudioError(L("Микрофон недоступен. Проверьте устройство ввода в настройках звука Linux."));
}
[[noreturn]] void inputStartTimedOut() {
    throw StudioError(L("Микрофон не запустился; компьютер, возможно, занят — попробуйте ещё раз."));
}
[[noreturn]] void overdubFailed(const std::string& detail) {
    throw StudioError(L("Не удалось воспроизвести проект во время записи: {0}", detail));
}
[[noreturn]] void nothingCaptured() {
    throw StudioError(L("Запись не содержит звука. Проверьте выбранный микрофон."));
}

// `audio` without its first `frames` frames, or after that many frames of silence when negative;
// none when nothing is left.
std::optional<AudioData> leadIn(const AudioData& audio, std::int64_t frames) {
    const std::int64_t total = audio.frames();
    if (frames >= total) return std::nullopt;
    if (frames >= 0) return audio.slice({frames, total});
    const auto pad = static_cast<std::size_t>(-frames);
    std::vector<float> left(pad, 0.0f), right(pad, 0.0f);
    left.insert(left.end(), audio.left.begin(), audio.left.end());
    right.insert(right.end(), audio.right.begin(), audio.right.end());
    return AudioData(std::move(left), std::move(right));
}

}  // namespace

// ---- real-time callbacks ----

// The input device's callback: copies the input and its capture time into the ring, and counts
// the cycles and the frames the input delivered.
class AudioRecorder::InputCallback final : public AudioCallback {
public:
    explicit InputCallback(std::shared_ptr<CaptureRing> ring) : ring_(std::move(ring)) {}

    void process(const AudioBlock& block) noexcept override {
        const std::int64_t n = std::max<std::int64_t>(block.frames, 0);
        if (block.input && block.inputChannels > 0 && block.input[0]) {
            ring_->push(block.input, block.inputChannels, n, block.inputTime, block.inputGap);
            frames_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
        }
        cycles_.fetch_add(1, std::memory_order_relaxed);
        for (int c = 0; c < block.outputChannels; ++c)
            if (block.output[c]) std::fill(block.output[c], block.output[c] + n, 0.0f);
    }

    std::uint64_t cycles() const { return cycles_.load(std::memory_order_relaxed); }
    std::uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }

private:
    const std::shared_ptr<CaptureRing> ring_;
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<std::uint64_t> frames_{0};
};

// Counts the cycles of an output of the recording (the monitor, the overdub): one that goes on
// while the input stands still tells of an input that stopped, not of a sound server that did.
namespace {
class OutputCycles {
public:
    void count() noexcept { cycles_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t cycles() const { return cycles_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> cycles_{0};
};
}  // namespace

// The separate monitor output: the newest captured frames from the monitor ring, or silence for a
// cycle in which the capture thread holds the ring.
class AudioRecorder::MonitorCallback final : public AudioCallback {
public:
    MonitorCallback(std::shared_ptr<MonitorRing> ring, float level) : ring_(std::move(ring)), level_(level) {}

    OutputCycles cycles;

    void process(const AudioBlock& block) noexcept override {
        cycles.count();
        const std::int64_t n = std::max<std::int64_t>(block.frames, 0);
        for (int c = 2; c < block.outputChannels; ++c) std::fill(block.output[c], block.output[c] + n, 0.0f);
        if (block.outputChannels < 1 || !block.output[0] || n == 0) return;
        ring_->read(block.output[0], block.outputChannels > 1 ? block.output[1] : nullptr, n, level_);
    }

private:
    const std::shared_ptr<MonitorRing> ring_;
    const float level_;
};

// The overdub output: silence until the scheduled start time (on the stream clock), then the
// playback voice from its first frame, starting inside the cycle where the time falls.
class AudioRecorder::OverdubCallback final : public AudioCallback {
public:
    explicit OverdubCallback(AudioData audio) : voice_(std::move(audio), false, {}, Uuid::random()) {}

    void schedule(double start, double sampleRate) {
        rate_.store(sampleRate, std::memory_order_relaxed);
        start_.store(start, std::memory_order_release);
    }

    // Dropouts in the playback once it had started and before it ended, whether the device
    // reported them or only its times show them.
    std::int64_t gaps() const { return gaps_.load(std::memory_order_relaxed); }
    // When the playback's first frame was heard, by the output's times from the stream's first
    // second on; none before the start or where the output stamped no time.
    std::optional<double> heardStart() const {
        const std::int64_t first = startFrame_.load(std::memory_order_acquire);
        const auto zero = stamps_.settledStart();
        if (first < 0 || !zero) return std::nullopt;
        return *zero + static_cast<double>(first) / rate_.load(std::memory_order_relaxed);
    }

    OutputCycles cycles;

    void process(const AudioBlock& block) noexcept override {
        cycles.count();
        const std::int64_t n = std::max<std::int64_t>(block.frames, 0);
        play(block, n);
        if (validTime(block.outputTime) && validTime(block.now)) shortestQueue_ = std::min(shortestQueue_, block.outputTime - block.now);
        // Stamped by the stream's own frames, silence before the start included: where its frame 0
        // lies is settled a second after it began, whenever the playback starts. Less the holes
        // noted so far: the stamps tell where the playback's first frame was heard, which a hole
        // after it (in that second too) does not move.
        // A block whose times say a step not yet confirmed is left out.
        if (std::isfinite(start_.load(std::memory_order_acquire)) && validTime(block.outputTime) && std::isnan(pendingStep_)) {
            const double position = static_cast<double>(handed_) / rate_.load(std::memory_order_relaxed);
            stamps_.add(position, block.outputTime - position - holes_);
        }
        handed_ += n;
    }

private:
    void play(const AudioBlock& block, std::int64_t n) noexcept {
        if (started_) {
            const bool slipped = heardLate(block);
            if ((block.outputGap || slipped) && !voice_.finished()) gaps_.fetch_add(1, std::memory_order_relaxed);
            voice_.process(block);
            played_ += n;
            return;
        }
        for (int c = 0; c < block.outputChannels; ++c)
            if (block.output[c]) std::fill(block.output[c], block.output[c] + n, 0.0f);
        const double start = start_.load(std::memory_order_acquire);
        if (!std::isfinite(start)) return;  // not scheduled yet
        const double at = validTime(block.outputTime) ? block.outputTime : block.now;
        std::int64_t offset = 0;
        if (validTime(at)) offset = std::max<std::int64_t>(roundSaturating((start - at) * rate_.load()), 0);
        if (offset >= n) return;
        std::array<float*, 8> shifted{};
        AudioBlock rest = block;
        rest.outputChannels = std::min<int>(block.outputChannels, static_cast<int>(shifted.size()));
        for (int c = 0; c < rest.outputChannels; ++c) shifted[static_cast<std::size_t>(c)] = block.output[c] + offset;
        rest.output = shifted.data();
        rest.frames = n - offset;
        voice_.process(rest);
        started_ = true;
        startFrame_.store(handed_ + offset, std::memory_order_release);
        played_ = -offset;
        heardLate(block);
        played_ += n;
    }

    // Notes when this block says the playback's first frame was heard, and whether a hole lies
    // before it: a device that played silence in place of frames without reporting it (the pulse
    // plugin reports no underrun) shows it only in its times, which from then on all say later.
    // Each time is compared with the median of the last kRecent blocks' (a single early or late
    // stamp, the times' jitter and the drift two clocks may have move nothing), and a step counts
    // once the next block says it too, by the smaller of the two: measured from the times' middle
    // and not from their latest peak, a 15-ms hole reads as 15 ms.
    bool heardLate(const AudioBlock& block) noexcept {
        if (!validTime(block.outputTime)) return false;
        const double rate = rate_.load(std::memory_order_relaxed);
        const double zero = block.outputTime - static_cast<double>(played_) / rate;
        // While the stream's times settle (its buffer filling, a sink waking) they are followed:
        // over the stream's first frames, not the playback's, which may start inside them or
        // long after (a count-in's end).
        // A step in them then is a hole only where the device ran dry: the block came when its
        // first frame, by the last block's times, was due already (a client starved past its
        // buffer). A sink that wakes or a buffer that fills moves the times of frames not yet due.
        if (recentCount_ == 0 || static_cast<double>(handed_) < kSettleSeconds * rate) {
            const double due = lastZero_ + static_cast<double>(played_) / rate;
            const double hole = std::min(zero - lastZero_, block.now - due);
            // A device that ran dry has nothing queued ahead of the late block beyond its own
            // latency (the least any block of the stream saw before it); one that had not started playing
            // yet (a sink waking under a buffer filled in one burst) still holds what was queued.
            const double queued = block.outputTime - block.now;
            const bool drained = !validTime(block.now) || !std::isfinite(shortestQueue_) ||
                                 queued <= shortestQueue_ + kHeardLateSeconds;
            if (recentCount_ > 0 && played_ > 0 && validTime(block.now) && hole > kHeardLateSeconds && drained) {
                holes_ += hole;
                for (std::size_t i = 0; i < recentCount_; ++i) recent_[i] += hole;
                remember(zero);
                return true;
            }
            if (recentCount_ > 0 && std::abs(zero - lastZero_) > kHeardLateSeconds) recentCount_ = 0;
            remember(zero);
            return false;
        }
        std::array<double, kRecent> sorted = recent_;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(recentCount_ / 2);
        std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(recentCount_));
        const double excess = zero - *middle;
        if (excess <= kHeardLateSeconds) {
            pendingStep_ = NAN;  // a single late stamp, or none
            remember(zero);
            return false;
        }
        if (std::isnan(pendingStep_)) {
            pendingStep_ = excess;
            return false;
        }
        const double hole = std::min(pendingStep_, excess);
        pendingStep_ = NAN;
        holes_ += hole;
        for (std::size_t i = 0; i < recentCount_; ++i) recent_[i] += hole;
        remember(zero);
        return true;
    }

    void remember(double zero) noexcept {
        recent_[recentNext_] = zero;
        recentNext_ = (recentNext_ + 1) % kRecent;
        recentCount_ = std::min(recentCount_ + 1, kRecent);
        lastZero_ = zero;
    }

    static constexpr double kHeardLateSeconds = 0.01;
    static constexpr double kSettleSeconds = 0.5;
    static constexpr std::size_t kRecent = 16;
    PlaybackVoice voice_;
    std::atomic<double> start_{INFINITY};
    std::atomic<double> rate_{kSampleRate};
    std::atomic<std::int64_t> gaps_{0};
    StampTrack stamps_;          // the stream's frame 0, by its times
    std::atomic<std::int64_t> startFrame_{-1};  // the stream's frame where the playback starts
    std::int64_t handed_ = 0;    // audio thread only: frames of the stream before this block's first
    bool started_ = false;       // audio thread only
    std::int64_t played_ = 0;    // audio thread only: frames of the playback before this block's first
    double holes_ = 0.0;         // audio thread only: seconds of the holes noted so far
    // Audio thread only: the last kRecent blocks' times of the playback's first frame (a ring),
    // the last one, and a step the last block said that the next has yet to say.
    std::array<double, kRecent> recent_{};
    std::size_t recentCount_ = 0;
    std::size_t recentNext_ = 0;
    double lastZero_ = NAN;
    double pendingStep_ = NAN;
    double shortestQueue_ = INFINITY;  // audio thread only: the least time ahead of a block heard

    static_assert(std::atomic<double>::is_always_lock_free);
};

// ---- main thread ----

AudioRecorder::AudioRecorder(AudioBackend& backend, const Defaults& defaults)
    : backend_(backend), defaults_(defaults) {}

AudioRecorder::~AudioRecorder() { teardown(); }

AudioRecorder::Device AudioRecorder::inputDevice(const std::string& uid) const {
    // Devices not yet known: the sound library still waits on the server.
    if (!backend_.started()) throw SoundServerSilent();
    if (backend_.awaitsDevices()) {
        // None listed: an opening of the default input tells of a sound server that is not
        // running, or finds the devices of one started since. Bounded: the window waits for it.
        AudioStreamRequest any;
        any.outputChannels = 0;
        any.inputChannels = 1;
        try {
            openAndClose(backend_, any, std::chrono::steady_clock::now() + kMainThreadOpenLimit);
        } catch (const SoundServerFault&) {
            throw;
        } catch (const PlatformError&) {
        }
    }
    const auto table = backend_.deviceTable();
    auto find = [&](std::uint32_t id) -> const BackendDevice* {
        for (const BackendDevice& d : table)
            if (d.id == id) return &d;
        return nullptr;
    };
    if (!uid.empty()) {
        const auto id = AudioDevices::deviceID(backend_, uid);
        const BackendDevice* device = id ? find(*id) : nullptr;
        if (!device || device->inputChannels < 1) chosenInputMissing();
        return Device{device->id, device->defaultSampleRate, device->inputChannels};
    }
    const auto id = backend_.defaultInputDevice();
    const BackendDevice* device = id ? find(*id) : nullptr;
    if (!device) return Device{};
    return Device{std::nullopt, device->defaultSampleRate, device->inputChannels};
}

AudioRecorder::Device AudioRecorder::usableInput(const std::string& uid) const {
    const Device device = inputDevice(uid);
    if (!(std::isfinite(device.sampleRate) && device.sampleRate > 0.0) || device.channels < 1) noInputFormat();
    return device;
}

AudioStreamRequest AudioRecorder::checkInput() const {
    const Device device = usableInput(defaults_.string(AudioDevices::kInputDeviceKey).value_or(""));
    AudioStreamRequest request;
    request.inputChannels = std::min(device.channels, 2);
    request.inputDevice = device.id;
    request.sampleRate = device.sampleRate;
    request.outputChannels = 0;
    return request;
}

void AudioRecorder::probeInput(AudioBackend& backend, const AudioStreamRequest& request) {
    try {
        openAndClose(backend, request, std::chrono::steady_clock::now() + kStreamOpenLimit);
    } catch (const SoundServerFault&) {
        throw;
    } catch (const PlatformError&) {
        inputDoesNotStart();
    }
}

std::unique_ptr<AudioStream> AudioRecorder::openOutput(const std::string& uid, const std::shared_ptr<AudioCallback>& callback,
                                                       bool lowLatency, std::chrono::steady_clock::time_point deadline) {
    AudioStreamRequest request;
    request.outputChannels = 2;
    request.sampleRate = kSampleRate;
    request.lowLatency = lowLatency;
    if (const auto id = AudioDevices::deviceID(backend_, uid)) {
        request.outputDevice = id;
        try {
            return openStreamBy(backend_, request, callback, true, deadline);
        } catch (const SoundServerFault&) {
            throw;
        } catch (const PlatformError&) {
            // The chosen output refused: the default output plays instead.
            request.outputDevice.reset();
        }
    }
    return openStreamBy(backend_, request, callback, true, deadline);
}

void AudioRecorder::start(const RecordingSetup& setup, const std::function<bool()>& cancelled) {
    if (active_ || captureStream_) return;
    if (!backend_.requestInputAccess()) accessRefused();
    if (cancelled && cancelled()) throw CancellationError();
    if (active_ || captureStream_) return;

    const std::string inputUID = defaults_.string(AudioDevices::kInputDeviceKey).value_or("");
    const std::string outputUID = defaults_.string(AudioDevices::kOutputDeviceKey).value_or("");

    // The input device and its format.
    const Device device = usableInput(inputUID);
    const int channels = std::min(device.channels, 2);
    inputRate_ = device.sampleRate;
    workerLost_.store(0);
    takeStarted_ = false;
    lostBeforeTake_ = 0;
    lostUpToTakeEnd_ = 0;
    takeStartTime_ = takeEndTime_ = NAN;
    keptAtTakeEnd_ = 0;
    gapsSeen_ = 0;
    gapMarkCount_ = 0;
    gapMarksFull_ = false;

    try {
        gate_ = std::make_shared<CaptureGate>();
        // The spare second is added before the clamp (the buffer counts a negative limit as 0).
        const bool overdub = setup.playback && setup.playback->frames() > 0;
        const std::int64_t limit = setup.maximumFrames;
        const std::int64_t extra = kSpareFrames + (overdub ? roundSaturating(kPlacementSlackSeconds * kSampleRate) : 0);
        buffer_ = std::make_shared<RecordingBuffer>(
            limit > std::numeric_limits<std::int64_t>::max() - extra ? limit : limit + extra);
        if (setup.monitorLevel) monitorRing_ = std::make_shared<MonitorRing>(MonitorRing::kDefaultCapacity);
        if (device.sampleRate < kLowestInputRate || device.sampleRate > kHighestInputRate) formatNotSupported();
        // The capture never shares a stream with an output, and it keeps the device's safe buffer
        // whether or not the performer hears the input: a short duplex stream at the ordinary
        // priority on a busy desktop loses its input while its output goes on. The monitor is an
        // output of its own at low latency, which may crackle; the take does not.
        const float level = setup.monitorLevel ? clampedLevel(*setup.monitorLevel) : 0.0f;
        AudioStreamRequest request;
        request.inputChannels = channels;
        request.inputDevice = device.id;
        request.outputChannels = 0;
        request.lowLatency = false;
        // The ring is made for the faster of the rates the input may open at.
        const double fastest = std::max(device.sampleRate, static_cast<double>(kSampleRate));
        const auto ringFrames = static_cast<std::int64_t>(std::ceil(fastest * kCaptureRingSeconds));
        ring_ = std::make_shared<CaptureRing>(channels, std::max<std::int64_t>(ringFrames, 16384));
        inputCallback_ = std::make_shared<InputCallback>(ring_);
        // The device latencies are in the timestamps the gate and the overdub start go by:
        // counting them again here would place the take early by their sum.
        latency_ = RecordingLatency::total(0.0, 0.0, setup.manualLatencyMilliseconds);
        captureStopFrame_ = setup.plan.captureEndFrame(RecordingLatency::frames(latency_, kSampleRate), kSampleRate)
                                .value_or(std::numeric_limits<std::int64_t>::max());
        // Each opening on this (the main) thread waits a second at most, counted from when its
        // thread runs: one that a busy machine held up leaves the next its whole second.
        const auto deadline = [] { return std::chrono::steady_clock::now() + kMainThreadOpenLimit; };
        // At 48 kHz where the device takes it (a sound server's plugin device names another rate
        // than the one its server runs at, and converts), else at the device's own rate.
        auto openInput = [&](double rate) {
            request.sampleRate = rate;
            captureStream_ = openStreamBy(backend_, request, inputCallback_, false, deadline());
        };
        try {
            try {
                openInput(kSampleRate);
            } catch (const SoundServerFault&) {
                throw;
            } catch (const PlatformError&) {
                captureStream_.reset();
                if (device.sampleRate == kSampleRate) throw;
                openInput(device.sampleRate);
            }
        } catch (const SoundServerFault&) {
            throw;
        } catch (const PlatformError&) {
            captureStream_.reset();
            inputDoesNotStart();
        }
        inputRate_ = request.sampleRate;
        try {
            processor_ = std::make_unique<CaptureProcessor>(inputRate_, channels, gate_, buffer_, monitorRing_);
        } catch (const PlatformError&) {
            formatNotSupported();
        }
        startWorker();
        try {
            captureStream_->start();
        } catch (const SoundServerFault&) {
            throw;
        } catch (const StreamStartTimedOut&) {
            inputStartTimedOut();
        } catch (const PlatformError&) {
            inputDoesNotStart();
        }

        if (setup.monitorLevel) {
            monitorCallback_ = std::make_shared<MonitorCallback>(monitorRing_, level);
            try {
                monitorStream_ = openOutput(outputUID, monitorCallback_, true, deadline());
            } catch (const std::exception&) {
                monitorStream_.reset();  // recording goes on without monitoring
            }
        }

        if (overdub) {
            try {
                overdubCallback_ = std::make_shared<OverdubCallback>(*setup.playback);
                // The take is placed by the devices' times, so the project plays with the buffer a
                // busy desktop survives, monitored or not.
                overdubStream_ = openOutput(outputUID, overdubCallback_, false, deadline());
                // An output heard long after it is handed its frames needs that much more lead.
                const double latency = overdubStream_->outputLatency();
                double lead = std::max(kOverdubLeadSeconds, std::isfinite(latency) ? latency + kOverdubMarginSeconds : 0.0);
                if (setup.heardAt) {
                    const double wanted = std::chrono::duration<double>(*setup.heardAt - std::chrono::steady_clock::now()).count();
                    if (std::isfinite(wanted)) lead = std::max(lead, wanted);
                }
                const double start = captureStream_->time() + lead;
                overdubCallback_->schedule(start, overdubStream_->sampleRate());
                placement_ = overdubCallback_;
                placing_.store(placement_.get(), std::memory_order_release);
                gate_->arm(start, kPlacementSlackSeconds);
            } catch (const SoundServerFault&) {
                throw;
            } catch (const std::exception& e) {
                overdubFailed(describe(e));
            }
            overdubbing_ = true;
        } else {
            gate_->keepEverything();
        }

        origin_ = setup.plan.origin;
        monitoring_ = monitorStream_ != nullptr;
        active_ = true;
    } catch (const SoundServerFault&) {
        teardown(std::chrono::steady_clock::now());  // a server that does not answer is not waited for
        throw;
    } catch (...) {
        teardown();
        throw;
    }
}

AudioRecorder::Progress AudioRecorder::tick() {
    if (!active_ || !buffer_) return {};
    const std::int64_t captured = buffer_->frames();
    const auto peaks = buffer_->takePeaks(kPeakDecay);
    Progress p;
    p.position = origin_ + static_cast<double>(std::max<std::int64_t>(captured - placedLead(captured), 0)) / kSampleRate;
    p.leftLevel = peaks.left;
    p.rightLevel = peaks.right;
    p.reachedEnd = captured >= takeEnd(captured);
    p.cycles = cycles();
    p.inputFrames = inputCallback_ ? inputCallback_->frames() : 0;
    p.outputCycles = (monitorCallback_ ? monitorCallback_->cycles.cycles() : 0) +
                     (overdubCallback_ ? overdubCallback_->cycles.cycles() : 0);
    return p;
}

std::int64_t AudioRecorder::keptLead() const { return processor_ ? processor_->lead() : 0; }

std::int64_t AudioRecorder::placedLead(std::int64_t frames) const {
    const OverdubCallback* placement = placing_.load(std::memory_order_acquire);
    if (placement && processor_) {
        const auto heard = placement->heardStart();
        const auto captured = processor_->stamps().settledStart();
        const auto first = processor_->firstKept();
        if (heard && captured && first) {
            const std::int64_t placed = roundSaturating((*heard - *captured) * kSampleRate) - *first;
            if (placed < frames && placed >= -roundSaturating(kLongestLeadInSeconds * kSampleRate)) return placed;
        }
    }
    return keptLead();
}

std::int64_t AudioRecorder::takeEnd(std::int64_t frames) const {
    const std::int64_t lead = placedLead(frames);
    if (lead >= 0 && captureStopFrame_ > std::numeric_limits<std::int64_t>::max() - lead) return buffer_->limit();
    return std::min(buffer_->limit(), captureStopFrame_ + lead);
}

std::uint64_t AudioRecorder::cycles() const { return inputCallback_ ? inputCallback_->cycles() : 0; }

RecordedTake AudioRecorder::stop(std::chrono::steady_clock::time_point deadline) { return stop(deadline, nullptr); }

RecordedTake AudioRecorder::stop(std::vector<std::shared_ptr<StreamStop>>& stopping) {
    return stop(std::chrono::steady_clock::now(), &stopping);
}

RecordedTake AudioRecorder::stop(std::chrono::steady_clock::time_point deadline,
                                 std::vector<std::shared_ptr<StreamStop>>* later) {
    std::shared_ptr<RecordingBuffer> buffer = active_ ? buffer_ : nullptr;
    // The input's clock when it is handed away, still calling.
    const double handedAt = later && captureStream_ ? captureStream_->time() : NAN;
    // Every stream of the recording stops by one deadline.
    // The input stops (or is let go of) and the capture thread finishes first, so the loss counts
    // are final.
    stopStream(captureStream_, inputCallback_, deadline, later);
    workerHeld_.store(false);
    stopWorker();
    // Only input dropped between the take's first kept frame and its end is missing from it: a
    // device that delivers faster than real time overruns the ring once the take is full. Nor is
    // more missing than the time the take spans on the device's clock beyond what it holds: such
    // a device also overruns it while the take fills, with frames that no clock time was lost for.
    std::int64_t lost = 0;
    if (buffer && ring_ && inputRate_ > 0.0 && takeStarted_) {
        const bool open = buffer->frames() < takeEnd(buffer->frames());
        const std::int64_t dropped =
            (open ? ring_->lostFrames() + workerLost_.load() : lostUpToTakeEnd_) - lostBeforeTake_;
        double seconds = static_cast<double>(dropped) / inputRate_;
        const double end = open ? (captureStream_ ? captureStream_->time() : handedAt) : takeEndTime_;
        const double held = static_cast<double>(open ? buffer->frames() : keptAtTakeEnd_) / kSampleRate;
        if (validTime(takeStartTime_) && validTime(end))
            seconds = std::min(seconds, std::max(end - takeStartTime_ - held, 0.0));
        lost = roundSaturating(seconds * kSampleRate);
    }
    // Frames kept before the project was heard, by the settled times where they hold (each
    // stream's, from its first steady moment): where the input's clock says the output's said
    // its first frame was heard.
    const std::int64_t lead = buffer ? placedLead(buffer->frames()) : 0;
    bool gaps = gapMarksFull_ || (placement_ && placement_->gaps() > 0);
    for (std::size_t i = 0; i < gapMarkCount_; ++i) gaps = gaps || gapMarks_[i] > std::max<std::int64_t>(lead, 0);
    teardown(deadline, later);
    std::optional<AudioData> audio = buffer ? buffer->makeAudio() : std::nullopt;
    if (audio && lead != 0) audio = leadIn(*audio, lead);
    if (!audio) nothingCaptured();
    return RecordedTake{std::move(*audio), lost, gaps};
}

std::shared_ptr<StreamStop> AudioRecorder::stopOverdub() noexcept {
    std::shared_ptr<StreamStop> stop = overdubStream_ ? stopStreamLater(std::move(overdubStream_), overdubCallback_) : nullptr;
    overdubStream_.reset();
    overdubCallback_.reset();
    overdubbing_ = false;
    return stop;
}

void AudioRecorder::teardown(std::chrono::steady_clock::time_point deadline,
                             std::vector<std::shared_ptr<StreamStop>>* later) noexcept {
    // The input stops first, so the capture thread sees every buffer that was captured.
    stopStream(captureStream_, inputCallback_, deadline, later);
    stopWorker();
    captureStream_.reset();
    stopStream(monitorStream_, monitorCallback_, deadline, later);
    monitorStream_.reset();
    stopStream(overdubStream_, overdubCallback_, deadline, later);
    overdubStream_.reset();
    inputCallback_.reset();
    monitorCallback_.reset();
    overdubCallback_.reset();
    placing_.store(nullptr, std::memory_order_release);
    placement_.reset();
    processor_.reset();
    ring_.reset();
    monitorRing_.reset();
    buffer_.reset();
    gate_.reset();
    active_ = false;
    monitoring_ = false;
    overdubbing_ = false;
    latency_ = 0.0;
    captureStopFrame_ = std::numeric_limits<std::int64_t>::max();
}

// ---- capture thread ----

void AudioRecorder::startWorker() {
    {
        std::lock_guard lock(workerMutex_);
        workerQuit_ = false;
    }
    worker_ = std::thread([this] { workerLoop(); });
}

void AudioRecorder::stopWorker() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(workerMutex_);
        workerQuit_ = true;
    }
    workerWake_.notify_all();
    worker_.join();
}

void AudioRecorder::workerLoop() {
    const int channels = ring_->channels();
    std::vector<std::vector<float>> scratch(static_cast<std::size_t>(channels),
                                            std::vector<float>(static_cast<std::size_t>(ring_->capacityFrames())));
    std::array<float*, 2> out{scratch[0].data(), channels > 1 ? scratch[1].data() : nullptr};
    std::array<const float*, 2> in{out[0], out[1]};
    auto drain = [&] {
        while (!workerHeld_.load()) {
            workerBusy_.store(true);
            const auto block = ring_->pop(out.data());
            if (!block) {
                workerBusy_.store(false);
                return;
            }
            const std::int64_t lostBefore = block->lostBefore + workerLost_.load();
            const std::int64_t before = buffer_->frames();
            const bool takeOpen = before < takeEnd(before);
            try {
                processor_->process(in.data(), block->frames, block->time);
            } catch (const std::exception&) {
                // A converter failure loses this buffer (counted); the capture goes on.
                workerLost_.fetch_add(block->frames);
            }
            // The clock time at this buffer's end, and so at the take's first kept frame.
            const double end = validTime(block->time) ? block->time + static_cast<double>(block->frames) / inputRate_ : NAN;
            const std::int64_t kept = buffer_->frames();
            if (!takeStarted_ && kept > 0) {
                takeStarted_ = true;
                lostBeforeTake_ = lostBefore;
                takeStartTime_ = end - static_cast<double>(kept) / kSampleRate;
            }
            // Where the device reported input dropped, by the kept frame it came before: one in
            // the lead the take is cut from (a capture's start-up, on a server that has just lost
            // a stream) is not the take's, which only the settled placement tells at the end.
            if (block->gapsBefore > gapsSeen_) {
                gapsSeen_ = block->gapsBefore;
                if (takeStarted_ && takeOpen) {
                    if (gapMarkCount_ < gapMarks_.size())
                        gapMarks_[gapMarkCount_++] = before;
                    else
                        gapMarksFull_ = true;
                }
            }
            if (takeOpen) {
                lostUpToTakeEnd_ = block->lostBefore + workerLost_.load();
                takeEndTime_ = end;
                keptAtTakeEnd_ = kept;
            }
            workerBusy_.store(false);
        }
    };
    std::unique_lock lock(workerMutex_);
    while (!workerQuit_) {
        lock.unlock();
        drain();
        lock.lock();
        workerWake_.wait_for(lock, kWorkerPoll, [this] { return workerQuit_; });
    }
    lock.unlock();
    drain();
    try {
        processor_->finish();
    } catch (const std::exception&) {
    }
}

bool AudioRecorder::waitUntilIdle(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The ring is checked first: a buffer taken from it has set the busy flag already.
        const bool empty = !ring_ || ring_->empty();
        if (empty && !workerBusy_.load()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace tessoral
