#pragma once

// The bookkeeping of the read's packets and frames (AudioIO.cpp's read), one job each: the end
// padding that a stated length cuts, frames that must follow one another where times are exact,
// a stream of bare frames, the parts of joined MP3s, the links of a chained Opus file, and junk
// between Ogg pages. Internal to the reader.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "processing/ReaderFrames.h"
#include "processing/ReaderOutput.h"

namespace tessoral::AudioIO {

class SourceView;

// The decoder drops the encoder's priming itself (skip-samples side data); the end padding is
// cut at the stream's stated length. The frames past the stated length are held back: the end
// padding that the statement cuts, unless more follows than any padding is. Then the statement
// does not describe the stream (a Vorbis stream's beside a skeleton that starts it later than its
// first page), and what the file holds imports.
struct StatedEnd {
    bool trimToStated = false;
    std::int64_t statedFrames = 0;  // at the stream's rate
    std::int64_t mostPadding = 0;
    std::int64_t sourceTaken = 0;  // frames given to the converter, at the stream's rate
    struct {
        std::array<std::vector<float>, 2> samples;
        int rate = 0;
        int channels = 0;
    } beyond;

    // The frames held back go on to the converter; the statement cuts no more.
    void release(Pipeline& pipeline);
    // A frame of another rate than the stream's, or of other channels than the frames held back.
    void frameOf(Pipeline& pipeline, int rate, int channels, int sourceRate);
    // Gives the frame's samples up to the stated length to `pipeline` and holds back the rest; true
    // when more is held back than any padding is.
    bool take(Pipeline& pipeline, const AVFrame& frame, int rate, int channels);
    // The frames short of the stated length (0 where it cuts nothing).
    std::int64_t missing() const { return trimToStated ? statedFrames - sourceTaken : 0; }
    std::int64_t held() const { return static_cast<std::int64_t>(beyond.samples[0].size()); }
};

// Where times are exact to the sample, each frame starts where the one before it ended.
struct FrameTimes {
    bool exact = false;
    bool ownFlac = false;     // FLAC in its own file
    bool firstPacket = false;  // of the stream, seen
    std::optional<std::int64_t> nextStart;  // where the next frame should start, where times are exact

    // The stream's packet, before it is decoded.
    void packet(const AVPacket& p, const AVCodecParameters& stream);
    // A decoded frame at `rate`: damage where it does not follow the one before.
    void frame(const AVFrame& f, AVRational timeBase, int rate);
};

// A stream of bare frames: each packet starts where the one before it ended and holds the one
// frame its header states. The parser skips a frame whose sync is damaged, or joins it to the
// frame before it: the sound after it would come earlier than it should, without a word. Bytes
// skipped that are not zeros or tags are damage (refused where frames follow, the tail's where
// none do).
struct BareFrames {
    bool bare = false;
    AVCodecID id = AV_CODEC_ID_NONE;
    std::string container;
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
    std::int64_t packetsSent = 0, silentPacket = -1;

    struct Placed {
        bool skips = false;              // bytes before the frame were skipped
        bool swallows = false;           // its header states whole frames after it too (damage)
        std::optional<InfoFrame> info;   // an MP3's info frame, found with the first frame
    };
    // Where the packet's frame lies; the packet is cut to the frame.
    Placed place(AVPacket& p, const SourceView& source);
    // After the packet went to the decoder: its frame is `taken` where no error is held back;
    // `gaveNoSound` where it gave no sound after sound, without an error.
    void sent(bool taken, bool gaveNoSound);
    // Whether bytes followed the frame in its packet; asked once.
    bool junkAfterFrame() { return std::exchange(junkAfter, false); }
    // The damaged frames that end the stream; `holding`: an error is held back as the tail's.
    bool lostAtEnd(const SourceView& source, bool holding) const;
};

// An MP3's info frame states the encoder's delay, which the demuxer skips only where it finds
// the frame right after the tags (not after junk), and the stream's length, which it drops
// where the file's size differs from the one the frame states (bytes before or after the
// stream). Then the delay is skipped here, and the length stated cuts the end padding, unless
// more than the padding follows (joined files).
struct Mp3Parts {
    bool mp3 = false;         // the container is MP3
    bool statedTrim = false;  // the demuxer states the stream's exact length (StatedLength::trim)
    std::int64_t skipStart = 0;
    std::int64_t counted = 0;  // the frames the info frame counts, less delay and padding; 0: none
    bool laterPart = false;    // of joined MP3s, started

    // The info frame found with the first frame.
    void useInfo(const InfoFrame& info, StatedEnd& end);
    // An MP3 whose info frame counts its frames, which the demuxer read (then the decoder gives
    // that count exactly; the demuxer's own statement of the length is up to a frame more).
    // Where it did not, the decoder gives the padding too, and parts joined after tags follow.
    bool countedMp3() const { return mp3 && statedTrim && !laterPart && counted > 0; }
    // Whether the packet starts a later part (its info frame: no sound).
    bool startsPart(const AVPacket& p, StatedEnd& end);
    // Marks the encoder's delay to be skipped in the packet where it is due.
    void skipsSound(AVPacket& p);
};

// In a chained Ogg Opus file whose links share a serial number the demuxer does not see the
// next link begin, and passes its header packets on as if they were sound. Each link starts
// as a stream of its own: its header states how many of its first samples (at 48 kHz) are
// the encoder's priming, to be dropped, and the decoder starts afresh there.
struct OpusLinks {
    bool chainedOpus = false;
    std::int64_t linkPreSkip = -1;  // of the link whose header was read last (-1: none pending)

    // Whether the packet is a link's header, which holds no sound.
    bool header(const AVPacket& p);
    void startsLink(AVPacket& p, AVCodecContext& decoder);
};

// Bytes inserted between two Ogg pages (no page lost) are passed as the ffmpeg program passes
// them, however many: the demuxer's failed search for a page among them is no damage, while
// it moves on through them.
struct OggJunk {
    std::int64_t junkPassedTo = 0;

    // Whether the demuxer's failed read was among such bytes, having moved on.
    bool passes(const SourceView& source);
};

}  // namespace tessoral::AudioIO
