#include "processing/ReaderPackets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/error.h>
}

#include "processing/ReaderCommon.h"
#include "processing/SourceView.h"

namespace tessoral::AudioIO {

void StatedEnd::release(Pipeline& pipeline) {
    trimToStated = false;
    const auto n = static_cast<int>(beyond.samples[0].size());
    if (n == 0) return;
    pipeline.add({beyond.samples[0].data(), beyond.channels == 2 ? beyond.samples[1].data() : nullptr}, beyond.rate,
                 beyond.channels, n);
    sourceTaken += n;
    for (auto& c : beyond.samples) c.clear();
}

void StatedEnd::frameOf(Pipeline& pipeline, int rate, int channels, int sourceRate) {
    if (trimToStated && (rate != sourceRate || (!beyond.samples[0].empty() && channels != beyond.channels))) release(pipeline);
}

bool StatedEnd::take(Pipeline& pipeline, const AVFrame& frame, int rate, int channels) {
    const int all = frame.nb_samples;
    const int n = trimToStated ? static_cast<int>(std::clamp<std::int64_t>(statedFrames - sourceTaken, 0, all)) : all;
    if (n > 0) {
        pipeline.add(frame, rate, channels, n);
        sourceTaken += n;
    }
    if (n >= all) return false;
    beyond.rate = rate;
    beyond.channels = channels;
    std::vector<float> whole(static_cast<std::size_t>(all));
    for (int c = 0; c < channels; ++c) {
        if (!channelToFloat(frame, channels, c, all, whole.data())) failUnsupported();
        beyond.samples[static_cast<std::size_t>(c)].insert(beyond.samples[static_cast<std::size_t>(c)].end(), whole.begin() + n, whole.end());
    }
    return static_cast<std::int64_t>(beyond.samples[0].size()) > mostPadding;
}

void FrameTimes::packet(const AVPacket& p, const AVCodecParameters& stream) {
    // A FLAC file's first packet starts with its first frame's header, which says where
    // the sound starts: at 0, or later in a stretch copied out of a longer stream. The
    // parser runs a packet on over frames whose headers fail their checksums and stamps
    // it with a later frame's time, so the first frame is expected where its own header
    // puts it.
    if (!ownFlac || firstPacket) return;
    firstPacket = true;
    if (const auto header = flacHeader(p.data, static_cast<std::size_t>(p.size), 0, stream)) nextStart = header->start;
}

void FrameTimes::frame(const AVFrame& f, AVRational timeBase, int rate) {
    if (!exact || (f.best_effort_timestamp == AV_NOPTS_VALUE && !nextStart)) return;
    // A frame without a time follows the one before it. One that starts before the
    // one before it ended repeats sound: the FLAC parser hands a frame on again, with
    // no time, when the header after it is damaged.
    const std::int64_t start = f.best_effort_timestamp == AV_NOPTS_VALUE ? *nextStart
                                                                           : av_rescale_q(f.best_effort_timestamp, timeBase, AVRational{1, rate});
    if (nextStart && (start > *nextStart + 1 || start < *nextStart - 1)) failDecode(AVERROR_INVALIDDATA);
    nextStart = start + f.nb_samples;
}

BareFrames::Placed BareFrames::place(AVPacket& p, const SourceView& source) {
    Placed placed;
    if (!bare || p.pos < 0) return placed;
    const std::int64_t size = statedFrameBytes(id, p.data, static_cast<std::size_t>(p.size));
    junkAfter = size > 0 && p.size > size && !onlyZerosAndTags(p.data + size, static_cast<std::size_t>(p.size - size));
    const bool mpeg = id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1;
    placed.swallows = mpeg && size >= 14 && p.size >= size && swallowsFrames(id, p.data, size);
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
        if (!info && container == "mp3") info = infoFrameBefore(source, at);
        placed.info = info;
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
    placed.skips = skips;
    return placed;
}

void BareFrames::sent(bool taken, bool gaveNoSound) {
    if (taken) {
        takenHeader = packetHeader, takenEnd = frameEnd, takenStart = frameStart;
        if (bare && gaveNoSound) silentPacket = packetsSent;
        takenHeaders.push_back(packetHeader);
        if (takenHeaders.size() > 5) takenHeaders.pop_front();
    }
    ++packetsSent;
}

bool BareFrames::lostAtEnd(const SourceView& source, bool holding) const {
    if (!bare || !nextByte) return false;
    if (silentPacket >= 0 && packetsSent - silentPacket <= 3) return true;
    if (!takenHeaders.empty() && damagedBeforeEnd(source, id, reinterpret_cast<const std::uint8_t*>(takenHeaders.front().data()), *nextByte))
        return true;
    return damagedLastFrames(source, id, takenHeader, holding ? takenEnd : *nextByte, holding ? takenStart : frameStart);
}

void Mp3Parts::useInfo(const InfoFrame& info, StatedEnd& end) {
    if (info.delay >= 0) skipStart = info.delay + 529;  // and the decoder's own delay
    if (info.samples > 0 && info.delay >= 0) counted = info.samples - info.delay - info.padding;
    if (statedTrim || info.samples <= 0 || info.delay < 0) return;
    end.trimToStated = true;
    end.statedFrames = info.samples - info.delay - info.padding;
    end.mostPadding = info.padding;
}

// A later part of joined MP3s starts with its own info frame (after its tags, which read as
// zeros), which holds no sound: the part before it ends at its stated length (the padding held
// back is dropped), and the new part's delay is skipped and its own stated length cuts its
// padding, so that each part imports as it would alone, the later one where it starts. The
// earlier part's statement, the container's included, no longer describes what follows.
bool Mp3Parts::startsPart(const AVPacket& p, StatedEnd& end) {
    if (!mp3) return false;
    std::size_t k = 0;
    while (k < static_cast<std::size_t>(p.size) && p.data[k] == 0) ++k;
    const auto info = infoFrame(p.data + k, static_cast<std::size_t>(p.size) - k);
    if (!info) return false;
    for (auto& c : end.beyond.samples) c.clear();
    laterPart = true;
    // Without the encoder's delay and padding, its frame count still states its length.
    end.trimToStated = info->samples > 0;
    if (end.trimToStated) {
        end.mostPadding = std::max<std::int64_t>(info->padding, 0);
        end.statedFrames = end.sourceTaken + info->samples - std::max<std::int64_t>(info->delay, 0) - end.mostPadding;
    }
    skipStart = info->delay >= 0 ? info->delay + 529 : 0;
    return true;
}

void Mp3Parts::skipsSound(AVPacket& p) {
    const std::int64_t skip = std::exchange(skipStart, 0);
    if (skip == 0 || av_packet_get_side_data(&p, AV_PKT_DATA_SKIP_SAMPLES, nullptr)) return;
    if (std::uint8_t* side = av_packet_new_side_data(&p, AV_PKT_DATA_SKIP_SAMPLES, 10))
        for (int i = 0; i < 4; ++i) side[i] = static_cast<std::uint8_t>(skip >> (8 * i));
}

bool OpusLinks::header(const AVPacket& p) {
    if (!chainedOpus || p.size < 8) return false;
    if (std::memcmp(p.data, "OpusHead", 8) == 0) {
        linkPreSkip = p.size >= 12 ? (p.data[10] | p.data[11] << 8) : 0;
        return true;
    }
    return std::memcmp(p.data, "OpusTags", 8) == 0;
}

// The link's first sound packet: the decoder flushed and told to drop the link's pre-skip
// (the end trimming the demuxer may have put on a link of one packet is kept).
void OpusLinks::startsLink(AVPacket& p, AVCodecContext& decoder) {
    const std::int64_t skip = std::exchange(linkPreSkip, -1);
    if (skip < 0) return;
    avcodec_flush_buffers(&decoder);
    std::size_t size = 0;
    std::uint8_t* side = av_packet_get_side_data(&p, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (!side || size < 10) side = av_packet_new_side_data(&p, AV_PKT_DATA_SKIP_SAMPLES, 10);
    if (!side) failDecode(AVERROR(ENOMEM));
    for (int i = 0; i < 4; ++i) side[i] = static_cast<std::uint8_t>(skip >> (8 * i));
}

// A demuxer that fails there without moving on is left to the tail's count.
bool OggJunk::passes(const SourceView& source) {
    if (source.position() <= junkPassedTo || !source.amidOggJunk(source.position())) return false;
    junkPassedTo = source.position();
    return true;
}

}  // namespace tessoral::AudioIO
