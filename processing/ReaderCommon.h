#pragma once

// What the reader's parts share (AudioIO.cpp and the Reader*.cpp beside it): owners of the FFmpeg
// objects, and the refusals in the program's words. Internal to the reader.

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tessoral::AudioIO {

class SourceView;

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

[[noreturn]] void failMultichannel();
[[noreturn]] void failUnsupported();
// A failure of the system (an errno code) rather than something about the file's contents; see
// failOpen for the two errno codes that are the latter.
bool systemError(int code);
// The reason in the program's words, never the library's English: a code without a text of the
// program's own (a codec's private one, such as the AC3 parser's) means damage, or a failure of
// the system when it is an errno code.
std::string reason(int code);
[[noreturn]] void failRead(int code);
[[noreturn]] void failDecode(int code);
// A library's EIO is a failure of the system only when a read of the file failed: the WavPack
// demuxer gives it for a block that the end of the file cuts short.
int causeOf(int code, const SourceView& source);
// A file that cannot be opened because it ends before what it states (a copy cut short) says so.
int openCause(int code, const SourceView& source);

}  // namespace tessoral::AudioIO
