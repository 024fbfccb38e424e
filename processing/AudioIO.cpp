#include "processing/AudioIO.h"

// The reader. One read (decode, at the end of this file) goes through these stages, each a
// method of StreamRead, which holds the read's state:
//  1. open the source and probe it (probe): only a regular file, seen through a SourceView
//     (SourceView.h: what the demuxer reads of each format); a chain of links that no one
//     demuxer reads goes link by link (decodeLinks);
//  2. find where the sound starts (soundStartingLater): bare frames from their first whole frame;
//  3. open the container and choose the stream (openContainer);
//  4. refuse what cannot be imported: channels, the stated length (refuseWhatCannotImport);
//  5. open the decoder (openDecoder), or libvorbisfile for Vorbis alone in Ogg (readVorbis,
//     ReaderVorbis.h);
//  6. read: packets → decoder → collector (readPackets, decodePacket, drain, readLastFrames), each
//     packet through the bookkeeping of its kind (ReaderPackets.h); what ends a read is the tail
//     (ReaderTail.h); the collector resamples on a thread of its own (ReaderOutput.h);
//  7. judge the end: damage, ended early, longer than stated (judgeEnd, endsEarly);
//  8. what is said: the signal or the refusal, and the facts that the last*() functions tell (said).
// The rules that read frames themselves (bare frames, FLAC headers) are in ReaderFrames.h, the
// refusals in the program's words in ReaderCommon.h.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "model/Frames.h"
#include "model/Limits.h"
#include "model/Localization.h"
#include "model/StudioError.h"
#include "processing/FFmpegSupport.h"
#include "processing/ReaderCommon.h"
#include "processing/ReaderFrames.h"
#include "processing/ReaderOutput.h"
#include "processing/ReaderPackets.h"
#include "processing/ReaderTail.h"
#include "processing/ReaderVorbis.h"
#include "processing/SourceView.h"

namespace tessoral::AudioIO {

namespace {

// What the last read on this thread tells (the last*() functions).
thread_local int decoderThreadsUsed = 0;
thread_local std::int64_t nonFiniteSilenced = 0;
thread_local bool endedEarly = false;
thread_local bool longerThanStated = false;
thread_local std::int64_t bytesRead = 0;
// What gives up the reading on this thread (readWithSourceRate), the links of a chain included.
thread_local const std::function<bool()>* readStop = nullptr;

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

// The decoded signal cut to the clip limit, or the refusal of a file without sound.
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

int defaultDecoderThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)); }

