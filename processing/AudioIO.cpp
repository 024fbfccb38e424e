#include "processing/AudioIO.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

// Our own read callbacks are used, so the header's unused static ones are left out.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "model/Frames.h"
#include "model/Limits.h"
#include "model/Localization.h"
#include "model/NumberFormat.h"
#include "model/StudioError.h"
#include "processing/FFmpegSupport.h"
#include "processing/Resampler.h"
#include "processing/SourceView.h"

namespace tessoral::AudioIO {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

[[noreturn]] void failMultichannel() {
    throw StudioError(L("Поддерживаются моно и стерео. Сначала сведите многоканальный файл."));
}
[[noreturn]] void failUnsupported() { throw StudioError(L("Этот формат аудио не поддерживается.")); }
// A failure of the system (an errno code) rather than something about the file's contents; see
// failOpen for the two errno codes that are the latter.
bool systemError(int code) { return code > -4096 && code != AVERROR(ENOMEM) && code != AVERROR(EINVAL); }
// The reason in the program's words, never the library's English: a code without a text of the
// program's own (a codec's private one, such as the AC3 parser's) means damage, or a failure of
// the system when it is an errno code.
std::string reason(int code) {
    return ffmpeg::errorText(code, systemError(code) ? L("ошибка ввода-вывода") : L("файл повреждён или не является аудиофайлом"));
}

}  // namespace

// While a file is opened, a refused allocation means a size its header declares beyond any
// audio's (ffmpeg::kMaxAllocation): damage, not a lack of memory. So does an invalid argument:
// the MP3 reader's answer to a frame or tag that runs past the end of the file.
[[noreturn]] void failOpen(int code) {
    if (code == AVERROR(ENOMEM) || code == AVERROR(EINVAL)) code = AVERROR_INVALIDDATA;
    throw PlatformError(L("Не удалось открыть аудиофайл: {0}", reason(code)));
}

namespace {

[[noreturn]] void failRead(int code) {
    throw PlatformError(L("Не удалось прочитать аудиофайл: {0}", reason(code)));
}
[[noreturn]] void failDecode(int code) {
    throw PlatformError(L("Не удалось декодировать аудиофайл: {0}", reason(code)));
}
// A library's EIO is a failure of the system only when a read of the file failed: the WavPack
// demuxer gives it for a block that the end of the file cuts short.
int causeOf(int code, const SourceView& source) {
    return code == AVERROR(EIO) && !source.readFailed() ? AVERROR_INVALIDDATA : code;
}
// A file that cannot be opened because it ends before what it states (a copy cut short) says so.
int openCause(int code, const SourceView& source) {
    code = causeOf(code, source);
    return source.cutShort() && !systemError(code) ? AVERROR_EOF : code;
}
// Whether the view from `from` of the file starts (after an ID3v2 tag) with MPEG audio in free
// format, a variant the decoding library lacks: its first frame header states no bit rate, and
// the same header comes again within the longest frame's reach.
bool freeFormat(const std::filesystem::path& path, std::int64_t from) {
    std::ifstream in(path, std::ios::binary);
    std::string b(4096, '\0');
    auto readAt = [&](std::int64_t at) {
        in.clear();
        in.seekg(at);
        in.read(b.data(), static_cast<std::streamsize>(b.size()));
        return static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
    };
    std::size_t n = readAt(from);
    if (n >= 10 && b.compare(0, 3, "ID3") == 0)
        n = readAt(from + 10 + ((b[6] & 0x7F) << 21 | (b[7] & 0x7F) << 14 | (b[8] & 0x7F) << 7 | (b[9] & 0x7F)) + ((b[5] & 0x10) != 0 ? 10 : 0));
    const auto* u = reinterpret_cast<const unsigned char*>(b.data());
    if (n < 4 || u[0] != 0xFF || (u[1] & 0xE0) != 0xE0 || (u[1] & 0x06) == 0 || (u[2] & 0xF0) != 0 || (u[2] & 0x0C) == 0x0C) return false;
    for (std::size_t at = 4; at + 3 <= n; ++at)
        if (u[at] == u[0] && u[at + 1] == u[1] && (u[at + 2] & 0xFC) == (u[2] & 0xFC)) return true;
    return false;
}


// Converts `n` samples of one channel to float, reading every `stride`-th element.
template <class T, class F>
void convert(const void* source, int stride, int n, float* out, F scale) {
    const T* s = static_cast<const T*>(source);
    for (int i = 0; i < n; ++i) out[i] = scale(s[static_cast<std::ptrdiff_t>(i) * stride]);
}

// Writes the first `n` frames of channel `c` of a decoded frame as float into `out`.
// False for a sample format this decoder does not know.
bool channelToFloat(const AVFrame& frame, int channels, int c, int n, float* out) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const void* source = nullptr;
    int stride = 1;
    const int bytes = av_get_bytes_per_sample(format);
    if (bytes <= 0) return false;
    if (planar) {
        source = frame.extended_data[c];
    } else {
        source = frame.extended_data[0] + static_cast<std::ptrdiff_t>(c) * bytes;
        stride = channels;
    }
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            convert<std::uint8_t>(source, stride, n, out, [](std::uint8_t v) { return (float(v) - 128.0f) / 128.0f; });
            return true;
        case AV_SAMPLE_FMT_S16:
            convert<std::int16_t>(source, stride, n, out, [](std::int16_t v) { return float(v) * (1.0f / 32768.0f); });
            return true;
        case AV_SAMPLE_FMT_S32:
            convert<std::int32_t>(source, stride, n, out,
                                  [](std::int32_t v) { return float(double(v) * (1.0 / 2147483648.0)); });
            return true;
        case AV_SAMPLE_FMT_S64:
            convert<std::int64_t>(source, stride, n, out,
                                  [](std::int64_t v) { return float(double(v) * (1.0 / 9223372036854775808.0)); });
            return true;
        case AV_SAMPLE_FMT_FLT:
            convert<float>(source, stride, n, out, [](float v) { return v; });
            return true;
        case AV_SAMPLE_FMT_DBL:
            convert<double>(source, stride, n, out, [](double v) { return float(v); });
            return true;
        default:
            return false;
    }
}

// Sets every sample that is not a number (NaN, an infinity) to silence, as the source holds no
// sound there; returns how many there were.
std::int64_t silenceNonFinite(float* x, std::size_t n) {
    std::int64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) {
            x[i] = 0.0f;
            ++count;
        }
    }
    return count;
}

// Collects decoded samples, resampled to 48 kHz, into the two output channels. A run of frames
// with one rate and channel count goes through one converter; a change starts a new one.
// While only mono material has arrived, just the left channel is kept.
// The frames the links of a chain before the one being decoded gave (decodeLinks): the length
// limit counts them, so that a chain too long is refused as soon as its decoded sound passes it.
thread_local std::int64_t chainFramesBefore = 0;

class Collector {
public:
    // With `ownRate` the frames keep the stream's rate instead of being converted to 48 kHz.
    explicit Collector(std::int64_t reserve, bool ownRate = false) : ownRate_(ownRate) {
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
        if (frames() + chainFramesBefore > kDecodeAbortFrames) throw StudioError(L("Слишком длинный аудиофайл."));
    }

    std::int64_t replaced_ = 0;
    std::vector<float> left_;
    std::vector<float> right_;
    bool stereo_ = false;
    bool ownRate_ = false;
    int rate_ = 0;
    int channels_ = 0;
    std::optional<Resampler> resampler_;
};

