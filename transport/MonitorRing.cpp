/*
 * Implements the ring's spin lock on an atomic_flag and its two ends. write() trims the backlog
 * and appends under the lock. read() takes frames only when try_lock succeeds and trims the
 * backlog once every kTrimFrames. head_, stored_ and largest_ are shared under the lock;
 * sinceTrim_ and fewest_ are the reader's alone.
 */
#include "transport/MonitorRing.h"

#include <algorithm>
#include <thread>

namespace tessoral {

// Both arrays start zero-initialized.
MonitorRing::MonitorRing(std::int64_t capacity)
    : capacity_(std::max<std::int64_t>(capacity, 1)),
      left_(new float[static_cast<std::size_t>(capacity_)]()),
      right_(new float[static_cast<std::size_t>(capacity_)]()) {}

// Spins with yield and never sleeps. The acquire here pairs with the release in unlock() so
// samples and counters written under the lock are seen.
void MonitorRing::lock() const noexcept {
    while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

bool MonitorRing::try_lock() const noexcept { return !busy_.test_and_set(std::memory_order_acquire); }

void MonitorRing::unlock() const noexcept { busy_.clear(std::memory_order_release); }

void MonitorRing::write(const float* left, const float* right, std::int64_t count) noexcept {
    if (count < 1 || !left) return;
    if (!right) right = left;
    const std::int64_t n = std::min(capacity_, count);
    left += count - n;  // only the newest frames
    right += count - n;
    lock();
    largest_ = std::max(largest_, n);
    // Example: a largest write of 256 gives kept = max(960, 1024) = 1024; with 900 stored and 256
    // arriving, the 132 oldest frames go. Since n ≤ largest_ and n ≤ capacity_, n never exceeds
    // kept, so everything fits after the discard.
    const std::int64_t kept = std::min(capacity_, std::max(kFewestKept, 4 * largest_));
    if (stored_ + n > kept) {
        const std::int64_t discard = std::min(stored_ + n - kept, stored_);
        head_ = (head_ + discard) % capacity_;
        stored_ -= discard;
    }
    std::int64_t at = (head_ + stored_) % capacity_;
    for (std::int64_t i = 0; i < n; ++i) {
        left_[static_cast<std::size_t>(at)] = left[i];
        right_[static_cast<std::size_t>(at)] = right[i];
        if (++at == capacity_) at = 0;
    }
    stored_ += n;
    unlock();
}

std::int64_t MonitorRing::read(float* left, float* right, std::int64_t frames, float gain) noexcept {
    if (!left || frames < 1) return 0;
    // A busy writer costs this cycle silence; nothing is consumed, so the frames stay for the next
    // cycle.
    if (!try_lock()) {
        std::fill(left, left + frames, 0.0f);
        if (right) std::fill(right, right + frames, 0.0f);
        return 0;
    }
    const std::int64_t n = std::min(stored_, frames);
    for (std::int64_t i = 0; i < n; ++i) {
        left[i] = left_[static_cast<std::size_t>(head_)] * gain;
        if (right) right[i] = right_[static_cast<std::size_t>(head_)] * gain;
        if (++head_ == capacity_) head_ = 0;
    }
    stored_ -= n;
    fewest_ = std::min(fewest_, stored_);  // a cycle that ran dry leaves none
    sinceTrim_ += frames;
    if (sinceTrim_ >= kTrimFrames) {
        // Only a backlog worth a gap: the times' jitter is left alone.
        const std::int64_t backlog = fewest_ - kSpareFrames >= kLeastTrimmed ? std::min(fewest_ - kSpareFrames, stored_) : 0;
        head_ = (head_ + backlog) % capacity_;
        stored_ -= backlog;
        sinceTrim_ = 0;
        fewest_ = INT64_MAX;
    }
    unlock();
    // The silence is written after unlocking, since it touches only the caller's buffers.
    std::fill(left + n, left + frames, 0.0f);
    if (right) std::fill(right + n, right + frames, 0.0f);
    return n;
}

std::int64_t MonitorRing::stored() const noexcept {
    lock();
    const std::int64_t n = stored_;
    unlock();
    return n;
}

}  // namespace tessoral