// `framesBefore`: the frames the links of a chain before this stretch gave (decodeLinks).
AudioData decode(const std::filesystem::path& path, int decoderThreads, bool ownRate, int* rateOut,
                 std::pair<std::int64_t, std::int64_t> range = {0, INT64_MAX}, std::int64_t framesBefore = 0);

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
            if (std::uncaught_exceptions() > 0) bytesRead = read;
        }
    } counted{read};
    for (const auto& link : source.links()) {
        // A read given up stops between links, before the next one is opened.
        if (readStop && *readStop && (*readStop)()) throw CancellationError();
        int rate = 0;
        bytesRead = 0;
        std::optional<AudioData> part;
        try {
            // The length limit counts the links before: a link too long is refused as its sound
            // passes it, not once it is decoded whole.
            part = decode(path, decoderThreads, ownRate, &rate, link, static_cast<std::int64_t>(left.size()));
        } catch (...) {
            read += bytesRead;
            throw;
        }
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

// One read of a file (or of a stretch of it, `range`) through FFmpeg, stage by stage; decode
// below calls the stages in their order.
class StreamRead {
public:
    StreamRead(const std::filesystem::path& path, SourceView& source, int decoderThreads, bool ownRate, int* rateOut,
               std::pair<std::int64_t, std::int64_t> range, std::int64_t framesBefore)
        : path_(path),
          source_(source),
          decoderThreads_(decoderThreads),
          ownRate_(ownRate),
          rateOut_(rateOut),
          range_(range),
          framesBefore_(framesBefore),
          countReads_{source},
          url_("file:" + path.string()),  // the name that files it refers to are found beside
          tail_(source) {}

    // 1. The source: what cannot be read refused, the format probed.
    void probe() {
        if (source_.unsupported()) failUnsupported();
        if (source_.pagesMissing()) failDecode(AVERROR_INVALIDDATA);
        io_ = source_.io();
        // A link of a chain begins with an Ogg page, as the chain does: no probe of every format.
        if (range_ != std::pair<std::int64_t, std::int64_t>{0, INT64_MAX} && source_.oggPages()) {
            probed_ = av_find_input_format("ogg");
            if (probed_) return;
        }
        const int rc = av_probe_input_buffer2(io_, &probed_, url_.c_str(), nullptr, 0, 0);
        if (rc < 0) failOpen(causeOf(rc, source_));
        if (probedAs("mp3") && freeFormat(path_, range_.first)) failUnsupported();
    }

    // 2. Bare frames: where the sound starts. Where that is not where the data begin, the file is
    // read again from there, so that the demuxer never takes stray bytes for frames (a false frame
    // header in them may state a frame that swallows whole ones, or channels the stream lacks).
    std::optional<AudioData> soundStartingLater() {
        if (range_.first != 0) return std::nullopt;
        AVCodecID bare = AV_CODEC_ID_NONE;
        for (const auto& [name, id] : {std::pair{"mp3", AV_CODEC_ID_MP3}, {"aac", AV_CODEC_ID_AAC}, {"ac3", AV_CODEC_ID_AC3}, {"eac3", AV_CODEC_ID_EAC3}})
            if (probedAs(name)) bare = id;
        if (bare == AV_CODEC_ID_NONE) return std::nullopt;
        const FirstFrame first = firstFrame(source_, bare);
        if (first.damaged) failDecode(AVERROR_INVALIDDATA);
        if (first.at < 0 || first.at == first.data) return std::nullopt;
        AudioData audio = decode(path_, decoderThreads_, ownRate_, rateOut_, {first.at, range_.second}, framesBefore_);
        countReads_.extra = bytesRead;
        return audio;
    }

    // 3. The container opened, its audio stream chosen.
    void openContainer() {
        for (const auto& [bare, sync] : {std::pair{"mp3", 0xFF}, {"ac3", 0x0B}, {"eac3", 0x0B}, {"aac", 0xFF}, {"flac", 0xFF}}) {
            if (probedAs(bare)) source_.dropTail(static_cast<unsigned char>(sync));
        }
        if (probedAs("mp3")) {
            source_.passTags();
            io_ = source_.io();  // the probe's bytes read again, through the search for tags
        }
        AVFormatContext* rawFormat = avformat_alloc_context();
        if (!rawFormat) failOpen(AVERROR(ENOMEM));
        rawFormat->pb = io_;
        AVDictionary* options = nullptr;
        // Only the local file protocol: a playlist inside the file must not reach the network.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        int rc = avformat_open_input(&rawFormat, url_.c_str(), probed_, &options);
        av_dict_free(&options);
        // Named as an Ogg file but holding no page (a text, say): no audio file, rather than one cut short.
        if (rc == AVERROR_EOF && probedAs("ogg") && !source_.oggPages()) rc = AVERROR_INVALIDDATA;
        if (rc < 0) failOpen(openCause(rc, source_));
        format_.reset(rawFormat);
        rc = avformat_find_stream_info(format_.get(), nullptr);
        if (rc < 0) failOpen(openCause(rc, source_));
        index_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec_, 0);
        if (index_ == AVERROR_DECODER_NOT_FOUND) failUnsupported();
        if (index_ < 0) failOpen(openCause(index_, source_));
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            if (static_cast<int>(i) != index_) format_->streams[i]->discard = AVDISCARD_ALL;
        }
        stream_ = format_->streams[index_];
        container_ = format_->iformat ? format_->iformat->name : "";
    }

    // 4. What cannot be imported, refused before any decoding.
    void refuseWhatCannotImport() {
        // Mono and stereo only.
        if (stream_->codecpar->ch_layout.nb_channels >= 3) failMultichannel();
        // FLAC of more than 24 bits: its frames state 32 bits with a size code this library's FLAC
        // reader takes for damage, and a side channel of 33 bits is beyond its decoder.
        if (codec_ && codec_->id == AV_CODEC_ID_FLAC && stream_->codecpar->bits_per_raw_sample > 24) failUnsupported();

        // The length pre-check, whenever the file states its length (in the stream or only in the
        // container) rather than leaving it to an estimate from the bit rate.
        sourceRate_ = stream_->codecpar->sample_rate;
        stated_ = statedLength(*format_, *stream_, sourceRate_);
        if (stated_.stated) {
            const double e = stated_.expectedFrames;
            if (!(e > 0.0 && e <= static_cast<double>(limits::kMaxFrames) + stated_.slackFrames)) {
                throw StudioError(L("Откройте аудиофайл длительностью от одного сэмпла до 8 минут."));
            }
        }

        // Room for the expected length plus one block.
        if (std::isfinite(stated_.expectedFrames) && stated_.expectedFrames > 0) {
            reserve_ += truncSaturating(std::min(stated_.expectedFrames, static_cast<double>(kDecodeAbortFrames)));
        }
    }

    // 5. Vorbis alone in an Ogg file goes to libvorbisfile (its stages 6 to 8 here).
    bool vorbisAlone() const {
        return codec_->id == AV_CODEC_ID_VORBIS && format_->nb_streams == 1 && format_->iformat &&
               std::strcmp(format_->iformat->name, "ogg") == 0;
    }
    AudioData readVorbis() {
        format_.reset();
        decoderThreadsUsed = 1;
        startOutput();
        pipeline_->run([this] { decodeVorbis(source_, *pipeline_); });
        // A stream whose last page is lost (damaged, or a copy cut short) ends before its length.
        endedEarly = source_.lastPageLost();
        return finished(*collector_, stated_);
    }

    // 5. The decoder, and the output arrays (reserved above).
    void openDecoder() {
        decoder_.reset(avcodec_alloc_context3(codec_));
        if (!decoder_) failUnsupported();
        int rc = avcodec_parameters_to_context(decoder_.get(), stream_->codecpar);
        if (rc < 0) failUnsupported();
        decoder_->pkt_timebase = stream_->time_base;
        // A damaged frame must never vanish without a word: the lossless codecs (WavPack's blocks
        // carry a checksum too) fail on a frame checksum or any inconsistency (FFmpeg otherwise only logs them), and where the timestamps
        // are exact to the sample (FLAC's own frame headers, the MP4 sample table) a frame that
        // starts later than the one before it ended, or a stream that ends short of its stated
        // length, counts as damage too (judgeEnd): the parser skips a frame whose header is damaged,
        // and with frame threads FFmpeg 5.1 drops frames it could not decode. Only there may the
        // codec decode on several threads; other containers (Matroska's times are in milliseconds)
        // decode on one.
        const AVCodecID id = codec_->id;
        exactTimes_ = (id == AV_CODEC_ID_FLAC && container_ == "flac") || (id == AV_CODEC_ID_WAVPACK && container_ == "wv") ||
                      (id == AV_CODEC_ID_ALAC && container_.rfind("mov,mp4", 0) == 0);
        // WavPack's frame threads fail on a block that the end of a copy cut short cuts.
        decoder_->thread_count = exactTimes_ && id != AV_CODEC_ID_WAVPACK ? std::max(decoderThreads_, 1) : 1;
        if (id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_ALAC || id == AV_CODEC_ID_WAVPACK)
            decoder_->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
        // An AC3 frame's checksum tells a damaged frame (or bytes that only look like one, of
        // another channel count) from a real change of channels.
        if (id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3) decoder_->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
        rc = avcodec_open2(decoder_.get(), codec_, nullptr);
        if (rc < 0) failOpen(causeOf(rc, source_));
        // Frame threads run only where the codec started them.
        decoderThreadsUsed = (decoder_->active_thread_type & FF_THREAD_FRAME) != 0 ? std::max(decoder_->thread_count, 1) : 1;
        if (decoder_->ch_layout.nb_channels >= 3) failMultichannel();
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet_ || !frame_) failUnsupported();
        startOutput();
    }

    // 6. and 7. Decode, then judge the end, on the reading side of the pipeline: its failures
    // come in the order of the signal. Damaged data is refused, never skipped: skipping would
    // import a clip with a stretch missing and everything after it moved earlier.
    void read() {
        startBookkeeping();
        pipeline_->run([this] {
            readPackets();
            readLastFrames();
            judgeEnd();
        });
    }

    // 8. What is said: the signal, or why there is none.
    AudioData said() {
        // A FLAC file cut short inside its first frame: its end is the reason it holds no sound.
        if (statedEnd_.sourceTaken == 0 && endedEarly && codec_->id == AV_CODEC_ID_FLAC) failRead(AVERROR_EOF);
        return finished(*collector_, stated_);
    }