// Decoding and resampling run as a pipeline: the reading thread decodes and converts to float
// in blocks of up to kDecodeBlock frames, a second thread resamples them into the collector. The
// blocks keep their order, and so do the errors: a failure on either side surfaces as the first
// one a single thread would have met.
class Pipeline {
public:
    explicit Pipeline(Collector& collector) : collector_(collector) {
        worker_ = std::thread([this] { consume(); });
    }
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
            send();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard guard(lock_);
            closed_ = true;
        }
        changed_.notify_all();
        worker_.join();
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

    void send() {
        if (!filling_) return;
        if (filling_->frames == 0) {
            std::lock_guard guard(lock_);
            spare_.push_back(std::move(filling_));
            return;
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

// What the container says about the stream's length before decoding.
struct StatedLength {
    bool stated = false;            // the file states its length: not an estimate from the bit rate
    double expectedFrames = 0.0;    // at 48 kHz; NaN when nothing is known
    bool trim = false;              // the stream's own exact length: the decoded signal is cut to it
    std::int64_t sourceFrames = 0;  // at the stream's own rate, where the stream states its length
    double slackFrames = 0.0;       // at 48 kHz: how far the statement may exceed the decoded length
};

StatedLength statedLength(const AVFormatContext& format, const AVStream& stream, int sampleRate) {
    StatedLength s;
    s.expectedFrames = std::nan("");
    const bool ogg = format.iformat && std::strcmp(format.iformat->name, "ogg") == 0;
    const bool estimated = format.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    const int frameSize = stream.codecpar->frame_size > 0 ? stream.codecpar->frame_size : 2048;
    const double codecFrames = sampleRate > 0 ? 2.0 * frameSize * kSampleRate / sampleRate : 0.0;
    const AVRational tb = stream.time_base;
    // A stream's duration of 0 is a writer's that could not go back to state it (WavPack to a pipe).
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0 && tb.num > 0 && tb.den > 0) {
        std::int64_t duration = stream.duration;
        // A stated start offset is the encoder's priming, which the decoder drops; such a
        // duration also counts the end padding, up to about two codec frames.
        if (stream.start_time != AV_NOPTS_VALUE && stream.start_time > 0 && stream.start_time < duration) {
            duration -= stream.start_time;
            s.slackFrames = codecFrames;
        }
        s.expectedFrames = static_cast<double>(duration) * tb.num / tb.den * kSampleRate;
        s.stated = !estimated && sampleRate > 0;
        // The Ogg demuxer cuts each stream's end padding at its last granule itself; its duration
        // runs from where a skeleton stream says the stream starts, which need not be where its
        // data does, and in a chained file it is the last link's: no length to cut the sound to.
        s.trim = s.stated && !ogg;
        if (s.stated) s.sourceFrames = av_rescale_q(duration, tb, AVRational{1, sampleRate});
    } else if (format.duration != AV_NOPTS_VALUE && format.duration >= 0) {
        // Only the container states a duration (Matroska, WebM): it counts for the length check,
        // but in the container's own resolution (a millisecond) and with the codec's delay and
        // padding, so it is never used to cut the decoded signal.
        s.expectedFrames = static_cast<double>(format.duration) / AV_TIME_BASE * kSampleRate;
        s.stated = !estimated;
        s.slackFrames = codecFrames + kSampleRate / 1000.0;
    }
    return s;
}

// The read callback of libvorbisfile over the file as the view shows it. The library is given no
// seek callback: on a file it can seek in, its opening bisects a chain for the links' bounds
// (recursively: a chain of 40,000 links overflows the stack, 10,000 cost half a minute and most
// of a gigabyte, where no stop reaches it). Without one it reads the chain once, front to back,
// a link's headers where the link begins.
std::size_t vorbisRead(void* buffer, std::size_t size, std::size_t count, void* view) {
    return static_cast<SourceView*>(view)->readItems(buffer, size, count);
}

// libvorbisfile's error codes in the program's words (the library has no text of its own).
// OV_EREAD is a failure of the system only where a read of the file failed (causeOf).
std::string vorbisErrorText(long code, const SourceView& source) {
    switch (code) {
        case OV_EREAD: return reason(causeOf(AVERROR(EIO), source));
        case OV_EIMPL:
        case OV_EVERSION: return reason(AVERROR_PATCHWELCOME);
        default: return reason(AVERROR_INVALIDDATA);
    }
}

// Vorbis in Ogg through libvorbisfile, which delivers every frame up to the length each link's
// last page states (FFmpeg's decoders lose up to a block's overlap, 128 frames, at the end of
// some files), reading the file once, front to back, whatever number of links it chains.
// Chained streams may change rate and channel count; damaged data is refused (a page missing or
// failing its checksum inside the stream, which libvorbisfile may take for an early end, was
// refused before: SourceView::pagesMissing).
void decodeVorbis(SourceView& source, Pipeline& pipeline) {
    source.seekTo(0, SEEK_SET);
    OggVorbis_File vorbis;
    const ov_callbacks callbacks{vorbisRead, nullptr, nullptr, nullptr};
    const int opened = ov_open_callbacks(&source, &vorbis, nullptr, 0, callbacks);
    // A failed open has cleaned up after itself.
    if (opened < 0) throw PlatformError(L("Не удалось открыть аудиофайл: {0}", vorbisErrorText(opened, source)));
    struct Clear {
        OggVorbis_File* v;
        ~Clear() { ov_clear(v); }
    } clear{&vorbis};
    for (;;) {
        float** pcm = nullptr;
        int link = 0;
        const long n = ov_read_float(&vorbis, &pcm, static_cast<int>(kDecodeBlock), &link);
        if (n == 0) return;
        // A break in the pages' numbers: where a link begins, or a link's first sound page that
        // keeps its number in the longer file it was cut from. A page missing inside a stream
        // was refused before (SourceView::pagesMissing).
        if (n == OV_HOLE) continue;
        if (n < 0) throw PlatformError(L("Не удалось декодировать аудиофайл: {0}", vorbisErrorText(n, source)));
        const vorbis_info* info = ov_info(&vorbis, link);
        if (!info || !pcm) throw PlatformError(L("Не удалось декодировать аудиофайл: {0}", vorbisErrorText(OV_EBADLINK, source)));
        if (info->channels >= 3) failMultichannel();
        if (info->channels < 1 || info->rate <= 0 || info->rate > std::numeric_limits<int>::max())
            throw StudioError(L("Не удалось прочитать аудиофайл."));
        const std::array<const float*, 2> in{pcm[0], info->channels == 2 ? pcm[1] : nullptr};
        pipeline.add(in, static_cast<int>(info->rate), info->channels, static_cast<int>(n));
    }
}

// 7. and 8.: the decoded signal cut to the clip limit, or the refusal of a file without sound.
thread_local std::int64_t nonFiniteSilenced = 0;
thread_local bool endedEarly = false;
thread_local bool longerThanStated = false;
thread_local std::int64_t bytesRead = 0;

AudioData finished(Collector& collector, const StatedLength& stated) {
    AudioData audio = collector.finish();
    nonFiniteSilenced = collector.replaced();
    if (audio.empty()) {
        // A container that states no length and holds nothing is a file of zero frames.
        if (!(stated.expectedFrames > 0.0)) {
            throw StudioError(L("Откройте аудиофайл длительностью от одного сэмпла до 8 минут."));
        }
        throw StudioError(L("Аудиофайл не содержит звука."));
    }
    return audio;
}

// What follows the last whole frame is no damage: bytes a writer left there (zeros, a line end,
// an MP3's Lyrics3 tag) or the partial last frame of a file cut short. The whole frames before
// them import, as the ffmpeg program plays them. So an error about the data, once sound has been
// decoded, is held back: frames decoded in a row after it show damage inside the stream, which
// is refused with that error; the end of the file reached without one makes it the tail. Zeros to
// the end of the file are not searched for frames, and a tail that yields no frame for kWindow
// bytes or kMostErrors errors is the tail however long it is (a recorder's preallocated file
// left uncut): the rest is not read. One that the demuxer does not move through is refused.
class Tail {
public:
    explicit Tail(SourceView& source) : source_(source) {}

    // An error of the decoder, or of the demuxer (`inRead`). Thrown unless it may be the tail's.
    void error(int code, bool inRead) {
        wide_ = 0;
        run_ = 0;
        // A decoder reads no file: a code of its own that looks like an errno one (the AAC
        // decoder's header codes, -1 to -7) speaks of the data.
        code = !inRead && systemError(code) ? AVERROR_INVALIDDATA : causeOf(code, source_);
        // After sound, bytes that a library takes for a feature it lacks are the tail's too: the
        // file's format is one the program reads.
        if (sound_ && (code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS))) code = AVERROR_INVALIDDATA;
        if (!sound_ || systemError(code)) fail(code, inRead);
        if (!held_) {
            held_ = code;
            inRead_ = inRead;
            at_ = source_.position();
        }
        // Crafted frames a few bytes long each fail at a cost far above their reading.
        over_ = over_ || ++errors_ > kMostErrors;
        source_.endBeforeZeros();
        check();
    }
    // Whether the tail is known to be one: what follows is not read.
    bool over() const { return over_; }
    // Whether an error is held back: frames were lost to it where no frames followed.
    bool holding() const { return held_.has_value(); }
    // The same for a failed read; true when reading is over: the demuxer failed again and again
    // without moving on, at the end of the view (before it, the file is refused).
    bool readError(int code) {
        error(code, true);
        stuck_ = source_.position() == failedAt_ ? stuck_ + 1 : 0;
        failedAt_ = source_.position();
        if (stuck_ <= kStuck) return false;
        if (!source_.exhausted()) fail(*held_, inRead_);
        return true;
    }
    void packetRead() {
        stuck_ = 0;
        check();
    }
    // A decoded frame that holds samples; false when it is dropped: after an error held back,
    // frames that decode are the tail's (junk that happens to parse and decode, a frame or two
    // among thousands) until kRun of them in a row show the stream going on after damage.
    bool sound() {
        if (held_ && ++run_ >= kRun) fail(*held_, inRead_);
        if (held_) return false;
        sound_ = true;
        wide_ = 0;
        return true;
    }
    // A decoded frame of three channels or more. After sound in mono or stereo, a few of them
    // are junk that happens to parse (random bytes after an ADTS stream) and are held as its
    // damage; false where the file is multichannel: no sound came before, or a run of such
    // frames shows a stream that really changes its layout.
    bool wide() {
        if (!sound_ || wide_ >= kWideRun) return false;
        const int run = wide_ + 1;
        error(AVERROR_INVALIDDATA, false);
        wide_ = run;
        return true;
    }

private:
    void check() { over_ = over_ || (held_ && source_.position() - at_ > kWindow); }
    [[noreturn]] static void fail(int code, bool inRead) { inRead ? failRead(code) : failDecode(code); }
    static constexpr std::int64_t kWindow = std::int64_t{4} << 20;  // many frames of every codec
    static constexpr int kStuck = 64;
    static constexpr int kWideRun = 8;
    static constexpr int kRun = 3;
    static constexpr int kMostErrors = 65536;  // after the held one: a frame's error every 64 bytes of kWindow

    SourceView& source_;
    bool sound_ = false;
    std::optional<int> held_;
    bool inRead_ = false;
    std::int64_t at_ = 0;  // where the view's reading stood at the held error
    std::int64_t failedAt_ = -1;  // where the view's reading stood at the last failed read
    int stuck_ = 0;               // failed reads in a row there
    int errors_ = 0;              // errors since the held one
    int wide_ = 0;                // frames of more than two channels in a row
    bool over_ = false;
    int run_ = 0;                 // frames decoded in a row after the held error
};

// A CRC of `bits` bits (8 or 16) with the polynomial `poly` over the bytes [from, to) of `b`, as
// FLAC's frame headers and frames carry them.
unsigned flacCrc(const unsigned char* b, std::size_t from, std::size_t to, int bits, unsigned poly) {
    unsigned r = 0;
    const unsigned top = 1u << (bits - 1), mask = (top << 1) - 1;
    for (std::size_t i = from; i < to; ++i) {
        r ^= static_cast<unsigned>(b[i]) << (bits - 8);
        for (int k = 0; k < 8; ++k) r = (r & top) != 0 ? ((r << 1) ^ poly) & mask : (r << 1) & mask;
    }
    return r;
}

