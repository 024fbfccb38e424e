/*
 * Converts each captured input buffer to 48 kHz and hands it on. process() reads the gate, feeds
 * the converter, and lets deliver() send every converted frame to the monitor ring and the kept
 * ones to the recording buffer. finish() passes the converter's tail through the same deliver().
 * fed_ counts input frames and converted_ counts output frames, which places each buffer and the
 * gate's start on the converted stream. firstKept_ and lead_ are published through atomics for
 * other threads; the other state belongs to the capture thread.
 */
#include "transport/CaptureProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "model/Frames.h"

namespace tessoral {

// Channel counts outside 1..2 are clamped so the converter and the two output vectors agree. The
// reserve of 65536 frames per side means the vectors grow on the capture thread only for a larger
// conversion.
CaptureProcessor::CaptureProcessor(double inputRate, int channels, std::shared_ptr<const CaptureGate> gate,
                                   std::weak_ptr<RecordingBuffer> buffer, std::shared_ptr<MonitorRing> ring)
    : inputRate_(inputRate),
      channels_(std::clamp(channels, 1, 2)),
      gate_(std::move(gate)),
      buffer_(std::move(buffer)),
      ring_(std::move(ring)),
      resampler_(inputRate, kSampleRate, static_cast<unsigned>(std::clamp(channels, 1, 2)),
                 Resampler::Quality::high) {
    outLeft_.reserve(1 << 16);
    if (channels_ > 1) outRight_.reserve(1 << 16);
}

void CaptureProcessor::process(const float* const* input, std::int64_t frames, double time) {
    if (buffer_.expired() || !input || frames < 1) return;
    // Without a gate everything is kept. An unarmed gate returns before fed_ moves, so dropped
    // buffers take no place on the converted stream.
    const CaptureGate::State gate = gate_ ? gate_->state() : CaptureGate::State{true, std::nullopt};
    if (!gate.armed) return;  // not armed yet: the whole buffer is dropped
    // Example: at 44100 Hz with fed_ = 44100, first = 48000. A time of 1.0 and a start of 1.25
    // give before = 12000, so start_ = 60000, and a slack of 0.1 gives keepFrom_ = 55200. std::max
    // keeps both from moving back across buffers.
    if (gate.start && std::isfinite(time) && time > 0.0 && time < *gate.start) {
        // Where this buffer's first frame lies on the converted stream, plus the frames before the
        // start and before the slack.
        const std::int64_t first = roundSaturating(static_cast<double>(fed_) * kSampleRate / inputRate_);
        const std::int64_t before = roundSaturating(kSampleRate * (*gate.start - time));
        start_ = std::max(start_, first + before);
        keepFrom_ = std::max(keepFrom_, first + before - roundSaturating(kSampleRate * gate.slack));
    }
    if (std::isfinite(time) && time > 0.0) {
        // Pairs the buffer's place in input seconds with the capture clock's offset at that place.
        const double position = static_cast<double>(fed_) / inputRate_;
        stamps_.add(position, time - position);
    }
    std::array<const float*, 2> in{input[0], channels_ > 1 ? input[1] : nullptr};
    std::array<std::vector<float>*, 2> out{&outLeft_, &outRight_};
    outLeft_.clear();
    outRight_.clear();
    resampler_.process(std::span<const float* const>(in.data(), static_cast<std::size_t>(channels_)),
                       static_cast<std::size_t>(frames),
                       std::span<std::vector<float>* const>(out.data(), static_cast<std::size_t>(channels_)));
    // Advanced only after conversion, because `first` above needs the position of this buffer's
    // first frame.
    fed_ += frames;
    deliver();
}

void CaptureProcessor::finish() {
    if (buffer_.expired()) return;
    std::array<std::vector<float>*, 2> out{&outLeft_, &outRight_};
    outLeft_.clear();
    outRight_.clear();
    resampler_.flush(std::span<std::vector<float>* const>(out.data(), static_cast<std::size_t>(channels_)));
    deliver();
}

void CaptureProcessor::deliver() {
    const auto n = static_cast<std::int64_t>(outLeft_.size());
    if (n < 1) return;
    // A one-channel capture passes its single side as both sides.
    const float* right = channels_ > 1 ? outRight_.data() : outLeft_.data();
    if (ring_) ring_->write(outLeft_.data(), right, n);
    // Counts this chunk's frames that lie before keepFrom_. Example: converted_ = 54000, n = 2000,
    // keepFrom_ = 55200 gives 1200.
    const std::int64_t drop = std::clamp<std::int64_t>(keepFrom_ - converted_, 0, n);
    if (auto buffer = buffer_.lock()) {
        const std::array<const float*, 2> channels{outLeft_.data(), right};
        buffer->append(channels.data(), 2, n, drop);
        // Set only once, at the first chunk not dropped whole. In the example above it is 55200,
        // so lead is 60000 - 55200 = 4800, the slack. A capture that began after the start gives a
        // lead of 0.
        if (!firstKept_ && drop < n) {
            firstKept_ = converted_ + drop;
            firstKeptShared_.store(*firstKept_, std::memory_order_release);
        }
    }
    if (firstKept_) lead_.store(std::max<std::int64_t>(start_ - *firstKept_, 0), std::memory_order_relaxed);
    converted_ += n;
}

}  // namespace tessoral
