/*
 * Converts one channel of a decoded frame, in any of six integer or float sample formats, planar
 * or interleaved, to float, and silences samples that are not finite numbers. channelToFloat finds
 * where the channel starts and its stride, then convert walks it with the scaling for that format.
 */
#include "processing/ReaderOutput.h"

#include <cmath>

namespace tessoral::AudioIO {

namespace {

// Converts `n` samples of one channel to float, reading every `stride`-th element.
template <class T, class F>
void convert(const void* source, int stride, int n, float* out, F scale) {
    const T* s = static_cast<const T*>(source);
    // The index is widened before the multiply so that i times stride cannot overflow int on a
    // long interleaved frame.
    for (int i = 0; i < n; ++i) out[i] = scale(s[static_cast<std::ptrdiff_t>(i) * stride]);
}

}  // namespace

bool channelToFloat(const AVFrame& frame, int channels, int c, int n, float* out) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const void* source = nullptr;
    int stride = 1;
    const int bytes = av_get_bytes_per_sample(format);
    // A format with no known sample size is refused before the byte offset below relies on it.
    if (bytes <= 0) return false;
    if (planar) {
        source = frame.extended_data[c];
    } else {
        // Interleaved channels alternate in plane 0: for stereo S16, channel 1 starts at byte 2
        // and repeats every 2 samples.
        source = frame.extended_data[0] + static_cast<std::ptrdiff_t>(c) * bytes;
        stride = channels;
    }
    // The packed form lets one case serve both layouts of each format.
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            // Unsigned 8-bit is centred on 128: 0 gives -1, 255 gives about 0.992.
            convert<std::uint8_t>(source, stride, n, out, [](std::uint8_t v) { return (float(v) - 128.0f) / 128.0f; });
            return true;
        case AV_SAMPLE_FMT_S16:
            convert<std::int16_t>(source, stride, n, out, [](std::int16_t v) { return float(v) * (1.0f / 32768.0f); });
            return true;
        case AV_SAMPLE_FMT_S32:
            // Scaling in double keeps the 32-bit value from being rounded first.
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

}  // namespace tessoral::AudioIO