// A FLAC frame header at `at` among the `n` bytes of `b` whose checksum holds and whose rate and
// channels are the stream's: where its sound starts (its first sample's number, or its frame's
// number times STREAMINFO's least block size) and how many frames it holds.
struct FlacHeader {
    std::int64_t start = 0;
    std::int64_t size = 0;
};
std::optional<FlacHeader> flacHeader(const unsigned char* b, std::size_t n, std::size_t at, const AVCodecParameters& stream) {
    if (stream.extradata_size < 2 || at + 6 > n || b[at] != 0xFF || (b[at + 1] & 0xFE) != 0xF8) return {};
    const std::int64_t blockSize = stream.extradata[0] << 8 | stream.extradata[1];  // STREAMINFO's least
    // The frame's (fixed blocks) or first sample's number, coded as UTF-8 is.
    std::size_t i = at + 4;
    int more = 0;
    std::int64_t number = b[i];
    while (more < 6 && (b[i] & (0x80 >> more)) != 0) ++more;
    if (more == 1 || more > 6) return {};
    if (more > 0) number &= 0x7F >> more;
    for (int k = 1; k < more && i + static_cast<std::size_t>(k) < n; ++k) number = number << 6 | (b[i + k] & 0x3F);
    i += static_cast<std::size_t>(std::max(more, 1));
    const int sizeCode = b[at + 2] >> 4, rateCode = b[at + 2] & 15;
    // Sound data may read as a header whose checksum holds (one in 256 do): the rate and the
    // channels must be the stream's, the reserved codes unused.
    static constexpr int kRates[] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
    const int channelCode = b[at + 3] >> 4;
    const int channels = channelCode < 8 ? channelCode + 1 : channelCode <= 10 ? 2 : 0;
    if (sizeCode == 0 || rateCode == 15 || (rateCode > 0 && rateCode < 12 && kRates[rateCode] != stream.sample_rate) ||
        channels != stream.ch_layout.nb_channels || ((b[at + 3] >> 1) & 7) == 3 || (b[at + 3] & 1) != 0)
        return {};
    std::int64_t size = sizeCode == 1 ? 192 : sizeCode <= 5 ? 576 << (sizeCode - 2) : sizeCode >= 8 ? 256 << (sizeCode - 8) : 0;
    if (sizeCode == 6 || sizeCode == 7) {
        size = 1;
        for (int k = 0; k <= sizeCode - 6; ++k) size += i < n ? std::int64_t{b[i++]} << (8 * (sizeCode - 6 - k)) : 0;
    }
    i += rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0;
    if (i >= n || flacCrc(b, at, i, 8, 0x07) != b[i]) return {};
    return FlacHeader{(b[at + 1] & 1) != 0 ? number : number * blockSize, size};
}

// Whether a FLAC stream of which `decoded` frames decoded was cut short by the end of its file,
// rather than damaged: its last frame header whose checksum holds is that of the frame that
// would have come next, or of the last frame decoded when that frame runs exactly to the end.
// A last frame whose header is damaged vanishes without an error, and is refused.
bool flacCutShort(const SourceView& source, const AVCodecParameters& stream, std::int64_t decoded) {
    const std::string tail = source.lastBytes(std::int64_t{1} << 20);
    const auto* b = reinterpret_cast<const unsigned char*>(tail.data());
    for (std::size_t at = tail.size() >= 6 ? tail.size() - 6 : 0; at-- > 0;) {
        const auto header = flacHeader(b, tail.size(), at, stream);
        if (!header) continue;
        return header->start == decoded ||
               (header->start + header->size == decoded && tail.size() - at >= 2 &&
                flacCrc(b, at, tail.size() - 2, 16, 0x8005) == (static_cast<unsigned>(b[tail.size() - 2]) << 8 | b[tail.size() - 1]));
    }
    return false;
}

