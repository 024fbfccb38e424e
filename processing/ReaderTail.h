#pragma once

// What ends a read (AudioIO.cpp): the errors that may be the stream's tail rather than damage.
// Internal to the reader.

#include <cstdint>
#include <optional>

extern "C" {
#include <libavutil/error.h>
}

#include "processing/ReaderCommon.h"
#include "processing/SourceView.h"

namespace tessoral::AudioIO {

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

}  // namespace tessoral::AudioIO
