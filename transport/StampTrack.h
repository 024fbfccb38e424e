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
// updates and smoothed: an input's may start hundreds of milliseconds off and reach the true
// value only a second or more later, in a ramp or a step (with 300-ms buffers, or a sink woken
// from idle), and on a busy machine they may then drift away from what is heard or captured by up
// to 6 ms a second, in either direction, for seconds: an output's and an input's each their own
// way (an input 17 ms over four seconds beside a monitor). So the value a stream settles on is
// the first steady one after its first second: the median of the first of two consecutive windows
// (each at least a quarter second and kWindowBlocks blocks long, whatever the block size) whose
// medians agree; never of one block, never of none.
//
// One thread adds (a real-time one may: nothing allocates or waits); another reads settledStart()
// once the adding has ended or concurrently (what it reads was published before).
class StampTrack {
public:
    // Keeps one value per this many seconds of the stream's frames, over its first this many (and
    // at least kKeptBlocks values, however long the blocks).
    static constexpr double kStepSeconds = 0.004;
    static constexpr double kSpanSeconds = 3.0;
    static constexpr double kSettledSeconds = 1.0;
    static constexpr double kStartSeconds = 0.25;
    static constexpr std::size_t kWindowBlocks = 8;
    static constexpr std::size_t kKeptBlocks = 4 * kWindowBlocks;
    // Two windows whose medians lie this close, or no further apart than a drift of this much a
    // second moves them, are steady (a settling ramp or step moves by a hundred times more).
    static constexpr double kAgreeSeconds = 0.004;
    static constexpr double kDriftPerSecond = 0.008;

    // `position`: the block's first frame, in seconds of the stream's frames (rising).
    void add(double position, double frameZero) noexcept {
        const std::size_t n = count_.load(std::memory_order_relaxed);
        if (!std::isfinite(position) || !std::isfinite(frameZero) || n >= kCapacity) return;
        if (n > 0 && (position < entries_[n - 1].position + kStepSeconds ||
                      (position > entries_[0].position + kSpanSeconds && n >= kKeptBlocks)))
            return;
        entries_[n] = {position, frameZero};
        count_.store(n + 1, std::memory_order_release);
    }

    // The settled value (see above); where the stream's first second is followed by no whole
    // window, the median of its last window's worth of values (up to all of them); none before
    // any value.
    std::optional<double> settledStart() const {
        const std::size_t n = count_.load(std::memory_order_acquire);
        if (n == 0) return std::nullopt;
        // The windows after the first second: [begin, end) of entries.
        std::size_t from = 0;
        while (from < n && entries_[from].position < entries_[0].position + kSettledSeconds) ++from;
        std::array<std::size_t, kCapacity / kWindowBlocks + 2> bounds{};
        std::size_t windows = 0;
        bounds[0] = from;
        for (std::size_t i = from; i < n && windows + 1 < bounds.size();) {
            std::size_t j = i;
            while (j < n && (j - i < kWindowBlocks || entries_[j].position < entries_[i].position + kStartSeconds)) ++j;
            if (j - i < kWindowBlocks) break;
            bounds[++windows] = j;
            i = j;
        }
        if (windows == 0) {
            // The last window's worth: kWindowBlocks values, and a quarter second of them.
            std::size_t begin = n - std::min(n, kWindowBlocks);
            while (begin > 0 && entries_[begin].position > entries_[n - 1].position - kStartSeconds) --begin;
            return median(begin, n);
        }
        double previous = median(bounds[0], bounds[1]);
        for (std::size_t w = 1; w < windows; ++w) {
            const double next = median(bounds[w], bounds[w + 1]);
            const double apart = entries_[bounds[w]].position - entries_[bounds[w - 1]].position;
            if (std::abs(next - previous) <= std::max(kAgreeSeconds, kDriftPerSecond * apart)) return previous;
            previous = next;
        }
        return previous;  // still moving: the latest
    }

private:
    static constexpr std::size_t kCapacity = static_cast<std::size_t>(kSpanSeconds / kStepSeconds) + 2;
    struct Entry {
        double position = 0.0;
        double frameZero = 0.0;
    };
    // The median of entries [begin, end), not empty.
    double median(std::size_t begin, std::size_t end) const {
        std::array<double, kCapacity> values;
        std::size_t k = 0;
        for (std::size_t i = begin; i < end; ++i) values[k++] = entries_[i].frameZero;
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k / 2), values.begin() + static_cast<std::ptrdiff_t>(k));
        return values[k / 2];
    }

    std::array<Entry, kCapacity> entries_{};
    std::atomic<std::size_t> count_{0};
};

}  // namespace tessoral