// The bytes that the header at the start of a bare frame states for it (MPEG audio, ADTS, AC3,
// E-AC3), or 0 where it states none (a free-format MP3) or the bytes are no such header.
std::int64_t statedFrameBytes(AVCodecID id, const std::uint8_t* b, std::size_t n) {
    if (n < 6) return 0;
    if ((id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1) && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0) {
        const int version = (b[1] >> 3) & 3, layer = 4 - ((b[1] >> 1) & 3), index = b[2] >> 4, rateIndex = (b[2] >> 2) & 3;
        if (version == 1 || layer == 4 || index == 0 || index == 15 || rateIndex == 3) return 0;
        static constexpr int kRates[] = {44100, 48000, 32000};
        static constexpr int kBitRates[5][15] = {
            {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
            {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
            {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // layer III
            {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 and 2.5: layer I
            {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};         // layers II and III
        const std::int64_t rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2), pad = (b[2] >> 1) & 1;
        const std::int64_t bits = std::int64_t{kBitRates[version == 3 ? layer - 1 : layer == 1 ? 3 : 4][index]} * 1000;
        if (layer == 1) return (12 * bits / rate + pad) * 4;
        return (layer == 3 && version != 3 ? 72 : 144) * bits / rate + pad;
    }
    if (id == AV_CODEC_ID_AAC && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0) return (b[3] & 3) << 11 | b[4] << 3 | b[5] >> 5;
    if ((id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3) && b[0] == 0x0B && b[1] == 0x77) {
        if ((b[5] >> 3) > 10) return ((b[2] & 7) << 8 | b[3]) * 2 + 2;  // E-AC3: its size in words
        const int rate = b[4] >> 6, code = b[4] & 0x3F;
        if (rate == 3 || code > 37) return 0;
        static constexpr int kBitRates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
        const std::int64_t kbps = kBitRates[code / 2];
        return rate == 0 ? kbps * 4 : rate == 2 ? kbps * 6 : 2 * (kbps * 320 / 147 + (code & 1));
    }
    return 0;
}

// An MPEG audio frame that holds no sound but the stream's description (an encoder's Xing or
// Info frame, a VBRI one): its bytes, and where it states them the stream's frames and the
// encoder's delay and end padding (a LAME tag), in samples.
struct InfoFrame {
    std::int64_t bytes = 0;
    std::int64_t samples = 0;  // the stated frames times a frame's samples; 0: not stated
    std::int64_t delay = -1;   // -1: not stated
    std::int64_t padding = -1;
};
std::optional<InfoFrame> infoFrame(const std::uint8_t* b, std::size_t n) {
    InfoFrame f;
    f.bytes = statedFrameBytes(AV_CODEC_ID_MP3, b, n);
    if (f.bytes <= 0) return {};
    const bool mpeg1 = ((b[1] >> 3) & 3) == 3, mono = (b[3] >> 6) == 3;
    const int layer = 4 - ((b[1] >> 1) & 3);
    const std::int64_t frameSamples = layer == 1 ? 384 : layer == 2 || mpeg1 ? 1152 : 576;
    auto be = [&](std::size_t at, int bytes) {
        std::int64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | (at + static_cast<std::size_t>(i) < n ? b[at + static_cast<std::size_t>(i)] : 0);
        return v;
    };
    std::size_t at = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));  // past the side information
    if (n >= 40 && std::memcmp(b + 36, "VBRI", 4) == 0) return f;
    if (at + 8 > n || (std::memcmp(b + at, "Xing", 4) != 0 && std::memcmp(b + at, "Info", 4) != 0)) return {};
    const std::int64_t flags = be(at + 4, 4);
    at += 8;
    if ((flags & 1) != 0) f.samples = be(at, 4) * frameSamples, at += 4;
    at += ((flags & 2) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 100 : 0) + ((flags & 8) != 0 ? 4 : 0);
    // The encoder's name, then its delay and padding (12 bits each) 21 bytes on.
    if (at + 24 <= n && (std::memcmp(b + at, "LAME", 4) == 0 || std::memcmp(b + at, "Lavf", 4) == 0 || std::memcmp(b + at, "Lavc", 4) == 0)) {
        const std::int64_t v = be(at + 21, 3);
        f.delay = v >> 12;
        f.padding = v & 4095;
    }
    return f;
}

// Whether the `n` bytes at `b` are zeros (tags the view reads as zeros) and ID3v1 tags.
bool onlyZerosAndTags(const std::uint8_t* b, std::size_t n) {
    for (std::size_t i = 0; i < n;) {
        if (b[i] == 0) ++i;
        else if (i + 128 <= n && std::memcmp(b + i, "TAG", 3) == 0) i += 128;
        else return false;
    }
    return true;
}

// Whether the bytes of a stream of bare frames from `from` on, where its frames stopped being
// taken, are frames of the stream up to the end of the file (zeros and tags aside; the last may
// run past it, in a copy cut short): headers the same as `header` (a frame taken before) in the
// fields that every frame of the stream shares, but for two bits at most (a damaged header), each
// where the one before puts it. Junk after the last frame is no such run; the last frames that a
// damaged one cut off from the sound are, and their loss is the file's.
// The bits of a bare frame's first 6 bytes that every frame of its stream shares. MPEG audio:
// sync, version, layer, protection; rate; channel mode and the flags. ADTS: sync to the channels,
// the flags. AC3 (and E-AC3): sync; rate and size code (but the bit of 44.1-kHz AC3's padding);
// stream id and mode.
const std::uint8_t* sharedBits(AVCodecID id) {
    static constexpr std::uint8_t kMpeg[] = {0xFF, 0xFF, 0x0C, 0xCF, 0, 0}, kAdts[] = {0xFF, 0xFF, 0xFF, 0xF0, 0, 0},
                                  kAc3[] = {0xFF, 0xFF, 0, 0, 0xFE, 0xFF};
    return id == AV_CODEC_ID_AAC ? kAdts : id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3 ? kAc3 : kMpeg;
}
// How many of the shared bits of the 6 bytes at `b` differ from those of `header`; `b` is
// repaired: its shared bits become the header's.
int headerFlips(AVCodecID id, std::uint8_t* b, const std::uint8_t* header) {
    const std::uint8_t* mask = sharedBits(id);
    int flips = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        flips += std::popcount(static_cast<unsigned>((b[i] ^ header[i]) & mask[i]));
        b[i] = static_cast<std::uint8_t>((b[i] & ~mask[i]) | (header[i] & mask[i]));
    }
    return flips;
}

// The most bytes a bare frame states: an ADTS frame's 8,191 (an MPEG audio frame's 2,881, an
// AC3 frame's 3,840, an E-AC3 frame's 4,096).
constexpr std::int64_t kLongestBareFrame = 8191;

bool spansToEnd(const SourceView& source, AVCodecID id, const std::uint8_t* header, std::int64_t at);

// A damaged size field (an MP3's bit rate, an ADTS frame's length, an AC3 frame's size code) puts
// the next frame elsewhere: where the bytes there are no header, the next header that has every
// shared bit, within the longest frame's reach of the frame before, is where the walk goes on,
// counted as one damaged bit. The frame before is `taken` (the last frame taken) where `from` is
// inside the data its damaged size made it swallow. A last frame whose size, one or two of its own
// bits flipped back, spans to the end of the file is the stream's last, damaged.
bool damagedLastFrames(const SourceView& source, AVCodecID id, std::string header, std::int64_t from, std::int64_t taken) {
    header.resize(6);
    const auto* shared = reinterpret_cast<const std::uint8_t*>(header.data());
    int frames = 0, flips = 0;
    bool resynced = false;
    for (std::int64_t at = from, last = taken; frames < 8; ++frames) {
        at = source.firstData(at, source.size());
        if (at >= source.size()) return frames > 0;
        std::string b = source.bytesAt(at, 6);
        b.resize(6);
        int f = headerFlips(id, reinterpret_cast<std::uint8_t*>(b.data()), shared);
        if (flips + f > 2 && last >= 0 && !resynced) {
            const std::string near = source.bytesAt(last + 1, kLongestBareFrame + 6);
            const auto* u = reinterpret_cast<const std::uint8_t*>(near.data());
            for (std::size_t i = 0; i + 6 <= near.size(); ++i) {
                std::uint8_t h[6];
                std::memcpy(h, u + i, 6);
                if (headerFlips(id, h, shared) == 0 && statedFrameBytes(id, h, 6) >= 7) {
                    at = last + 1 + static_cast<std::int64_t>(i);
                    b.assign(reinterpret_cast<const char*>(h), 6);
                    resynced = true;
                    f = 1;
                    break;
                }
            }
        }
        flips += f;
        if (flips > 2) return last >= from && spansToEnd(source, id, shared, last);
        last = at;
        at += statedFrameBytes(id, reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
    }
    return false;
}

// A frame of the stream that ends at `end` and starts at `from` or after: one whose header is
// within two of the shared bits of `header` (a frame's of the stream) and whose stated size, those
// bits repaired, spans it; or an MP3's info frame that does (its header may differ from the sound
// frames' in its protection bit). `at` is -1 where there is none.
struct FrameBefore {
    std::int64_t at = -1;
    int flips = 0;      // the shared bits its header differs by
    bool info = false;  // an MP3's info frame, which holds no sound
};
FrameBefore frameEndingAt(const SourceView& source, AVCodecID id, const std::uint8_t* header, std::int64_t from, std::int64_t end) {
    from = std::max<std::int64_t>({from, end - kLongestBareFrame, 0});
    const std::string block = source.bytesAt(from, end - from);
    const auto* b = reinterpret_cast<const std::uint8_t*>(block.data());
    const bool mpeg = id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1;
    for (auto i = static_cast<std::int64_t>(block.size()) - 7; i >= 0; --i) {
        const auto u = static_cast<std::size_t>(i);
        if (mpeg && b[u] == 0xFF) {
            if (const auto info = infoFrame(b + u, block.size() - u); info && info->bytes == end - (from + i)) return {from + i, 0, true};
        }
        std::uint8_t h[6];
        std::memcpy(h, b + u, 6);
        const int flips = headerFlips(id, h, header);
        if (flips <= 2 && statedFrameBytes(id, h, 6) == end - (from + i)) return {from + i, flips, false};
        // A header that has every shared bit but states another size: damaged where one or two of
        // its own bits (a VBR frame's bit rate, an ADTS frame's length) flipped back make it span.
        if (flips == 0) {
            const std::uint8_t* mask = sharedBits(id);
            std::vector<int> own;
            for (int bit = 0; bit < 48; ++bit)
                if ((mask[bit / 8] >> (bit % 8) & 1) == 0) own.push_back(bit);
            auto spans = [&](int bit) { return h[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8)), statedFrameBytes(id, h, 6) == end - (from + i); };
            for (std::size_t x = 0; x < own.size(); ++x) {
                if (spans(own[x])) return {from + i, 1, false};
                for (std::size_t y = x + 1; y < own.size(); ++y) {
                    if (spans(own[y])) return {from + i, 2, false};
                    spans(own[y]);
                }
                spans(own[x]);
            }
        }
    }
    return {};
}

// Whether the frame at `at` is the stream's last whose size field is damaged: with its own bits
// repaired it ends where the file does.
bool spansToEnd(const SourceView& source, AVCodecID id, const std::uint8_t* header, std::int64_t at) {
    const FrameBefore f = frameEndingAt(source, id, header, at, source.size());
    return f.at == at && !f.info;
}

// Whether one of the last three frames of a stream of bare frames that ends at `end` is damaged in
// its header, found the way the start's are (firstFrame): walked back from the end, each frame
// before the one after it, a header that differs from `header` (a frame's well before the end) in
// a shared bit or its size field and states another size than the one that spans to the next. A
// damaged size may swallow the next frame, or a damaged bit make the decoder drop its frame,
// without an error.
bool damagedBeforeEnd(const SourceView& source, AVCodecID id, const std::uint8_t* header, std::int64_t end) {
    for (int frames = 0; frames < 3; ++frames) {
        const FrameBefore before = frameEndingAt(source, id, header, 0, end);
        if (before.at < 0 || before.info) return false;
        // A flag that differs (copyright, emphasis) loses no sound, nor a header a parser would not
        // take for one: a frame stated with another size does.
        std::string raw = source.bytesAt(before.at, 6);
        raw.resize(6);
        const std::int64_t stated = statedFrameBytes(id, reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
        if (before.flips > 0 && stated > 0 && stated != end - before.at) return true;
        end = before.at;
    }
    return false;
}

// Stage 2 of a read of bare frames (MPEG audio, ADTS, AC3, E-AC3), which no container bounds:
// where their sound starts. A stream captured from the middle of a broadcast starts inside a frame,
// a file may carry stray bytes before its first frame (a line end, a tool's junk), and an ID3v2 tag
// may state a few bytes more or fewer than it holds: the sound starts at the first whole frame, as
// the ffmpeg program plays it. That is the first of four frames each where the one before puts it,
// whose headers share their stream's bits (fewer where the data end sooner), searched for from
// where the data begin (past zeros and the leading ID3v2 tags). Frames that end where it starts are
// the stream's too (a tag that states more than it holds has swallowed them): the sound starts at
// the first of them. But one whose header differs from the stream's by one or two bits, and which
// its stated size puts right before the next, is a damaged first frame: its sound would be lost and
// everything after it moved, so the file is refused. Bytes before the first frame that end with no
// such frame are stray bytes, passed without a word.
struct FirstFrame {
    std::int64_t data = 0;  // where the data begin
    std::int64_t at = -1;   // where the sound starts; -1: no frames found
    bool damaged = false;
};
FirstFrame firstFrame(const SourceView& source, AVCodecID id) {
    FirstFrame f;
    std::int64_t at = source.firstData(0, source.size());
    for (std::string h; (h = source.bytesAt(at, 10)).size() == 10 && h.compare(0, 3, "ID3") == 0;) {
        const auto* t = reinterpret_cast<const std::uint8_t*>(h.data());
        if (((t[6] | t[7] | t[8] | t[9]) & 0x80) != 0) break;
        at = source.firstData(at + 10 + (t[6] << 21 | t[7] << 14 | t[8] << 7 | t[9]) + ((t[5] & 0x10) != 0 ? 10 : 0), source.size());
    }
    f.data = at;
    const std::uint8_t sync = id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3 ? 0x0B : 0xFF;
    const bool mpeg = id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1;
    // Four frames from `i` of the `n` bytes at `b`, which start at `from` in the view.
    auto fourFrames = [&](const std::uint8_t* b, std::size_t n, std::size_t i, std::int64_t from) {
        std::int64_t size = statedFrameBytes(id, b + i, n - i);
        const std::uint8_t* shared = b + i;
        // An MP3's info frame may differ in its protection bit: the sound frames' header counts.
        const bool info = mpeg && size >= 7 && infoFrame(b + i, n - i).has_value();
        std::size_t end = i;
        for (int k = 1; k < 4; ++k) {
            if (size < 7) return false;
            end += static_cast<std::size_t>(size);
            if ((end + 6 > n || b[end] == 0) && source.firstData(from + static_cast<std::int64_t>(end), source.size()) >= source.size())
                return true;  // the data end
            if (end + 6 > n) return false;
            std::uint8_t h[6];
            std::memcpy(h, b + end, 6);
            if (!(k == 1 && info) && headerFlips(id, h, shared) != 0) return false;
            if (k == 1 && info) shared = b + end;
            size = statedFrameBytes(id, h, 6);
        }
        return size >= 7;
    };
    // In blocks that grow from 64 KB (a file whose sound starts at once reads little more than
    // the probe did) to 1 MB.
    constexpr std::int64_t kSearched = std::int64_t{64} << 20;
    for (std::int64_t from = at, block = 1 << 16; f.at < 0 && from < source.size() && from - at < kSearched; from += block, block = std::min(2 * block, std::int64_t{1} << 20)) {
        const std::string bytes = source.bytesAt(from, block + 4 * kLongestBareFrame);
        const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
        const std::size_t scan = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(block));
        for (std::size_t i = 0; i < scan; ++i) {
            if (b[i] == sync && fourFrames(b, bytes.size(), i, from)) {
                f.at = from + static_cast<std::int64_t>(i);
                break;
            }
        }
        if (bytes.size() <= static_cast<std::size_t>(block)) break;
    }
    if (f.at < 0) return f;
    std::string header = source.bytesAt(f.at, 6);
    header.resize(6);
    for (int frames = 0; frames < 65536; ++frames) {
        const FrameBefore before = frameEndingAt(source, id, reinterpret_cast<const std::uint8_t*>(header.data()), 0, f.at);
        if (before.at < 0) break;
        if (before.flips > 0) {
            f.damaged = true;
            break;
        }
        f.at = before.at;
    }
    return f;
}

// Whether frames of the stream come again after the bytes from `from` on, which ended the reading
// as the stream's tail (junk between the parts of a joined file): four frames one after the other
// where each one's header puts the next, of one kind, which a decoder of their own decodes without
// an error.
bool framesResume(const SourceView& source, const AVCodecParameters& stream, std::int64_t from) {
    const AVCodec* codec = avcodec_find_decoder(stream.codec_id);
    std::unique_ptr<AVCodecContext, CodecFree> decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!decoder || !packet || !frame || avcodec_parameters_to_context(decoder.get(), &stream) < 0) return false;
    decoder->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return false;
    // How many of the frames [at[i], at[i + 1]) decode before one fails.
    auto decoded = [&](const std::uint8_t* b, const std::array<std::int64_t, 5>& at) {
        avcodec_flush_buffers(decoder.get());
        for (std::size_t i = 0; i + 1 < at.size(); ++i) {
            if (av_new_packet(packet.get(), static_cast<int>(at[i + 1] - at[i])) < 0) return i;
            std::memcpy(packet->data, b + at[i], static_cast<std::size_t>(packet->size));
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0) return i;
            for (int r = 0; (r = avcodec_receive_frame(decoder.get(), frame.get())) != AVERROR(EAGAIN);) {
                if (r < 0) return i;
                av_frame_unref(frame.get());
            }
        }
        return at.size() - 1;
    };
    constexpr std::int64_t kBlock = 1 << 20, kOverlap = 1 << 16;
    constexpr std::size_t kMostTrials = 1 << 16, kRemembered = 256;
    std::size_t trials = 0;
    std::unordered_set<std::string> failedFirst;  // frames that failed first after a flush
    for (std::int64_t at = source.firstData(from, INT64_MAX); at < source.size();) {
        const std::string block = source.bytesAt(at, kBlock + kOverlap);
        const auto* b = reinterpret_cast<const std::uint8_t*>(block.data());
        const std::size_t n = block.size(), scan = std::min<std::size_t>(n, kBlock);
        for (std::size_t i = 0; i < scan; ++i) {
            std::array<std::int64_t, 5> ends{static_cast<std::int64_t>(i)};
            std::size_t frames = 0;
            for (auto end = static_cast<std::size_t>(ends[0]); frames < 4; end = static_cast<std::size_t>(ends[++frames])) {
                const std::int64_t size = statedFrameBytes(stream.codec_id, b + end, n - end);
                if (size < 7 || end + static_cast<std::size_t>(size) > n || b[end + 1] != b[i + 1]) break;
                ends[frames + 1] = static_cast<std::int64_t>(end) + size;
            }
            if (frames < 4) continue;
            // A frame that fails is passed whole: a run of crafted look-alikes costs a decoder's
            // call each, not four for each of its bytes. A flushed decoder fails the same bytes
            // again, so a look-alike met before costs no call; one run of look-alikes that all
            // differ and fail is no tail a writer leaves: damage, said after a bounded search.
            const std::string first(reinterpret_cast<const char*>(b + i), static_cast<std::size_t>(ends[1] - ends[0]));
            if (failedFirst.count(first) != 0) {
                i = static_cast<std::size_t>(ends[1]) - 1;
                continue;
            }
            const std::size_t good = decoded(b, ends);
            if (good == 4 || ++trials > kMostTrials) return true;
            if (good == 0 && first.size() <= kRemembered && failedFirst.size() < kMostTrials) failedFirst.insert(first);
            i = static_cast<std::size_t>(ends[good + 1]) - 1;
        }
        if (n == 0) break;
        at = source.firstData(at + static_cast<std::int64_t>(scan), INT64_MAX);
    }
    return false;
}

