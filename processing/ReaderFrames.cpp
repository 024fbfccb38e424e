#include "processing/ReaderFrames.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <memory>
#include <unordered_set>
#include <vector>

#include "processing/ReaderCommon.h"
#include "processing/SourceView.h"

namespace tessoral::AudioIO {

namespace {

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

// The bits of a bare frame's first 6 bytes that every frame of its stream shares. MPEG audio:
// sync, version, layer, protection; rate; channel mode and the flags. ADTS: sync to the channels,
// the flags. AC3 (and E-AC3): sync; rate and size code (but the bit of 44.1-kHz AC3's padding);
// stream id and mode.
const std::uint8_t* sharedBits(AVCodecID id) {
    static constexpr std::uint8_t kMpeg[] = {0xFF, 0xFF, 0x0C, 0xCF, 0, 0}, kAdts[] = {0xFF, 0xFF, 0xFF, 0xF0, 0, 0},
                                  kAc3[] = {0xFF, 0xFF, 0, 0, 0xFE, 0xFF};
    return id == AV_CODEC_ID_AAC ? kAdts : id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3 ? kAc3 : kMpeg;
}
// The rest of those 48 bits, by number: each frame's own, those that may differ from frame to
// frame, among them the ones that state its size. Listed once for each of the three masks.
const std::vector<int>& ownBits(AVCodecID id) {
    const auto listed = [](AVCodecID of) {
        const std::uint8_t* mask = sharedBits(of);
        std::vector<int> own;
        for (int bit = 0; bit < 48; ++bit)
            if ((mask[bit / 8] >> (bit % 8) & 1) == 0) own.push_back(bit);
        return own;
    };
    static const std::vector<int> kMpeg = listed(AV_CODEC_ID_MP3), kAdts = listed(AV_CODEC_ID_AAC), kAc3 = listed(AV_CODEC_ID_AC3);
    const std::uint8_t* mask = sharedBits(id);
    return mask == sharedBits(AV_CODEC_ID_AAC) ? kAdts : mask == sharedBits(AV_CODEC_ID_AC3) ? kAc3 : kMpeg;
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
            const std::vector<int>& own = ownBits(id);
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

}  // namespace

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

// A FLAC frame header at `at` among the `n` bytes of `b` whose checksum holds and whose rate and
// channels are the stream's: where its sound starts (its first sample's number, or its frame's
// number times STREAMINFO's least block size) and how many frames it holds.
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

// The frames that FLAC in an Ogg file states in its STREAMINFO block (0: none stated, or not such
// a stream). The Ogg demuxer states no length of its own before the last page, which a copy cut
// short has lost. A file cut out of a longer one keeps the longer one's STREAMINFO, and ends
// with a last page of its own.
std::int64_t flacInOggLength(const std::string& container, const AVCodecParameters& stream) {
    if (stream.codec_id != AV_CODEC_ID_FLAC || container != "ogg" || stream.extradata_size < 18) return 0;
    const std::uint8_t* b = stream.extradata;
    return std::int64_t{b[13] & 0x0F} << 32 | std::int64_t{b[14]} << 24 | b[15] << 16 | b[16] << 8 | b[17];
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

// The info frame that ends where the first frame starts, behind junk.
std::optional<InfoFrame> infoFrameBefore(const SourceView& source, std::int64_t at) {
    const std::int64_t from = std::max<std::int64_t>(0, at - 2881);  // an MPEG audio frame's most bytes
    const std::string b = source.bytesAt(from, at - from);
    const auto* u = reinterpret_cast<const std::uint8_t*>(b.data());
    for (std::size_t i = 0; i < b.size(); ++i)
        if (const auto info = u[i] == 0xFF ? infoFrame(u + i, b.size() - i) : std::nullopt; info && info->bytes == std::int64_t(b.size() - i)) return info;
    return {};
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

// One flipped bit of an MPEG audio frame's bit rate can state the bytes of the frame and of whole
// frames after it: doubled, a VBR frame's bit rate states two frames of the rate it had. The parser
// hands them on as one frame, the decoder takes the first and passes over the rest, and the sound
// after them comes a frame early without an error. (The AAC decoder goes on to an ADTS frame that
// follows in its packet: nothing is lost there.) Such a frame is damage where one of its own bits
// flipped back states a frame that ends where a header with the stream's bits starts, and the
// frames from there end where the frame does. A frame's own data holding such a run of headers by
// chance is rarer than one in 10^7 frames.
bool swallowsFrames(AVCodecID id, const std::uint8_t* b, std::int64_t size) {
    for (const int bit : ownBits(id)) {
        std::uint8_t h[6];
        std::memcpy(h, b, 6);
        h[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
        std::int64_t at = statedFrameBytes(id, h, 6);
        if (at < 7 || at >= size) continue;
        while (at + 6 <= size) {
            std::memcpy(h, b + at, 6);
            const std::int64_t next = headerFlips(id, h, b) == 0 ? statedFrameBytes(id, h, 6) : 0;
            if (next < 7) break;
            at += next;
        }
        if (at == size) return true;
    }
    return false;
}

// Whether the bytes of a stream of bare frames from `from` on, where its frames stopped being
// taken, are frames of the stream up to the end of the file (zeros and tags aside; the last may
// run past it, in a copy cut short): headers the same as `header` (a frame taken before) in the
// fields that every frame of the stream shares, but for two bits at most (a damaged header), each
// where the one before puts it. Junk after the last frame is no such run; the last frames that a
// damaged one cut off from the sound are, and their loss is the file's.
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
    // How many of the frames [at[i], at[i + 1]) decode before one fails. The AAC decoder's flush
    // clears each channel's overlap with the frame before, which changes the samples a frame
    // gives, never whether it decodes; with the dozens of channels that a look-alike's program
    // config states it clears hundreds of KB at every call.
    auto decoded = [&](const std::uint8_t* b, const std::array<std::int64_t, 5>& at) {
        if (stream.codec_id != AV_CODEC_ID_AAC) avcodec_flush_buffers(decoder.get());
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

}  // namespace tessoral::AudioIO