private:
    bool probedAs(const char* name) const { return std::strcmp(probed_->name, name) == 0; }

    void startOutput() {
        collector_.emplace(reserve_, ownRate_, framesBefore_);
        if (rateOut_) *rateOut_ = sourceRate_;
        pipeline_.emplace(*collector_);
    }

    // Each packet's bookkeeping, set for the stream.
    void startBookkeeping() {
        const AVCodecParameters& par = *stream_->codecpar;
        frameSize_ = par.frame_size > 0 ? par.frame_size : 2048;
        statedEnd_.trimToStated = stated_.trim;
        statedEnd_.statedFrames = stated_.sourceFrames;
        statedEnd_.mostPadding = std::max<std::int64_t>(kDecodeBlock, 2 * std::int64_t{frameSize_});
        frameTimes_.exact = exactTimes_;
        frameTimes_.ownFlac = codec_->id == AV_CODEC_ID_FLAC && container_ == "flac";
        bareFrames_.bare = container_ == "mp3" || container_ == "aac" || container_ == "ac3" || container_ == "eac3";
        bareFrames_.id = codec_->id;
        bareFrames_.container = container_;
        mp3_.mp3 = container_ == "mp3";
        mp3_.statedTrim = stated_.trim;
        opusLinks_.chainedOpus = source_.chained() && codec_->id == AV_CODEC_ID_OPUS;
    }

    // The demuxer's packets, up to the end of the file or of its sound (the tail).
    void readPackets() {
        while (!tail_.over()) {
            const int rc = av_read_frame(format_.get(), packet_.get());
            // The Ogg demuxer adds each link's comments to the stream's tags, a value after the
            // values before it, and copies them whole at every link: over a chain of thousands
            // of links that grows with the square of their number. The import uses no tag.
            if (source_.chained()) av_dict_free(&format_->streams[index_]->metadata);
            if (rc == AVERROR_EOF) break;
            if (rc == AVERROR(EAGAIN)) continue;
            if (rc < 0) {
                if (oggJunk_.passes(source_)) continue;
                if (tail_.readError(rc)) break;
                continue;
            }
            tail_.packetRead();
            if (packet_->stream_index != index_ || opusLinks_.header(*packet_)) {
                av_packet_unref(packet_.get());
                continue;
            }
            decodePacket();
        }
    }

    // A packet of the stream through its bookkeeping to the decoder, and what the decoder gives.
    void decodePacket() {
        AVPacket& p = *packet_;
        frameTimes_.packet(p, *stream_->codecpar);
        const BareFrames::Placed placed = bareFrames_.place(p, source_);
        if (placed.info) mp3_.useInfo(*placed.info, statedEnd_);
        if (placed.skips || placed.swallows) tail_.error(AVERROR_INVALIDDATA, false);
        if (mp3_.startsPart(p, statedEnd_)) {
            av_packet_unref(&p);
            return;
        }
        mp3_.skipsSound(p);
        opusLinks_.startsLink(p, *decoder_);
        // The decoder drops a frame trimmed whole (the end padding) without an error.
        const bool trimmed = av_packet_get_side_data(&p, AV_PKT_DATA_SKIP_SAMPLES, nullptr) != nullptr;
        const std::int64_t soundBefore = soundFrames_;
        int sent = avcodec_send_packet(decoder_.get(), &p);
        if (sent == AVERROR(EAGAIN)) {
            // The decoder's output is full: take it, then the packet is accepted.
            drain();
            sent = avcodec_send_packet(decoder_.get(), &p);
        }
        av_packet_unref(&p);
        if (sent < 0 && sent != AVERROR(EAGAIN)) tail_.error(sent, false);
        drain();
        bareFrames_.sent(!tail_.holding(), soundBefore > 0 && soundFrames_ == soundBefore && sent >= 0 && !trimmed);
        if (bareFrames_.junkAfterFrame()) tail_.error(AVERROR_INVALIDDATA, false);
    }

    // Takes the decoded frames; true when it stopped at an error held back as the tail's.
    bool drain() {
        for (;;) {
            const int r = avcodec_receive_frame(decoder_.get(), frame_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return false;
            if (r < 0) {
                tail_.error(r, false);
                return true;
            }
            const int channels = frame_->ch_layout.nb_channels;
            const int rate = frame_->sample_rate > 0 ? frame_->sample_rate : decoder_->sample_rate;
            if (channels >= 3) {
                if (!tail_.wide()) failMultichannel();
                av_frame_unref(frame_.get());
                return true;
            }
            if (channels <= 0 || rate <= 0) throw StudioError(L("Не удалось прочитать аудиофайл."));
            statedEnd_.frameOf(*pipeline_, rate, channels, sourceRate_);
            frameTimes_.frame(*frame_, stream_->time_base, rate);
            if (frame_->nb_samples > 0 && !tail_.sound()) {
                av_frame_unref(frame_.get());
                continue;
            }
            if (frame_->nb_samples > 0) ++soundFrames_;
            if (statedEnd_.take(*pipeline_, *frame_, rate, channels)) {
                longerThanStated = longerThanStated || mp3_.countedMp3();  // as at the end (judgeEnd)
                statedEnd_.release(*pipeline_);
            }
            av_frame_unref(frame_.get());
        }
    }

    // The frames the decoder still holds once the packets ended.
    void readLastFrames() {
        // A tail given up unread (kWindow, kMostErrors) that holds frames further on is junk between
        // parts: what follows it would be lost without a word.
        if (bareFrames_.bare && tail_.over() && !source_.exhausted() && framesResume(source_, *stream_->codecpar, source_.position()))
            failDecode(AVERROR_INVALIDDATA);
        avcodec_send_packet(decoder_.get(), nullptr);
        // Each held error is one frame's; the frames after it still come.
        for (int frames = 0; drain() && frames < 1024; ++frames) {
        }
    }

    // 7. The end: frames past an MP3's counted length, a stream short of its exact length (damage),
    // and whether it ended early.
    void judgeEnd() {
        // A damaged last frame leaves no later frame to show the gap; a FLAC file cut short is
        // no damage.
        const std::int64_t missing = statedEnd_.missing();
        // An MP3's frames past its counted length hold sound, one frame copied twice: the sound
        // after it comes later than stated, and it all imports.
        if (mp3_.countedMp3() && statedEnd_.trimToStated && statedEnd_.sourceTaken + statedEnd_.held() > mp3_.counted + frameSize_ / 2) {
            longerThanStated = true;
            statedEnd_.release(*pipeline_);
        }
        if (exactTimes_ && missing > 0 && !source_.cutShort() &&
            !(codec_->id == AV_CODEC_ID_FLAC && flacCutShort(source_, *stream_->codecpar, statedEnd_.sourceTaken)))
            failDecode(AVERROR_INVALIDDATA);
        endedEarly = endsEarly(missing);
    }

    // Whether the stream ended before its end (`missing`: the frames short of its stated length):
    // the whole frames before were imported.
    bool endsEarly(std::int64_t missing) const {
        const AVCodecID id = codec_->id;
        const std::int64_t taken = statedEnd_.sourceTaken;
        // A WAV, Wave64, CAF or MP4 file whose sound states more than the file holds: a copy cut short.
        const bool cutShort = source_.cutShort();
        // A decoder may lose the last frame or two to bytes after them; only where times are
        // exact (and in PCM, whose frames are single samples) is a frame's shortfall the file's.
        const bool pcm = id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
        const bool shortOfStated = missing > (exactTimes_ || pcm ? 0 : 2 * std::int64_t{frameSize_});
        // An MP3's info frame counts its frames, which the decoder gives exactly: a whole frame
        // short of it is lost (a frame taken out).
        const bool mp3Counted = container_ == "mp3" && missing >= frameSize_;
        // Where only the container states a length (Matroska: in milliseconds, with a lossy
        // codec's delay), a shortfall of more than that is the file's.
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
        const bool lossless = descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0;
        const double decoded = sourceRate_ > 0 ? static_cast<double>(taken) * kSampleRate / sourceRate_ : 0.0;
        const bool shortOfContainer = stated_.stated && !stated_.trim && container_ != "ogg" &&
                                      decoded < stated_.expectedFrames - kSampleRate / 1000.0 - (lossless ? 0.0 : stated_.slackFrames);
        // FLAC in Ogg short of the length its STREAMINFO states, in a file whose last page does not
        // end its stream (a copy cut short has lost that page).
        const bool shortOfFlacInOgg = taken < flacInOggLength(container_, *stream_->codecpar) && !source_.ended();
        // An Ogg stream whose last page is lost (damaged, or a copy cut short).
        const bool lastPageLost = source_.lastPageLost();
        // Last, as it reads the file again: frames lost to damage at the end of the stream.
        return cutShort || shortOfStated || mp3Counted || shortOfContainer || shortOfFlacInOgg || lastPageLost || lostAtEnd();
    }

    // Frames lost at the end of the stream: in an MP4 file, whose sample table bounds every
    // packet, any error held back; in a stream of bare frames, the damaged frames that end it.
    bool lostAtEnd() const {
        if (container_.rfind("mov,mp4", 0) == 0) return tail_.holding();
        return bareFrames_.lostAtEnd(source_, tail_.holding());
    }

    const std::filesystem::path& path_;
    SourceView& source_;
    const int decoderThreads_;
    const bool ownRate_;
    int* const rateOut_;
    const std::pair<std::int64_t, std::int64_t> range_;
    const std::int64_t framesBefore_;
    // The bytes read, told when the read ends however it ends (destroyed after what reads the file).
    struct CountReads {
        const SourceView& source;
        std::int64_t extra = 0;  // read by a read of the file from where its sound starts
        ~CountReads() { bytesRead = source.bytesRead() + extra; }
    } countReads_;

    // Stages 1 to 5.
    const std::string url_;
    AVIOContext* io_ = nullptr;
    const AVInputFormat* probed_ = nullptr;
    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    int index_ = -1;
    const AVCodec* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    std::string container_;
    int sourceRate_ = 0;
    StatedLength stated_;
    std::int64_t reserve_ = kDecodeBlock;
    bool exactTimes_ = false;
    std::unique_ptr<AVCodecContext, CodecFree> decoder_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    std::optional<Collector> collector_;
    std::optional<Pipeline> pipeline_;

    // Stages 6 and 7.
    int frameSize_ = 2048;
    std::int64_t soundFrames_ = 0;  // decoded frames that held samples
    StatedEnd statedEnd_;
    FrameTimes frameTimes_;
    BareFrames bareFrames_;
    Mp3Parts mp3_;
    OpusLinks opusLinks_;
    OggJunk oggJunk_;
    Tail tail_;
};