// The frames that FLAC in an Ogg file states in its STREAMINFO block (0: none stated, or not such
// a stream). The Ogg demuxer states no length of its own before the last page, which a copy cut
// short has lost. A file cut out of a longer one keeps the longer one's STREAMINFO, and ends
// with a last page of its own.
std::int64_t flacInOggLength(const std::string& container, const AVCodecParameters& stream) {
    if (stream.codec_id != AV_CODEC_ID_FLAC || container != "ogg" || stream.extradata_size < 18) return 0;
    const std::uint8_t* b = stream.extradata;
    return std::int64_t{b[13] & 0x0F} << 32 | std::int64_t{b[14]} << 24 | b[15] << 16 | b[16] << 8 | b[17];
}

thread_local int decoderThreadsUsed = 0;
// What gives up the reading on this thread (readWithSourceRate), the links of a chain included.
thread_local const std::function<bool()>* readStop = nullptr;

int defaultDecoderThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)); }

AudioData decode(const std::filesystem::path& path, int decoderThreads, bool ownRate, int* rateOut,
                 std::pair<std::int64_t, std::int64_t> range = {0, INT64_MAX});

}  // namespace

AudioData read(const std::filesystem::path& path) { return decode(path, defaultDecoderThreads(), false, nullptr); }

AudioData read(const std::filesystem::path& path, int decoderThreads) { return decode(path, decoderThreads, false, nullptr); }

AudioData readWithSourceRate(const std::filesystem::path& path, int& sourceRate) {
    return decode(path, defaultDecoderThreads(), false, &sourceRate);
}

AudioData readWithSourceRate(const std::filesystem::path& path, int& sourceRate, const std::function<bool()>& stop) {
    struct Scope {
        explicit Scope(const std::function<bool()>* s) { readStop = s; }
        ~Scope() { readStop = nullptr; }
    } scope(&stop);
    std::optional<AudioData> audio;
    bool stopped = false;
    try {
        audio = decode(path, defaultDecoderThreads(), false, &sourceRate);
    } catch (...) {
        // The failure of a read that was stopped is the stop's.
        stopped = stop && stop();
        if (!stopped) throw;
    }
    if (stopped || (stop && stop())) throw CancellationError();
    return std::move(*audio);
}

AudioData readAtOwnRate(const std::filesystem::path& path, int& sampleRate) {
    return decode(path, defaultDecoderThreads(), true, &sampleRate);
}

int lastDecoderThreads() { return decoderThreadsUsed; }

std::int64_t lastSilencedSamples() { return nonFiniteSilenced; }

bool lastEndedEarly() { return endedEarly; }

bool lastLongerThanStated() { return longerThanStated; }

std::int64_t lastBytesRead() { return bytesRead; }

namespace {

// Each link of a chain whose links differ in codec decoded as a file of its own, one after the
// other: the whole chain, as a chain of one codec imports.
AudioData decodeLinks(const std::filesystem::path& path, const SourceView& source, int decoderThreads, bool ownRate, int* rateOut) {
    std::vector<float> left, right;
    bool stereo = false;
    std::int64_t silenced = 0, read = source.bytesRead();
    bool early = false;
    // A chain refused or given up part way has read what the links before read, and the link's.
    struct Counted {
        std::int64_t& read;
        ~Counted() {
            chainFramesBefore = 0;
            if (std::uncaught_exceptions() > 0) bytesRead = read;
        }
    } counted{read};
    for (const auto& link : source.links()) {
        // A read given up stops between links, before the next one is opened.
        if (readStop && *readStop && (*readStop)()) throw CancellationError();
        int rate = 0;
        chainFramesBefore = static_cast<std::int64_t>(left.size());
        bytesRead = 0;
        std::optional<AudioData> part;
        try {
            part = decode(path, decoderThreads, ownRate, &rate, link);
        } catch (...) {
            read += bytesRead;
            throw;
        }
        chainFramesBefore = 0;
        if (rateOut && left.empty()) *rateOut = rate;
        silenced += nonFiniteSilenced;
        read += bytesRead;
        early = early || endedEarly;
        if (!part->left.sharesStorageWith(part->right) && !stereo) {
            stereo = true;
            right = left;
        }
        left.insert(left.end(), part->left.begin(), part->left.end());
        if (stereo) right.insert(right.end(), part->right.begin(), part->right.end());
        if (static_cast<std::int64_t>(left.size()) > kDecodeAbortFrames) throw StudioError(L("Слишком длинный аудиофайл."));
    }
    nonFiniteSilenced = silenced;
    endedEarly = early;
    bytesRead = read;
    const auto keep = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(left.size()), limits::kMaxFrames));
    left.resize(keep);
    if (!stereo) return AudioData::mono(std::move(left));
    right.resize(keep);
    return AudioData(std::move(left), std::move(right));
}

