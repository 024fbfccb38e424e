#pragma once

// The rules that read frames themselves rather than through the demuxer (AudioIO.cpp): where a
// stream of bare frames (MPEG audio, ADTS, AC3, E-AC3) starts, which of its frames are damaged
// and what follows its end; a FLAC frame's header and checksum. Each rule's reasons stand with its
// definition in ReaderFrames.cpp. Internal to the reader.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tessoral::AudioIO {

class SourceView;

// MPEG audio in free format from `from` on, which the decoding library lacks.
bool freeFormat(const std::filesystem::path& path, std::int64_t from);

// --- FLAC frames
// Where a FLAC frame's sound starts and how many frames it holds (flacHeader).
struct FlacHeader {
    std::int64_t start = 0;
    std::int64_t size = 0;
};
// The FLAC frame header at `at` among the `n` bytes of `b` that is one of `stream`'s.
std::optional<FlacHeader> flacHeader(const unsigned char* b, std::size_t n, std::size_t at, const AVCodecParameters& stream);
// Whether a FLAC stream of which `decoded` frames decoded was cut short rather than damaged.
bool flacCutShort(const SourceView& source, const AVCodecParameters& stream, std::int64_t decoded);
// The frames that FLAC in an Ogg file states in its STREAMINFO block (0: none stated).
std::int64_t flacInOggLength(const std::string& container, const AVCodecParameters& stream);

// --- bare frames
// The bytes that the header at `b` states for its frame (0: none stated, or no such header).
std::int64_t statedFrameBytes(AVCodecID id, const std::uint8_t* b, std::size_t n);

// An MPEG audio frame that holds no sound but the stream's description (an encoder's Xing or
// Info frame, a VBRI one): its bytes, and where it states them the stream's frames and the
// encoder's delay and end padding (a LAME tag), in samples.
struct InfoFrame {
    std::int64_t bytes = 0;
    std::int64_t samples = 0;  // the stated frames times a frame's samples; 0: not stated
    std::int64_t delay = -1;   // -1: not stated
    std::int64_t padding = -1;
};
// The info frame at the start of the `n` bytes at `b`; the one that ends at `at` in the view.
std::optional<InfoFrame> infoFrame(const std::uint8_t* b, std::size_t n);
std::optional<InfoFrame> infoFrameBefore(const SourceView& source, std::int64_t at);

// Whether the `n` bytes at `b` are zeros and ID3v1 tags.
bool onlyZerosAndTags(const std::uint8_t* b, std::size_t n);

// Whether the MPEG audio frame of `size` bytes at `b` holds whole frames after its own: a damaged
// bit rate (swallowsFrames).
bool swallowsFrames(AVCodecID id, const std::uint8_t* b, std::int64_t size);

// Where the sound of a stream of bare frames starts (firstFrame).
struct FirstFrame {
    std::int64_t data = 0;  // where the data begin
    std::int64_t at = -1;   // where the sound starts; -1: no frames found
    bool damaged = false;
};
FirstFrame firstFrame(const SourceView& source, AVCodecID id);

// Whether the stream's last frames, from `from` on where the frames stopped being taken, were cut
// off from the sound by damage (`header`: a frame's taken before, the last at `taken`).
bool damagedLastFrames(const SourceView& source, AVCodecID id, std::string header, std::int64_t from, std::int64_t taken);
// Whether one of the last three frames before `end` is damaged in its header.
bool damagedBeforeEnd(const SourceView& source, AVCodecID id, const std::uint8_t* header, std::int64_t end);
// Whether frames of the stream come again after the bytes from `from` on.
bool framesResume(const SourceView& source, const AVCodecParameters& stream, std::int64_t from);

}  // namespace tessoral::AudioIO