AudioData decode(const std::filesystem::path& path, int decoderThreads, bool ownRate, int* rateOut,
                 std::pair<std::int64_t, std::int64_t> range, std::int64_t framesBefore) {
    ffmpeg::setUp();
    decoderThreadsUsed = 0;
    nonFiniteSilenced = 0;
    endedEarly = false;
    longerThanStated = false;

    // Only regular files: opening a FIFO or a device could wait for ever.
    std::error_code statusError;
    const auto status = std::filesystem::status(path, statusError);
    if (!statusError && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        if (std::filesystem::is_directory(status)) failOpen(AVERROR(EISDIR));
        throw PlatformError(L("Не удалось открыть аудиофайл: {0}", L("это не обычный файл, а канал или устройство")));
    }

    // 1. Open the source and probe it.
    SourceView source(path, range.first, range.second, readStop ? *readStop : std::function<bool()>{});
    if (!source.links().empty()) return decodeLinks(path, source, decoderThreads, ownRate, rateOut);
    StreamRead file(path, source, decoderThreads, ownRate, rateOut, range, framesBefore);
    file.probe();
    // 2. Where the sound starts.
    if (auto audio = file.soundStartingLater()) return std::move(*audio);
    // 3. The container and its stream; 4. what cannot be imported.
    file.openContainer();
    file.refuseWhatCannotImport();
    // 5. The decoder; 6. the read; 7. the end judged; 8. what is said.
    if (file.vorbisAlone()) return file.readVorbis();
    file.openDecoder();
    file.read();
    return file.said();
}

}  // namespace

}  // namespace tessoral::AudioIO
