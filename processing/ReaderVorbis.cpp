#include "processing/ReaderVorbis.h"

#include <array>
#include <limits>

// Our own read callbacks are used, so the header's unused static ones are left out.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "model/Localization.h"
#include "model/StudioError.h"
#include "processing/ReaderCommon.h"
#include "processing/SourceView.h"

namespace tessoral::AudioIO {

namespace {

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

}  // namespace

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

}  // namespace tessoral::AudioIO
