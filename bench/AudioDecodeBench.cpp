// Decoding an 8-minute 44.1 kHz stereo FLAC and MP3 to 48 kHz stereo, beside the ffmpeg program
// decoding and resampling (soxr) the same files to raw float. Medians of five. And a 3-s AAC and
// MP3 followed by 4 MB of random bytes (a recorder's file left uncut, a bad copy): the reader's
// aim is half a CPU-second at most, beside the ffmpeg program decoding the same files. And crafted
// Ogg chains, each link's pages copied: 40,000 links of a 20-ms Vorbis, each with a serial of its
// own (182 MB, 800 s: refused as too long once 480 s are read), and a chopped Vorbis followed by
// 2,000 links of a 20-ms Opus sharing one serial; the aim is a few CPU-seconds. 40,000 links of a
// 20-ms Opus with serials of their own (refused as too long as the Vorbis chain is) and 3,000 links of
// Vorbis, Opus and FLAC in turn: linear in the links, at the Vorbis chain's cost per link or near it.
// A 2-s ADTS followed by 16 MB of look-alike frames, all alike or each of its own size with random
// bytes: within a CPU-second under the program's start-up settings, beside the ffmpeg program.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "BenchSupport.h"
#include "model/AudioData.h"
#include "model/MemoryRelease.h"
#include "model/SplitMix64.h"
#include "model/StudioError.h"
#include "processing/AudioIO.h"

using namespace tessoral;

namespace {

// The encoded files, made by the ffmpeg program in a private temporary folder removed at exit.
struct DecodeFiles {
    std::filesystem::path dir;
    bool ready = false;

