#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <optional>

namespace tessoral {

// Where a stream's frame 0 lies on its clock, as each of its blocks tells it (the block's time
// less the frames before it), kept over the stream's first seconds of frames. A sound server's
// first times may be far off (a sink waking up, a long buffer filling) and its later ones jitter
// by a few milliseconds. Its times through its client library are extrapolated between timing
// updates, and on a busy machine they then drift away from what is heard or captured by up to
// 6 ms a second, in either direction, for seconds: an output's and an input's each their own way
// (an input 17 ms over four seconds beside a monitor). So the value a stream settles on is the
// median of the quarter second that follows its first second, and two streams started together
// are compared by times from the same moment.
//
// One thread adds (a real-time one may: nothing allocates or waits); another reads settledStart()
// once the adding has ended or concurrently (what it reads was published before).
class StampTrack {
public:
    // Keeps one value per this many seconds of the stream's frames, over its first this many.
    static constexpr double kStepSeconds = 0.004;
    static constexpr double kSpanSeconds = 2.5;
    static constexpr double kSettledSeconds = 1.0;

    // `position`: the block's first frame, in seconds of the stream's frames (rising).
    void add(double position, double frameZero) noexcept {
        const std::size_t n = count_.load(std::memory_order_relaxed);
        if (!std::isfinite(position) || !std::isfinite(frameZero) || n >= kCapacity) return;
        if (n > 0 && (position < entries_[n - 1].position + kStepSeconds || position > entries_[0].position + kSpanSeconds))
            return;
        entries_[n] = {position, frameZero};
        count_.store(n + 1, std::memory_order_release);
    }

    static constexpr double kStartSeconds = 0.25;

    // The median of the values kept over kStartSeconds after the first second (from the last
    // second's start when fewer); none before any.
    std::optional<double> settledStart() const {
        const std::size_t n = count_.load(std::memory_order_acquire);
        if (n == 0) return std::nullopt;
        // After the first second, or over the last one of a shorter track.
        const double from = std::max(entries_[0].position,
                                     std::min(entries_[0].position + kSettledSeconds, entries_[n - 1].position - kSettledSeconds));
        std::array<double, kCapacity> values{};
        std::size_t k = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (entries_[i].position >= from && entries_[i].position <= from + kStartSeconds) values[k++] = entries_[i].frameZero;
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k / 2), values.begin() + static_cast<std::ptrdiff_t>(k));
        return values[k / 2];
    }

private:
    static constexpr std::size_t kCapacity = static_cast<std::size_t>(kSpanSeconds / kStepSeconds) + 2;
    struct Entry {
        double position = 0.0;
        double frameZero = 0.0;
    };
    std::array<Entry, kCapacity> entries_{};
    std::atomic<std::size_t> count_{0};
};

}  // namespace tessoral