AudioData decode(const std::filesystem::path& path, int decoderThreads, bool ownRate, int* rateOut,
                 std::pair<std::int64_t, std::int64_t> range) {
    ffmpeg::setUp();
    decoderThreadsUsed = 0;
    nonFiniteSilenced = 0;
    endedEarly = false;
    longerThanStated = false;

    // 0. Only regular files: opening a FIFO or a device could wait for ever.
    std::error_code statusError;
    const auto status = std::filesystem::status(path, statusError);
    if (!statusError && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        if (std::filesystem::is_directory(status)) failOpen(AVERROR(EISDIR));
        throw PlatformError(L("Не удалось открыть аудиофайл: {0}", L("это не обычный файл, а канал или устройство")));
    }

    // 1. Open. Only the local file protocol: a playlist inside the file must not reach the network.
    SourceView source(path, range.first, range.second, readStop ? *readStop : std::function<bool()>{});
    if (!source.links().empty()) return decodeLinks(path, source, decoderThreads, ownRate, rateOut);
    struct CountReads {
        const SourceView& source;
        std::int64_t extra = 0;  // read by a read of the file from where its sound starts
        ~CountReads() { bytesRead = source.bytesRead() + extra; }
    } countReads{source};
    if (source.unsupported()) failUnsupported();
    if (source.pagesMissing()) failDecode(AVERROR_INVALIDDATA);
    AVIOContext* io = source.io();
    const std::string url = "file:" + path.string();  // the name that files it refers to are found beside
    const AVInputFormat* probed = nullptr;
    int rc = av_probe_input_buffer2(io, &probed, url.c_str(), nullptr, 0, 0);
    if (rc < 0) failOpen(causeOf(rc, source));
    if (std::strcmp(probed->name, "mp3") == 0 && freeFormat(path, range.first)) failUnsupported();
    // 2. Bare frames: where the sound starts. Where that is not where the data begin, the file is
    // read again from there, so that the demuxer never takes stray bytes for frames (a false frame
    // header in them may state a frame that swallows whole ones, or channels the stream lacks).
    if (range.first == 0) {
        AVCodecID bare = AV_CODEC_ID_NONE;
        for (const auto& [name, id] : {std::pair{"mp3", AV_CODEC_ID_MP3}, {"aac", AV_CODEC_ID_AAC}, {"ac3", AV_CODEC_ID_AC3}, {"eac3", AV_CODEC_ID_EAC3}})
            if (std::strcmp(probed->name, name) == 0) bare = id;
        if (bare != AV_CODEC_ID_NONE) {
            const FirstFrame first = firstFrame(source, bare);
            if (first.damaged) failDecode(AVERROR_INVALIDDATA);
            if (first.at >= 0 && first.at != first.data) {
                AudioData audio = decode(path, decoderThreads, ownRate, rateOut, {first.at, range.second});
                countReads.extra = bytesRead;
                return audio;
            }
        }
    }
    for (const auto& [bare, sync] : {std::pair{"mp3", 0xFF}, {"ac3", 0x0B}, {"eac3", 0x0B}, {"aac", 0xFF}, {"flac", 0xFF}}) {
        if (std::strcmp(probed->name, bare) == 0) source.dropTail(static_cast<unsigned char>(sync));
    }
    if (std::strcmp(probed->name, "mp3") == 0) {
        source.passTags();
        io = source.io();  // the probe's bytes read again, through the search for tags
    }
    AVFormatContext* rawFormat = avformat_alloc_context();
    if (!rawFormat) failOpen(AVERROR(ENOMEM));
    rawFormat->pb = io;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    rc = avformat_open_input(&rawFormat, url.c_str(), probed, &options);
    av_dict_free(&options);
    // Named as an Ogg file but holding no page (a text, say): no audio file, rather than one cut short.
    if (rc == AVERROR_EOF && std::strcmp(probed->name, "ogg") == 0 && !source.oggPages()) rc = AVERROR_INVALIDDATA;
    if (rc < 0) failOpen(openCause(rc, source));
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    rc = avformat_find_stream_info(format.get(), nullptr);
    if (rc < 0) failOpen(openCause(rc, source));
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index == AVERROR_DECODER_NOT_FOUND) failUnsupported();
    if (index < 0) failOpen(openCause(index, source));
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
    }
    AVStream& stream = *format->streams[index];

    // 2. Mono and stereo only, refused before any decoding.
    if (stream.codecpar->ch_layout.nb_channels >= 3) failMultichannel();
    // FLAC of more than 24 bits: its frames state 32 bits with a size code this library's FLAC
    // reader takes for damage, and a side channel of 33 bits is beyond its decoder.
    if (codec && codec->id == AV_CODEC_ID_FLAC && stream.codecpar->bits_per_raw_sample > 24) failUnsupported();

    // 3. The length pre-check, whenever the file states its length (in the stream or only in the
    // container) rather than leaving it to an estimate from the bit rate.
    const int sourceRate = stream.codecpar->sample_rate;
    const StatedLength stated = statedLength(*format, stream, sourceRate);
    if (stated.stated) {
        const double e = stated.expectedFrames;
        if (!(e > 0.0 && e <= static_cast<double>(limits::kMaxFrames) + stated.slackFrames)) {
            throw StudioError(L("Откройте аудиофайл длительностью от одного сэмпла до 8 минут."));
        }
    }

    // Room for the expected length plus one block.
    std::int64_t reserve = kDecodeBlock;
    if (std::isfinite(stated.expectedFrames) && stated.expectedFrames > 0) {
        reserve += truncSaturating(std::min(stated.expectedFrames, static_cast<double>(kDecodeAbortFrames)));
    }

    // Vorbis alone in an Ogg file goes to libvorbisfile (4.-6. there).
    if (codec->id == AV_CODEC_ID_VORBIS && format->nb_streams == 1 && format->iformat &&
        std::strcmp(format->iformat->name, "ogg") == 0) {
        format.reset();
        decoderThreadsUsed = 1;
        Collector collector(reserve, ownRate);
        if (rateOut) *rateOut = sourceRate;
        Pipeline pipeline(collector);
        pipeline.run([&] { decodeVorbis(source, pipeline); });
        // A stream whose last page is lost (damaged, or a copy cut short) ends before its length.
        endedEarly = source.lastPageLost();
        return finished(collector, stated);
    }

    // 4. The decoder.
    std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
    if (!decoder) failUnsupported();
    rc = avcodec_parameters_to_context(decoder.get(), stream.codecpar);
    if (rc < 0) failUnsupported();
    decoder->pkt_timebase = stream.time_base;
    // A damaged frame must never vanish without a word: the lossless codecs (WavPack's blocks
    // carry a checksum too) fail on a frame checksum or any inconsistency (FFmpeg otherwise only logs them), and where the timestamps
    // are exact to the sample (FLAC's own frame headers, the MP4 sample table) a frame that
    // starts later than the one before it ended, or a stream that ends short of its stated
    // length, counts as damage too (below): the parser skips a frame whose header is damaged,
    // and with frame threads FFmpeg 5.1 drops frames it could not decode. Only there may the
    // codec decode on several threads; other containers (Matroska's times are in milliseconds)
    // decode on one.
    const std::string container = format->iformat ? format->iformat->name : "";
    const bool exactTimes = (codec->id == AV_CODEC_ID_FLAC && container == "flac") || (codec->id == AV_CODEC_ID_WAVPACK && container == "wv") ||
                            (codec->id == AV_CODEC_ID_ALAC && container.rfind("mov,mp4", 0) == 0);
    // WavPack's frame threads fail on a block that the end of a copy cut short cuts.
    decoder->thread_count = exactTimes && codec->id != AV_CODEC_ID_WAVPACK ? std::max(decoderThreads, 1) : 1;
    if (codec->id == AV_CODEC_ID_FLAC || codec->id == AV_CODEC_ID_ALAC || codec->id == AV_CODEC_ID_WAVPACK)
        decoder->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
    // An AC3 frame's checksum tells a damaged frame (or bytes that only look like one, of
    // another channel count) from a real change of channels.
    if (codec->id == AV_CODEC_ID_AC3 || codec->id == AV_CODEC_ID_EAC3) decoder->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
    rc = avcodec_open2(decoder.get(), codec, nullptr);
    if (rc < 0) failOpen(causeOf(rc, source));
    // Frame threads run only where the codec started them.
    decoderThreadsUsed = (decoder->active_thread_type & FF_THREAD_FRAME) != 0 ? std::max(decoder->thread_count, 1) : 1;
    if (decoder->ch_layout.nb_channels >= 3) failMultichannel();
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!packet || !frame) failUnsupported();

    // 5. The output arrays, reserved above.
    Collector collector(reserve, ownRate);
    if (rateOut) *rateOut = sourceRate;
    Pipeline pipeline(collector);

    // 6. Decode. The decoder drops the encoder's priming itself (skip-samples side data); the
    // end padding is cut at the stream's stated length. Damaged data is refused, never skipped:
    // skipping would import a clip with a stretch missing and everything after it moved earlier.
    std::int64_t sourceTaken = 0;  // frames given to the converter, at the stream's rate
    bool trimToStated = stated.trim;
    // The frames past the stated length are held back: the end padding that the statement cuts,
    // unless more follows than any padding is. Then the statement does not describe the stream
    // (a Vorbis stream's beside a skeleton that starts it later than its first page), and what
    // the file holds imports.
    const int frameSize = stream.codecpar->frame_size > 0 ? stream.codecpar->frame_size : 2048;
    std::int64_t mostPadding = std::max<std::int64_t>(kDecodeBlock, 2 * std::int64_t{frameSize});
    std::int64_t statedFrames = stated.sourceFrames;
    struct {
        std::array<std::vector<float>, 2> samples;
        int rate = 0;
        int channels = 0;
    } beyond;
    auto release = [&] {
        trimToStated = false;
        const auto n = static_cast<int>(beyond.samples[0].size());
        if (n == 0) return;
        pipeline.add({beyond.samples[0].data(), beyond.channels == 2 ? beyond.samples[1].data() : nullptr}, beyond.rate,
                     beyond.channels, n);
        sourceTaken += n;
        for (auto& c : beyond.samples) c.clear();
    };
    std::optional<std::int64_t> nextStart;  // where the next frame should start, where times are exact
    const bool ownFlac = codec->id == AV_CODEC_ID_FLAC && container == "flac";
    bool firstPacket = false;  // of the stream, seen
    Tail tail(source);
    // A stream of bare frames: each packet starts where the one before it ended and holds the one
    // frame its header states. The parser skips a frame whose sync is damaged, or joins it to the
    // frame before it: the sound after it would come earlier than it should, without a word. Bytes
    // skipped that are not zeros or tags are damage (refused where frames follow, the tail's
    // where none do).
    const bool bare = container == "mp3" || container == "aac" || container == "ac3" || container == "eac3";
    // An MP3's info frame states the encoder's delay, which the demuxer skips only where it finds
    // the frame right after the tags (not after junk), and the stream's length, which it drops
    // where the file's size differs from the one the frame states (bytes before or after the
    // stream). Then the delay is skipped here, and the length stated cuts the end padding, unless
    // more than the padding follows (joined files).
    std::int64_t skipStart = 0;
    std::int64_t counted = 0;  // the frames the info frame counts, less delay and padding; 0: none
    auto useInfo = [&](const InfoFrame& info) {
        if (info.delay >= 0) skipStart = info.delay + 529;  // and the decoder's own delay
        if (info.samples > 0 && info.delay >= 0) counted = info.samples - info.delay - info.padding;
        if (stated.trim || info.samples <= 0 || info.delay < 0) return;
        trimToStated = true;
        statedFrames = info.samples - info.delay - info.padding;
        mostPadding = info.padding;
    };
    // The info frame that ends where the first frame starts, behind junk.
    auto infoBefore = [&](std::int64_t at) -> std::optional<InfoFrame> {
        const std::int64_t from = std::max<std::int64_t>(0, at - 2881);  // an MPEG audio frame's most bytes
        const std::string b = source.bytesAt(from, at - from);
        const auto* u = reinterpret_cast<const std::uint8_t*>(b.data());
        for (std::size_t i = 0; i < b.size(); ++i)
            if (const auto info = u[i] == 0xFF ? infoFrame(u + i, b.size() - i) : std::nullopt; info && info->bytes == std::int64_t(b.size() - i)) return info;
        return {};
    };
    // A later part of joined MP3s starts with its own info frame (after its tags, which read as
    // zeros), which holds no sound: the part before it ends at its stated length (the padding held
    // back is dropped), and the new part's delay is skipped and its own stated length cuts its
    // padding, so that each part imports as it would alone, the later one where it starts. The
    // earlier part's statement, the container's included, no longer describes what follows.
    bool laterPart = false;  // of joined MP3s, started
    // An MP3 whose info frame counts its frames, which the demuxer read (then the decoder gives
    // that count exactly; the demuxer's own statement of the length is up to a frame more).
    // Where it did not, the decoder gives the padding too, and parts joined after tags follow.
    auto countedMp3 = [&] { return container == "mp3" && stated.trim && !laterPart && counted > 0; };
    auto startsPart = [&](const AVPacket& p) {
        if (container != "mp3") return false;
        std::size_t k = 0;
        while (k < static_cast<std::size_t>(p.size) && p.data[k] == 0) ++k;
        const auto info = infoFrame(p.data + k, static_cast<std::size_t>(p.size) - k);
        if (!info) return false;
        for (auto& c : beyond.samples) c.clear();
        laterPart = true;
        // Without the encoder's delay and padding, its frame count still states its length.
        trimToStated = info->samples > 0;
        if (trimToStated) {
            mostPadding = std::max<std::int64_t>(info->padding, 0);
            statedFrames = sourceTaken + info->samples - std::max<std::int64_t>(info->delay, 0) - mostPadding;
        }
        skipStart = info->delay >= 0 ? info->delay + 529 : 0;
        return true;
    };
    auto skipsSound = [&](AVPacket& p) {
        const std::int64_t skip = std::exchange(skipStart, 0);
        if (skip == 0 || av_packet_get_side_data(&p, AV_PKT_DATA_SKIP_SAMPLES, nullptr)) return;
        if (std::uint8_t* side = av_packet_new_side_data(&p, AV_PKT_DATA_SKIP_SAMPLES, 10))
            for (int i = 0; i < 4; ++i) side[i] = static_cast<std::uint8_t>(skip >> (8 * i));
    };
    std::optional<std::int64_t> nextByte;  // where the next packet should start
    bool junkAfter = false;  // bytes after the frame in its packet: damage once the frame is taken
    // Where the frame read last ends, and its header; the same of the last frame taken before
    // any error was held back, where the frames stopped being taken (a damaged packet's own place
    // is not known: a parser splits its bytes as it finds them).
    std::int64_t frameStart = -1, frameEnd = 0, takenStart = -1, takenEnd = 0;
    std::string packetHeader, takenHeader;
    std::deque<std::string> takenHeaders;  // of the last frames taken: the first is well before the end
    // Packets sent, and the last one after sound that gave none without an error: a frame whose
    // damaged header makes the decoder pass it over.
    std::int64_t packetsSent = 0, silentPacket = -1, soundFrames = 0;
    auto skipsBytes = [&](AVPacket& p) {
        if (!bare || p.pos < 0) return false;
        const std::int64_t size = statedFrameBytes(codec->id, p.data, static_cast<std::size_t>(p.size));
        junkAfter = size > 0 && p.size > size && !onlyZerosAndTags(p.data + size, static_cast<std::size_t>(p.size - size));
        bool skips = false;
        // The ADTS demuxer states where its search for the frame began, not where it found it (after
        // a stretch of junk or zeros between parts, not even that): the frame is found from where
        // the one before ended, up to where the demuxer has read.
        std::int64_t at = p.pos;
        if (container == "aac") {
            at = -1;
            for (std::int64_t from = std::max(p.pos, nextByte.value_or(p.pos)); at < 0 && from < source.position(); from += (1 << 16) - 8)
                at = source.find(p.data, std::min(p.size, 8), from);
        }
        skips = skips || at < 0;
        at = std::max(at, p.pos);
        if (nextByte) {
            skips = skips || (at > *nextByte && !source.onlyZeros(*nextByte, at));
        } else {
            // The first frame follows the tags, and an MP3's frame that states its length (which
            // the demuxer does not pass on).
            std::int64_t start = source.firstData(0, at);
            std::string h = start < at ? source.bytesAt(start, 256) : std::string();
            if (h.size() >= 10 && h.compare(0, 3, "ID3") == 0) {
                const auto* t = reinterpret_cast<const std::uint8_t*>(h.data());
                start = source.firstData(start + 10 + (t[6] << 21 | t[7] << 14 | t[8] << 7 | t[9]) + ((t[5] & 0x10) != 0 ? 10 : 0), at);
                h = start < at ? source.bytesAt(start, 256) : std::string();
            }
            auto info = container == "mp3" ? infoFrame(reinterpret_cast<const std::uint8_t*>(h.data()), h.size()) : std::nullopt;
            if (info) start = source.firstData(start + info->bytes, at);
            else if (container == "mp3") info = infoBefore(at);
            if (info) useInfo(*info);
            // Bytes before it were judged where the sound's start was found (firstFrame).
        }
        frameStart = at;
        frameEnd = at + (size > 0 ? std::min<std::int64_t>(size, p.size) : p.size);
        packetHeader.assign(reinterpret_cast<const char*>(p.data), static_cast<std::size_t>(std::min(p.size, 6)));
        nextByte = at + p.size;
        // What follows the frame in its packet is not the frame's: the AC3 decoder drops a last
        // frame that bytes after it (zeros, junk) are joined to.
        if (size > 0 && p.size > size) {
            std::memset(p.data + size, 0, static_cast<std::size_t>(std::min<std::int64_t>(p.size - size, AV_INPUT_BUFFER_PADDING_SIZE)));
            p.size = static_cast<int>(size);
        }
        return skips;
    };

    // In a chained Ogg Opus file whose links share a serial number the demuxer does not see the
    // next link begin, and passes its header packets on as if they were sound. Each link starts
    // as a stream of its own: its header states how many of its first samples (at 48 kHz) are
    // the encoder's priming, to be dropped, and the decoder starts afresh there.
    const bool chainedOpus = source.chained() && codec->id == AV_CODEC_ID_OPUS;
    std::int64_t linkPreSkip = -1;  // of the link whose header was read last (-1: none pending)
    auto linkHeader = [&](const AVPacket& p) {
        if (!chainedOpus || p.size < 8) return false;
        if (std::memcmp(p.data, "OpusHead", 8) == 0) {
            linkPreSkip = p.size >= 12 ? (p.data[10] | p.data[11] << 8) : 0;
            return true;
        }
        return std::memcmp(p.data, "OpusTags", 8) == 0;
    };
    // The link's first sound packet: the decoder flushed and told to drop the link's pre-skip
    // (the end trimming the demuxer may have put on a link of one packet is kept).
    auto startsLink = [&](AVPacket& p) {
        const std::int64_t skip = std::exchange(linkPreSkip, -1);
        if (skip < 0) return;
        avcodec_flush_buffers(decoder.get());
        std::size_t size = 0;
        std::uint8_t* side = av_packet_get_side_data(&p, AV_PKT_DATA_SKIP_SAMPLES, &size);
        if (!side || size < 10) side = av_packet_new_side_data(&p, AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (!side) failDecode(AVERROR(ENOMEM));
        for (int i = 0; i < 4; ++i) side[i] = static_cast<std::uint8_t>(skip >> (8 * i));
    };

    // Bytes inserted between two Ogg pages (no page lost) are passed as the ffmpeg program passes
    // them, however many: the demuxer's failed search for a page among them is no damage, while
    // it moves on through them.
    std::int64_t junkPassedTo = 0;
    // A demuxer that fails there without moving on is left to the tail's count.
    auto passesOggJunk = [&] {
        if (source.position() <= junkPassedTo || !source.amidOggJunk(source.position())) return false;
        junkPassedTo = source.position();
        return true;
    };

    // Takes the decoded frames; true when it stopped at an error held back as the tail's.
    auto drain = [&]() {
        for (;;) {
            const int r = avcodec_receive_frame(decoder.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return false;
            if (r < 0) {
                tail.error(r, false);
                return true;
            }
            const int channels = frame->ch_layout.nb_channels;
            const int rate = frame->sample_rate > 0 ? frame->sample_rate : decoder->sample_rate;
            if (channels >= 3) {
                if (!tail.wide()) failMultichannel();
                av_frame_unref(frame.get());
                return true;
            }
            if (channels <= 0 || rate <= 0) throw StudioError(L("Не удалось прочитать аудиофайл."));
            if (trimToStated && (rate != sourceRate || (!beyond.samples[0].empty() && channels != beyond.channels))) release();
            if (exactTimes && (frame->best_effort_timestamp != AV_NOPTS_VALUE || nextStart)) {
                // A frame without a time follows the one before it. One that starts before the
                // one before it ended repeats sound: the FLAC parser hands a frame on again, with
                // no time, when the header after it is damaged.
                const std::int64_t start = frame->best_effort_timestamp == AV_NOPTS_VALUE
                                               ? *nextStart
                                               : av_rescale_q(frame->best_effort_timestamp, stream.time_base, AVRational{1, rate});
                if (nextStart && (start > *nextStart + 1 || start < *nextStart - 1)) failDecode(AVERROR_INVALIDDATA);
                nextStart = start + frame->nb_samples;
            }
            if (frame->nb_samples > 0 && !tail.sound()) {
                av_frame_unref(frame.get());
                continue;
            }
            if (frame->nb_samples > 0) ++soundFrames;
            const int all = frame->nb_samples;
            const int n = trimToStated ? static_cast<int>(std::clamp<std::int64_t>(statedFrames - sourceTaken, 0, all)) : all;
            if (n > 0) {
                pipeline.add(*frame, rate, channels, n);
                sourceTaken += n;
            }
            if (n < all) {
                beyond.rate = rate;
                beyond.channels = channels;
                std::vector<float> whole(static_cast<std::size_t>(all));
                for (int c = 0; c < channels; ++c) {
                    if (!channelToFloat(*frame, channels, c, all, whole.data())) failUnsupported();
                    beyond.samples[static_cast<std::size_t>(c)].insert(beyond.samples[static_cast<std::size_t>(c)].end(), whole.begin() + n, whole.end());
                }
                if (static_cast<std::int64_t>(beyond.samples[0].size()) > mostPadding) {
                    longerThanStated = longerThanStated || countedMp3();  // as at the end, below
                    release();
                }
            }
            av_frame_unref(frame.get());
        }
    };

    // Frames lost at the end of the stream: in an MP4 file, whose sample table bounds every
    // packet, any error held back; in a stream of bare frames, the damaged frames that end it.
    auto lostAtEnd = [&] {
        if (container.rfind("mov,mp4", 0) == 0) return tail.holding();
        if (bare && nextByte && silentPacket >= 0 && packetsSent - silentPacket <= 3) return true;
        if (bare && nextByte && !takenHeaders.empty() &&
            damagedBeforeEnd(source, codec->id, reinterpret_cast<const std::uint8_t*>(takenHeaders.front().data()), *nextByte))
            return true;
        return bare && nextByte && damagedLastFrames(source, codec->id, takenHeader, tail.holding() ? takenEnd : *nextByte, tail.holding() ? takenStart : frameStart);
    };
    pipeline.run([&] {
        while (!tail.over()) {
            rc = av_read_frame(format.get(), packet.get());
            // The Ogg demuxer adds each link's comments to the stream's tags, a value after the
            // values before it, and copies them whole at every link: over a chain of thousands
            // of links that grows with the square of their number. The import uses no tag.
            if (source.chained()) av_dict_free(&format->streams[index]->metadata);
            if (rc == AVERROR_EOF) break;
            if (rc == AVERROR(EAGAIN)) continue;
            if (rc < 0) {
                if (passesOggJunk()) continue;
                if (tail.readError(rc)) break;
                continue;
            }
            tail.packetRead();
            if (packet->stream_index == index && !linkHeader(*packet)) {
                // A FLAC file's first packet starts with its first frame's header, which says where
                // the sound starts: at 0, or later in a stretch copied out of a longer stream. The
                // parser runs a packet on over frames whose headers fail their checksums and stamps
                // it with a later frame's time, so the first frame is expected where its own header
                // puts it.
                if (ownFlac && !firstPacket) {
                    firstPacket = true;
                    if (const auto header = flacHeader(packet->data, static_cast<std::size_t>(packet->size), 0, *stream.codecpar))
                        nextStart = header->start;
                }
                if (skipsBytes(*packet)) tail.error(AVERROR_INVALIDDATA, false);
                if (startsPart(*packet)) {
                    av_packet_unref(packet.get());
                    continue;
                }
                skipsSound(*packet);
                startsLink(*packet);
                // The decoder drops a frame trimmed whole (the end padding) without an error.
                const bool trimmed = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, nullptr) != nullptr;
                const std::int64_t soundBefore = soundFrames;
                int sent = avcodec_send_packet(decoder.get(), packet.get());
                if (sent == AVERROR(EAGAIN)) {
                    // The decoder's output is full: take it, then the packet is accepted.
                    drain();
                    sent = avcodec_send_packet(decoder.get(), packet.get());
                }
                av_packet_unref(packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN)) tail.error(sent, false);
                drain();
                if (!tail.holding()) {
                    takenHeader = packetHeader, takenEnd = frameEnd, takenStart = frameStart;
                    if (bare && soundBefore > 0 && soundFrames == soundBefore && sent >= 0 && !trimmed) silentPacket = packetsSent;
                    takenHeaders.push_back(packetHeader);
                    if (takenHeaders.size() > 5) takenHeaders.pop_front();
                }
                ++packetsSent;
                if (std::exchange(junkAfter, false)) tail.error(AVERROR_INVALIDDATA, false);
            } else {
                av_packet_unref(packet.get());
            }
        }
        // A tail given up unread (kWindow, kMostErrors) that holds frames further on is junk between
        // parts: what follows it would be lost without a word.
        if (bare && tail.over() && !source.exhausted() && framesResume(source, *stream.codecpar, source.position()))
            failDecode(AVERROR_INVALIDDATA);
        avcodec_send_packet(decoder.get(), nullptr);
        // Each held error is one frame's; the frames after it still come.
        for (int frames = 0; drain() && frames < 1024; ++frames) {
        }
        // A damaged last frame leaves no later frame to show the gap; a FLAC file cut short is
        // no damage.
        const std::int64_t missing = trimToStated ? statedFrames - sourceTaken : 0;
        // An MP3's frames past its counted length hold sound, one frame copied twice: the sound
        // after it comes later than stated, and it all imports.
        if (countedMp3() && trimToStated && sourceTaken + static_cast<std::int64_t>(beyond.samples[0].size()) > counted + frameSize / 2) {
            longerThanStated = true;
            release();
        }
        if (exactTimes && missing > 0 && !source.cutShort() &&
            !(codec->id == AV_CODEC_ID_FLAC && flacCutShort(source, *stream.codecpar, sourceTaken)))
            failDecode(AVERROR_INVALIDDATA);
        // A decoder may lose the last frame or two to bytes after them; only where times are
        // exact (and in PCM, whose frames are single samples) is a frame's shortfall the file's.
        // Where only the container states a length (Matroska:
        // in milliseconds, with a lossy codec's delay), a shortfall of more than that is the file's.
        const bool pcm = codec->id >= AV_CODEC_ID_PCM_S16LE && codec->id < AV_CODEC_ID_ADPCM_IMA_QT;
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
        const bool lossless = descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0;
        const double decoded = sourceRate > 0 ? static_cast<double>(sourceTaken) * kSampleRate / sourceRate : 0.0;
        const bool shortOfContainer = stated.stated && !stated.trim && container != "ogg" &&
                                      decoded < stated.expectedFrames - kSampleRate / 1000.0 - (lossless ? 0.0 : stated.slackFrames);
        // An MP3's info frame counts its frames, which the decoder gives exactly: a whole frame
        // short of it is lost (a frame taken out).
        const bool mp3Counted = container == "mp3" && missing >= frameSize;
        endedEarly = source.cutShort() || missing > (exactTimes || pcm ? 0 : 2 * std::int64_t{frameSize}) || mp3Counted || shortOfContainer ||
                     (sourceTaken < flacInOggLength(container, *stream.codecpar) && !source.ended()) ||
                     source.lastPageLost() || lostAtEnd();
    });
    // A FLAC file cut short inside its first frame: its end is the reason it holds no sound.
    if (sourceTaken == 0 && endedEarly && codec->id == AV_CODEC_ID_FLAC) failRead(AVERROR_EOF);

    return finished(collector, stated);
}

}  // namespace

}  // namespace tessoral::AudioIO
