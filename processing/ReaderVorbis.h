#pragma once

// Vorbis alone in an Ogg file, read through libvorbisfile instead of FFmpeg's decoder (AudioIO.cpp).
// Internal to the reader.

#include "processing/ReaderOutput.h"

namespace tessoral::AudioIO {

class SourceView;

// Decodes the whole file that `source` shows into `pipeline`, every link of a chain.
void decodeVorbis(SourceView& source, Pipeline& pipeline);

}  // namespace tessoral::AudioIO