    DecodeFiles() {
        dir = std::filesystem::temp_directory_path() / ("tessoral-decode-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // Two tones over a little noise, so the lossless coder has real work to do.
        std::string source = "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*220*t)+0.02*(random(0)-0.5)|";
        source += "0.3*sin(2*PI*330*t)+0.02*(random(1)-0.5):s=44100:d=";
        source += bench::smoke() ? "1'" : "480'";
        std::string flac = "ffmpeg -nostdin -v error -y ";
        flac += source;
        flac += " -c:a flac ";
        flac += quoted("clip.flac");
        std::string mp3 = "ffmpeg -nostdin -v error -y -i ";
        mp3 += quoted("clip.flac");
        mp3 += " -c:a libmp3lame -b:a 192k ";
        mp3 += quoted("clip.mp3");
        ready = run(flac) && run(mp3) && withJunk("-c:a aac", "tail.aac") && withJunk("-c:a libmp3lame", "tail.mp3") && withLookAlikes() && withRandomLookAlikes();
        const int links = bench::smoke() ? 40 : 40000;
        std::string tiny = "ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000:d=0.02 -ac 2 -c:a ";
        std::string clip = "ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000:d=5 -ac 2 -c:a libvorbis ";
        ready = ready && run(tiny + "libvorbis " + quoted("link.ogg")) && run(tiny + "libopus " + quoted("link.opus")) &&
                run(clip + quoted("clip.ogg")) && run("oggz-chop -k -s 1 -e 4 -o " + quoted("chopped.ogg") + " " + quoted("clip.ogg")) &&
                chain("link.ogg", links, true, "", "chain.ogg") && chain("link.opus", links / 20, false, "chopped.ogg", "mixed.ogg") &&
                chain("link.opus", links, true, "", "chain.opus") && run(tiny + "flac " + quoted("link.oga")) &&
                run("cat " + quoted("link.ogg") + " " + quoted("link.opus") + " " + quoted("link.oga") + " > " + quoted("turn.ogg")) &&
                chain("turn.ogg", links / 40, true, "", "turns.ogg") && chain("link.ogg", links * 3 / 40, true, "", "chain3000.ogg");
    }
    // `n` copies of the Ogg file `link` after the file `before`, each with the serial number
    // 1000 + its index or all with the link's own.
    bool chain(const std::string& link, int n, bool ownSerials, const std::string& before, const std::string& name) const {
        std::ifstream in(dir / link, std::ios::binary);
        const std::string l((std::istreambuf_iterator<char>(in)), {});
        std::string head;
        if (!before.empty()) {
            std::ifstream b(dir / before, std::ios::binary);
            head.assign((std::istreambuf_iterator<char>(b)), {});
        }
        std::ofstream out(dir / name, std::ios::binary);
        out << head;
        for (int i = 0; i < n; ++i) {
            for (std::size_t at = 0, k = 0; at + 27 <= l.size(); at += k) {
                const auto segments = static_cast<unsigned char>(l[at + 26]);
                k = 27 + segments;
                for (std::size_t j = 0; j < segments; ++j) k += static_cast<unsigned char>(l[at + 27 + j]);
                std::string page = l.substr(at, k);
                for (int b = 0; ownSerials && b < 4; ++b) page[14 + b] = static_cast<char>((1000 + i) >> (8 * b));
                page.replace(22, 4, 4, '\0');
                std::uint32_t crc = 0;
                for (const unsigned char c : page) {
                    crc ^= std::uint32_t{c} << 24;
                    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? crc << 1 ^ 0x04C11DB7u : crc << 1;
                }
                for (int b = 0; b < 4; ++b) page[22 + b] = static_cast<char>(crc >> (8 * b));
                out << page;
            }
        }
        return bool(out);
    }
    bool withJunk(const std::string& codec, const std::string& name) const {
        std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000:d=3 -ac 2 ";
        command += codec + " " + quoted(name);
        if (!run(command)) return false;
        std::ofstream out(dir / name, std::ios::binary | std::ios::app);
        SplitMix64 rng(7);
        for (int i = 0; i < (4 << 20) / 8; ++i) {
            const std::uint64_t v = rng.next();
            out.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
        return bool(out);
    }
    // A 2-s ADTS followed by 16 MB of 9-byte look-alike frames (a header stating a checksum, two
    // bytes): every one is a packet that fails.
    bool withLookAlikes() const {
        if (!run("ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000:d=2 -ac 2 -c:a aac " + quoted("look.aac"))) return false;
        std::ifstream in(dir / "look.aac", std::ios::binary);
        std::string fake(7, '\0');
        in.read(fake.data(), 7);
        fake[1] = static_cast<char>(fake[1] & 0xFE), fake[3] = static_cast<char>(fake[3] & 0xFC), fake[4] = 9 >> 3;
        fake[5] = static_cast<char>(((9 & 7) << 5) | (fake[5] & 0x1F));
        fake += "\x12\x34";
        std::ofstream out(dir / "look.aac", std::ios::binary | std::ios::app);
        for (int i = 0; i < (bench::smoke() ? 1 << 10 : 16 << 20) / 9; ++i) out << fake;
        return bool(in) && bool(out);
    }
    // The same 2-s ADTS followed by 16 MB of look-alikes as a generator makes them: each the
    // stream's own header (profile, rate, channels) stating a frame of 9 to 400 bytes, the rest
    // random. Now and then one decodes.
    bool withRandomLookAlikes() const {
        if (!run("ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000:d=2 -ac 2 -c:a aac " + quoted("random.aac"))) return false;
        std::ifstream in(dir / "random.aac", std::ios::binary);
        std::string header(7, '\0');
        in.read(header.data(), 7);
        std::ofstream out(dir / "random.aac", std::ios::binary | std::ios::app);
        SplitMix64 rng(11);
        for (std::int64_t written = 0; written < (bench::smoke() ? 1 << 10 : 16 << 20);) {
            const auto size = static_cast<int>(9 + rng.next() % 392);
            std::string frame = header;
            frame[3] = static_cast<char>((frame[3] & 0xFC) | (size >> 11));
            frame[4] = static_cast<char>(size >> 3);
            frame[5] = static_cast<char>(((size & 7) << 5) | (frame[5] & 0x1F));
            for (int i = 7; i < size; ++i) frame += static_cast<char>(rng.next());
            out << frame;
            written += size;
        }
        return bool(in) && bool(out);
    }
    ~DecodeFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string quoted(const std::string& name) const {
        std::string q = "'";
        q += (dir / name).string();
        q += "'";
        return q;
    }
    static bool run(std::string command) {
        command += " 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }
};

DecodeFiles& files() {
    static DecodeFiles f;
    return f;
}

// `threads` 0: read(path) as the program calls it. A file refused counts as refused.
void decode(benchmark::State& state, const char* name, int threads = 0) {
    DecodeFiles& f = files();
    if (!f.ready) {
        state.SkipWithError("the ffmpeg program is not available");
        return;
    }
    std::int64_t frames = 0;
    bool refused = false;
    for (auto _ : state) {
        try {
            AudioData audio = threads > 0 ? AudioIO::read(f.dir / name, threads) : AudioIO::read(f.dir / name);
            frames = audio.frames();
            benchmark::DoNotOptimize(audio.left.data());
        } catch (const StudioError&) {
            refused = true;
        }
    }
    state.counters["frames"] = static_cast<double>(frames);
    if (refused) state.counters["refused"] = 1;
}

// The peer: the same decode and soxr resampling to 48 kHz float by the ffmpeg program.
// The files with a junk tail: the ffmpeg program fails when most packets do not decode, unless told.
void ffmpegPeer(benchmark::State& state, const char* name, const char* options = "", const char* filter = "aresample=48000:resampler=soxr") {
    DecodeFiles& f = files();
    if (!f.ready) {
        state.SkipWithError("the ffmpeg program is not available");
        return;
    }
    std::string command = "ffmpeg -nostdin -v error ";
    command += options;
    command += " -i ";
    command += f.quoted(name);
    command += " -af '";
    command += filter;
    command += "' -f f32le - > /dev/null";
    for (auto _ : state) {
        if (!DecodeFiles::run(command)) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
}

void DecodeFlac8Min(benchmark::State& state) { decode(state, "clip.flac"); }
// The codec on one thread: only the decoding and resampling pipeline works in parallel.
void DecodeFlac8MinOneCodecThread(benchmark::State& state) { decode(state, "clip.flac", 1); }
void FfmpegDecodeFlacPeer(benchmark::State& state) { ffmpegPeer(state, "clip.flac"); }
void DecodeMp38Min(benchmark::State& state) { decode(state, "clip.mp3"); }
void FfmpegDecodeMp3Peer(benchmark::State& state) { ffmpegPeer(state, "clip.mp3"); }
void ReadAacWithJunkTail(benchmark::State& state) { decode(state, "tail.aac"); }
void FfmpegAacWithJunkTailPeer(benchmark::State& state) { ffmpegPeer(state, "tail.aac", "-max_error_rate 1"); }
void ReadMp3WithJunkTail(benchmark::State& state) { decode(state, "tail.mp3"); }
// Under the program's start-up memory policy, as the program reads it.
void ReadAacWithLookAlikeTail(benchmark::State& state) {
    MemoryRelease::configure();
    decode(state, "look.aac");
}
void FfmpegAacWithLookAlikeTailPeer(benchmark::State& state) { ffmpegPeer(state, "look.aac", "-max_error_rate 1"); }
void ReadAacWithRandomLookAlikeTail(benchmark::State& state) {
    MemoryRelease::configure();
    decode(state, "random.aac");
}
// Among the frames that decode, some state 34 channels, which the resampler cannot mix to two
// unless told how.
void FfmpegAacWithRandomLookAlikeTailPeer(benchmark::State& state) {
    ffmpegPeer(state, "random.aac", "-max_error_rate 1", "pan=stereo|c0=c0|c1=c1,aresample=48000:resampler=soxr");
}
// A refusal as too long is the reader's answer to the 40,000 links.
void readRefused(benchmark::State& state, const char* name) {
    DecodeFiles& f = files();
    if (!f.ready) {
        state.SkipWithError("the ffmpeg or oggz-chop program is not available");
        return;
    }
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(AudioIO::read(f.dir / name).frames());
        } catch (const StudioError&) {
        }
    }
}
void ReadVorbisChain40kLinks(benchmark::State& state) { readRefused(state, "chain.ogg"); }
void ReadOpusChain40kLinks(benchmark::State& state) { readRefused(state, "chain.opus"); }
void FfmpegOpusChain40kLinksPeer(benchmark::State& state) { ffmpegPeer(state, "chain.opus"); }
// (Each trio of links shares a serial: a link is known by its first page, whatever its serial.) The
// ffmpeg program stops at the first change of codec: the Vorbis chain is the peer, per link.
void ReadVorbisOpusFlac3000LinksInTurn(benchmark::State& state) { decode(state, "turns.ogg"); }
void ReadVorbisChain3000Links(benchmark::State& state) { decode(state, "chain3000.ogg"); }
void FfmpegVorbisChain40kLinksPeer(benchmark::State& state) { ffmpegPeer(state, "chain.ogg"); }
void ReadChoppedVorbisThen2000OpusLinks(benchmark::State& state) { decode(state, "mixed.ogg"); }
void FfmpegChoppedVorbisThen2000OpusLinksPeer(benchmark::State& state) { ffmpegPeer(state, "mixed.ogg"); }
void FfmpegMp3WithJunkTailPeer(benchmark::State& state) { ffmpegPeer(state, "tail.mp3", "-max_error_rate 1"); }

}  // namespace

BENCHMARK(DecodeFlac8Min)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(DecodeFlac8MinOneCodecThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(FfmpegDecodeFlacPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(DecodeMp38Min)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(FfmpegDecodeMp3Peer)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
// The reader's own figure is the process's CPU time, as its aim says.
BENCHMARK(ReadAacWithJunkTail)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(FfmpegAacWithJunkTailPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(ReadMp3WithJunkTail)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(FfmpegMp3WithJunkTailPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(ReadAacWithLookAlikeTail)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(FfmpegAacWithLookAlikeTailPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(ReadAacWithRandomLookAlikeTail)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(FfmpegAacWithRandomLookAlikeTailPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(ReadVorbisChain40kLinks)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(FfmpegVorbisChain40kLinksPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(ReadOpusChain40kLinks)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(FfmpegOpusChain40kLinksPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(ReadVorbisChain3000Links)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(ReadVorbisOpusFlac3000LinksInTurn)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(ReadChoppedVorbisThen2000OpusLinks)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(FfmpegChoppedVorbisThen2000OpusLinksPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
