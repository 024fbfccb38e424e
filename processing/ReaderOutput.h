#pragma once

// Where the decoded samples go (AudioIO.cpp's read): converted to float, resampled to 48 kHz on a
// thread of their own (Pipeline), and collected into the two output channels (Collector).
// Internal to the reader.

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "model/AudioData.h"
#include "model/Frames.h"
#include "model/Limits.h"
#include "model/Localization.h"
#include "model/StudioError.h"
#include "processing/AudioIO.h"
#include "processing/ReaderCommon.h"
#include "processing/Resampler.h"

namespace tessoral::AudioIO {

// Writes the first `n` frames of channel `c` of a decoded frame as float into `out`.
// False for a sample format this decoder does not know.
bool channelToFloat(const AVFrame& frame, int channels, int c, int n, float* out);

// Sets every sample that is not a number (NaN, an infinity) to silence, as the source holds no
// sound there; returns how many there were.
std::int64_t silenceNonFinite(float* x, std::size_t n);

// Collects decoded samples, resampled to 48 kHz, into the two output channels. A run of frames
// with one rate and channel count goes through one converter; a change starts a new one.
// While only mono material has arrived, just the left channel is kept.
class Collector {
public:
    // With `ownRate` the frames keep the stream's rate instead of being converted to 48 kHz.
    // `framesBefore`: what the links of a chain before this one gave (decodeLinks); the length
    // limit counts them, so that a chain too long is refused as soon as its sound passes it.
    explicit Collector(std::int64_t reserve, bool ownRate = false, std::int64_t framesBefore = 0)
        : ownRate_(ownRate), framesBefore_(framesBefore) {
        left_.reserve(static_cast<std::size_t>(reserve));
    }

    // `frames` frames of float samples, one array per channel (one or two). They are converted in
    // pieces that become at most about kDecodeBlock frames each, and the length limit is checked
    // after every piece: a stream at a very low rate (2 Hz turns each frame into 24,000) is refused
    // before it has grown by gigabytes.
    void add(const std::array<const float*, 2>& in, int rate, int channels, int frames) {
        if (channels != channels_ || rate != rate_) startRun(rate, channels);
        const int piece = rate > 0 && rate < kSampleRate && !ownRate_
                              ? static_cast<int>(std::max<std::int64_t>(1, kDecodeBlock * rate / kSampleRate))
                              : frames;
        for (int done = 0; done < frames; done += piece) {
            const auto n = static_cast<std::size_t>(std::min(piece, frames - done));
            const std::array<const float*, 2> at{in[0] + done, channels == 2 ? in[1] + done : nullptr};
            const std::size_t before = left_.size();
            if (channels == 1) {
                std::array<std::vector<float>*, 1> out{&left_};
                resampler_->process(std::span(at.data(), 1), n, out);
            } else {
                std::array<std::vector<float>*, 2> out{&left_, &right_};
                resampler_->process(at, n, out);
            }
            afterOutput(before);
        }
    }

    // Ends the signal and returns it, cut to the clip limit.
    AudioData finish() {
        endRun();
        const auto keep = static_cast<std::size_t>(std::min<std::int64_t>(frames(), limits::kMaxFrames));
        // A length estimate far below the truth left the arrays grown well beyond their contents.
        auto fit = [keep](std::vector<float>& v) {
            v.resize(keep);
            if (v.capacity() > keep + keep / 8 + kDecodeBlock) v.shrink_to_fit();
        };
        fit(left_);
        if (!stereo_) return AudioData::mono(std::move(left_));
        fit(right_);
        return AudioData(std::move(left_), std::move(right_));
    }

    std::int64_t frames() const { return static_cast<std::int64_t>(left_.size()); }

    // Samples that were not numbers, silenced on the way.
    std::int64_t replaced() const { return replaced_; }
    void noteReplaced(std::int64_t n) { replaced_ += n; }

private:
    void startRun(int rate, int channels) {
        endRun();
        if (channels == 2 && !stereo_) {
            // Stereo after mono (or at the start): the mono so far becomes both channels.
            stereo_ = true;
            right_.reserve(left_.capacity());
            right_ = left_;
        }
        try {
            resampler_.emplace(rate, ownRate_ ? rate : kSampleRate, static_cast<unsigned>(channels), Resampler::Quality::high);
        } catch (const PlatformError&) {
            failUnsupported();
        }
        rate_ = rate;
        channels_ = channels;
    }

    void endRun() {
        if (!resampler_) return;
        const std::size_t before = left_.size();
        if (channels_ == 1) {
            std::array<std::vector<float>*, 1> out{&left_};
            resampler_->flush(out);
        } else {
            std::array<std::vector<float>*, 2> out{&left_, &right_};
            resampler_->flush(out);
        }
        resampler_.reset();
        afterOutput(before);
    }

    // Mono material inside a stereo signal goes to both channels; then the length check. Finite
    // samples whose filtering overflows (near the float range's end) are silenced too.
    void afterOutput(std::size_t before) {
        replaced_ += silenceNonFinite(left_.data() + before, left_.size() - before);
        if (channels_ == 2) replaced_ += silenceNonFinite(right_.data() + before, right_.size() - before);
        if (stereo_ && channels_ == 1) right_.insert(right_.end(), left_.begin() + static_cast<std::ptrdiff_t>(before), left_.end());
        if (frames() + framesBefore_ > kDecodeAbortFrames) throw StudioError(L("Слишком длинный аудиофайл."));
    }

    std::int64_t replaced_ = 0;
    std::vector<float> left_;
    std::vector<float> right_;
    bool stereo_ = false;
    bool ownRate_ = false;
    std::int64_t framesBefore_ = 0;
    int rate_ = 0;
    int channels_ = 0;
    std::optional<Resampler> resampler_;
};

// Decoding and resampling run as a pipeline: the reading thread decodes and converts to float
// in blocks of up to kDecodeBlock frames, a second thread resamples them into the collector. The
// blocks keep their order, and so do the errors: a failure on either side surfaces as the first
// one a single thread would have met. The second thread starts with the second block: a read
// whose sound fits in one block (a short link of a chain) is resampled on the reading thread,
// which costs less than starting a thread for it.
class Pipeline {
public:
    explicit Pipeline(Collector& collector) : collector_(collector) {}
    ~Pipeline() {
        {
            std::lock_guard guard(lock_);
            closed_ = true;
            abandoned_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Appends `n` frames of a decoded frame to the block being filled.
    void add(const AVFrame& frame, int rate, int channels, int n) {
        Block& b = blockFor(rate, channels, n);
        for (int c = 0; c < channels; ++c) {
            float* out = b.samples[static_cast<std::size_t>(c)].data() + b.frames;
            if (!channelToFloat(frame, channels, c, n, out)) failUnsupported();
            replaced_ += silenceNonFinite(out, static_cast<std::size_t>(n));
        }
        b.frames += n;
        if (b.frames >= kDecodeBlock) send();
    }
    // The same for float samples, one array per channel.
    void add(const std::array<const float*, 2>& in, int rate, int channels, int n) {
        Block& b = blockFor(rate, channels, n);
        for (int c = 0; c < channels; ++c) {
            const auto i = static_cast<std::size_t>(c);
            std::copy(in[i], in[i] + n, b.samples[i].data() + b.frames);
            replaced_ += silenceNonFinite(b.samples[i].data() + b.frames, static_cast<std::size_t>(n));
        }
        b.frames += n;
        if (b.frames >= kDecodeBlock) send();
    }

    // Runs the reading side; returns when every block has been resampled. Throws the first
    // failure in the order of the signal.
    template <class Decode>
    void run(Decode&& decode) {
        std::exception_ptr failure;
        try {
            decode();
            send(true);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard guard(lock_);
            closed_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
        collector_.noteReplaced(replaced_);
        // The resampling side stopped first only when it failed on an earlier block.
        if (consumerFailure_) std::rethrow_exception(consumerFailure_);
        if (failure) std::rethrow_exception(failure);
    }

private:
    struct Block {
        std::array<std::vector<float>, 2> samples;
        int rate = 0;
        int channels = 0;
        int frames = 0;
    };
    static constexpr std::size_t kDepth = 8;  // blocks under way at most

    Block& blockFor(int rate, int channels, int n) {
        if (filling_ && (filling_->rate != rate || filling_->channels != channels)) send();
        if (!filling_) {
            filling_ = takeSpare();
            filling_->rate = rate;
            filling_->channels = channels;
            filling_->frames = 0;
        }
        Block& b = *filling_;
        const auto need = static_cast<std::size_t>(b.frames + n);
        for (int c = 0; c < channels; ++c) {
            auto& v = b.samples[static_cast<std::size_t>(c)];
            if (v.size() < need) v.resize(std::max<std::size_t>(need, kDecodeBlock));
        }
        return b;
    }

    // A free block, waiting while the resampling side is kDepth blocks behind.
    std::unique_ptr<Block> takeSpare() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return consumerFailure_ || !spare_.empty() || made_ < kDepth; });
        if (consumerFailure_) std::rethrow_exception(consumerFailure_);
        if (!spare_.empty()) {
            auto b = std::move(spare_.back());
            spare_.pop_back();
            return b;
        }
        ++made_;
        return std::make_unique<Block>();
    }

    // `last`: the block that ends the read.
    void send(bool last = false) {
        if (!filling_) return;
        if (filling_->frames == 0) {
            std::lock_guard guard(lock_);
            spare_.push_back(std::move(filling_));
            return;
        }
        if (!worker_.joinable()) {
            if (last) {
                const Block& b = *filling_;
                collector_.add({b.samples[0].data(), b.channels == 2 ? b.samples[1].data() : nullptr}, b.rate, b.channels, b.frames);
                filling_.reset();
                return;
            }
            worker_ = std::thread([this] { consume(); });
        }
        {
            std::lock_guard guard(lock_);
            if (consumerFailure_) std::rethrow_exception(consumerFailure_);
            ready_.push_back(std::move(filling_));
        }
        changed_.notify_all();
    }

    void consume() {
        for (;;) {
            std::unique_ptr<Block> b;
            {
                std::unique_lock guard(lock_);
                changed_.wait(guard, [&] { return !ready_.empty() || closed_; });
                if (abandoned_ || ready_.empty()) return;
                b = std::move(ready_.front());
                ready_.pop_front();
            }
            try {
                const std::array<const float*, 2> in{b->samples[0].data(), b->channels == 2 ? b->samples[1].data() : nullptr};
                collector_.add(in, b->rate, b->channels, b->frames);
            } catch (...) {
                std::lock_guard guard(lock_);
                consumerFailure_ = std::current_exception();
                changed_.notify_all();
                return;
            }
            {
                std::lock_guard guard(lock_);
                spare_.push_back(std::move(b));
            }
            changed_.notify_all();
        }
    }

    Collector& collector_;
    std::int64_t replaced_ = 0;       // reading side only
    std::unique_ptr<Block> filling_;  // reading side only
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Block>> ready_;
    std::vector<std::unique_ptr<Block>> spare_;
    std::size_t made_ = 0;
    bool closed_ = false;     // nothing more will be sent
    bool abandoned_ = false;  // the reading side gave up: stop at once
    std::exception_ptr consumerFailure_;
    std::thread worker_;
};

}  // namespace tessoral::AudioIO
