// Damage made, not listed. Every container the reader takes is written by the ffmpeg program from
// one signal (a quiet tone with a noise burst, a marker, every 0.4 s) and damaged in each way of
// one list: a bit flipped in the first bytes of a frame (its sync word, or the container's unit
// that holds it: an Ogg page, a Matroska block) and in its middle, at the first frame, the middle
// one and the last (frames where ffprobe's packets put them), and the header of the third from
// last; the last frame's middle flipped with zeros after it, or cut there; random bytes before, between
// (4 KB and 5 MB) and after the frames; an APE footer and an ID3 header each stating more bytes
// than they hold. Each row holds to one rule: the file imports at the length that the ffmpeg
// program decodes from the undamaged file with no marker moved (found by correlation within
// 0.1 s of its place, a lost one is no move), or it is refused, or the reader says it ended early.
//
// CI runs every row but those a container marks as open (faults not yet mended); with
// TESSORAL_DAMAGE_TABLE=all every row runs and each one's outcome is printed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/MemoryRelease.h"
#include "model/SplitMix64.h"
#include "model/StudioError.h"
#include "processing/AudioIO.h"
#include "support/TestSignals.h"
#include "support/TestTools.h"

using namespace tessoral;
namespace fs = std::filesystem;

namespace {

struct Container {
    const char* name;
    const char* args;  // the ffmpeg program's, and the file's extension last
    const char* open;  // the damages (codes of kDamages) that fail today, left out of CI
    bool exact = false;  // a lossless codec whose frames carry checksums: sample for sample, or refused
};
void PrintTo(const Container& c, std::ostream* out) { *out << c.name; }

// None; header / body flip at the first, middle, last frame, header flip at the second and third
// from last;
// body flip at the last frame and zeros after; cut inside the last frame; junk before, between
// (4 KB, 5 MB), after; an APE footer, an ID3 header.
const char* const kDamages[] = {"--", "h0", "hm", "hl", "b0", "bm", "bl", "h2", "hn", "bz", "cl", "jb", "jm", "jM", "ja", "ta", "ti"};
constexpr std::int64_t kFrames = 144000, kMarkerEvery = 19200, kWidth = 480, kLag = 4800;

std::string random(std::size_t n, std::uint64_t seed) {
    std::string s(n, '\0');
    SplitMix64 r(seed);
    for (char& c : s) c = char(r.next());
    return s;
}
std::string le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

class DamageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        MemoryRelease::configure();  // the allocator as the program sets it at start-up
        ASSERT_EQ(std::system("ffmpeg -version > /dev/null 2>&1 && ffprobe -version > /dev/null 2>&1"), 0) << "the ffmpeg program is needed";
        char pattern[] = "/tmp/tessoral-damage-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return dir_ / name;
    }
    fs::path dir_;
};
class DamageTable : public DamageFiles, public ::testing::WithParamInterface<Container> {};

// The lag in [-kLag, kLag] at which `got` matches `want`'s frames [from, from + n) best, when it
// matches well (normalised correlation 0.7); 0 when nothing matches: a marker lost is not moved.
std::int64_t moved(const std::vector<float>& want, const SharedArray<float>& got, std::int64_t from, std::int64_t n) {
    double ww = 0, best = 0.7;
    for (std::int64_t i = 0; i < n; ++i) ww += double(want[std::size_t(2 * (from + i))]) * want[std::size_t(2 * (from + i))];
    std::int64_t at = 0;
    for (std::int64_t lag = -kLag; lag <= kLag; ++lag) {
        if (from + lag < 0 || from + lag + n > std::int64_t(got.size())) continue;
        double wg = 0, gg = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            const double g = got[std::size_t(from + lag + i)];
            wg += want[std::size_t(2 * (from + i))] * g, gg += g * g;
        }
        if (gg > 0 && wg / std::sqrt(ww * gg) > best) best = wg / std::sqrt(ww * gg), at = lag;
    }
    return at;
}

TEST_P(DamageTable, EachRowImportsWholeOrIsRefusedOrSaysItEndedEarly) {
    const Container& c = GetParam();
    const bool all = std::getenv("TESSORAL_DAMAGE_TABLE") && std::string(std::getenv("TESSORAL_DAMAGE_TABLE")) == "all";
    // The signal: a 220 Hz tone at 0.05 and 10 ms of noise at 0.5 every 0.4 s from 0.2 s.
    std::vector<float> signal(std::size_t(2 * kFrames));
    for (std::int64_t i = 0; i < kFrames; ++i) {
        const float tone = float(0.05 * std::sin(2 * std::numbers::pi * 220.0 * double(i) / 48000.0));
        signal[std::size_t(2 * i)] = signal[std::size_t(2 * i + 1)] = tone;
    }
    for (std::int64_t m = kMarkerEvery / 2; m + kWidth < kFrames; m += kMarkerEvery) {
        const auto burst = whiteNoise(std::size_t(kWidth), std::uint64_t(m), 0.5);
        for (std::int64_t i = 0; i < kWidth; ++i) signal[std::size_t(2 * (m + i))] += burst[std::size_t(i)], signal[std::size_t(2 * (m + i) + 1)] -= burst[std::size_t(i)];
    }
    const fs::path raw = write("signal.f32", std::string(reinterpret_cast<const char*>(signal.data()), signal.size() * 4));
    const std::string args = c.args, ext = args.substr(args.rfind(' ') + 1);
    const fs::path file = dir_ / ("whole." + ext);
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f f32le -ar 48000 -ac 2 -i '" + raw.string() + "' " + args.substr(0, args.rfind(' ')) + " '" + file.string() + "'").c_str()), 0);
    const auto b = test::readFile(file);
    const std::string whole(b.begin(), b.end());
    // The ffmpeg program's decoding, to the length the stream states at 48 kHz where that is less (it
    // keeps an MP4 file's end padding).
    std::vector<float> oracle = test::ffmpegDecode<float>(file, "f32le");
    if (const std::string stated = test::ffprobe(file, "time_base,duration_ts"); stated.starts_with("1/48000,") && std::isdigit(static_cast<unsigned char>(stated[8])))
        oracle.resize(std::min(oracle.size(), std::size_t(2 * std::stoll(stated.substr(8)))));
    // The positions where ffprobe's packets start (an Ogg packet's is its page's).
    std::set<std::int64_t> at;
    std::istringstream packets(test::commandOutput("ffprobe -v error -select_streams a:0 -show_entries packet=pos -of csv=p=0 '" + file.string() + "'"));
    for (std::string line; std::getline(packets, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) at.insert(std::stoll(line));
    const std::vector<std::int64_t> units(at.begin(), at.end());
    const std::int64_t want = std::int64_t(oracle.size() / 2);
    ASSERT_GE(units.size(), 3u) << c.name;
    auto unit = [&](char where) { return std::size_t(where == '0' ? 0 : where == 'm' ? units.size() / 2 : units.size() - (where == 'n' ? 3 : where == '2' ? 2 : 1)); };
    auto middleOf = [&](std::size_t u) {
        const std::int64_t size = u + 1 < units.size() ? units[u + 1] - units[u] : std::min<std::int64_t>(units[u] - units[u - 1], std::int64_t(whole.size()) - units[u]);
        return std::size_t(units[u] + size / 2);
    };
    int rows = 0;
    for (const std::string damage : kDamages) {
        if (!all && std::string(c.open).find(damage) != std::string::npos) continue;
        ++rows;
        std::string bytes = whole;
        const std::size_t u = unit(damage[1] == 'M' ? 'm' : damage[1]);
        if (damage[0] == 'h') bytes[std::size_t(units[u]) + 1] ^= 0x40;
        if (damage[0] == 'b') bytes[middleOf(u)] ^= 0x10;
        if (damage == "bz") bytes += std::string(65536, '\0');
        if (damage == "cl") bytes.resize(middleOf(u));
        if (damage == "jb") bytes.insert(0, random(4103, 1));
        if (damage == "jm" || damage == "jM") bytes.insert(std::size_t(units[u]), random(damage == "jm" ? 4103 : 5 << 20, 2));
        if (damage == "ja") bytes += random(4103, 3);
        if (damage == "ta") bytes += "APETAGEX" + le32(2000) + le32(20000) + le32(0) + le32(0x80000000u) + std::string(8, '\0');
        if (damage == "ti") bytes.insert(0, std::string("ID3\x03\0\0\0\x01\x1C\x20", 10) + std::string(16, '\0'));  // states 20,000 bytes
        const fs::path damaged = write(damage + "." + ext, bytes);
        std::ostringstream outcome;
        outcome << c.name << " " << damage << ": ";
        bool holds = true;
        try {
            const AudioData audio = AudioIO::read(damaged);
            outcome << "imported " << audio.frames() - want << " frames against the ffmpeg program's";
            if (AudioIO::lastEndedEarly()) {
                holds = damage != "--";
                outcome << ", said to end early";
            } else {
                holds = audio.frames() == want;
                for (std::int64_t i = 0; c.exact && holds && i < want; ++i)
                    if (audio.left[std::size_t(i)] != oracle[std::size_t(2 * i)] || audio.right[std::size_t(i)] != oracle[std::size_t(2 * i + 1)])
                        holds = false, outcome << ", frame " << i << " wrong";
                for (std::int64_t m = kMarkerEvery / 2; m + kWidth < kFrames; m += kMarkerEvery) {
                    // The marker's place in the undamaged decoding: its burst and the codec's delay.
                    const std::int64_t from = std::max<std::int64_t>(0, m - 256), n = std::min<std::int64_t>(2048, want - from);
                    if (const std::int64_t lag = moved(oracle, audio.left, from, n); lag != 0) {
                        holds = false;
                        outcome << ", the marker at " << m << " moved by " << lag;
                    }
                }
            }
        } catch (const StudioError& e) {
            holds = damage != "--";  // the undamaged file imports whole
            outcome << "refused: " << e.what();
        }
        if (all) std::printf("%s %s\n", holds ? "holds" : "FAILS", outcome.str().c_str());
        EXPECT_TRUE(holds) << outcome.str();
    }
    EXPECT_GT(rows, 0);
}

// Whole files in variants of their format that the decoding library lacks: FLAC of 32 bits (its
// frames' sample size code 7) and MPEG audio in free format (no bit rate in its frame headers).
TEST_F(DamageFiles, VariantsTheLibraryLacksAreRefusedAsUnsupported) {
    auto crc = [](const std::string& s, int bits, unsigned poly) {
        unsigned r = 0;
        for (const unsigned char c : s)
            for (int k = (r ^= unsigned(c) << (bits - 8), 0); k < 8; ++k) r = (r >> (bits - 1) & 1 ? r << 1 ^ poly : r << 1) & ((1u << bits) - 1);
        return r;
    };
    std::string frame("\xFF\xF8\xCA\x1E\0", 5);  // 4096 frames at 48 kHz, two channels, 32 bits, frame 0
    frame += char(crc(frame, 8, 7)) + ('\x02' + random(16384, 4)) + ('\x02' + random(16384, 5));  // verbatim subframes
    frame += {char(crc(frame, 16, 0x8005) >> 8), char(crc(frame, 16, 0x8005))};
    const std::string info = std::string("\x10\0\x10\0", 4) + std::string(6, '\0') + std::string("\x0B\xB8\x03\xF0\0\0\x10\0", 8) + std::string(16, '\0');
    std::string mp3 = test::commandOutput("ffmpeg -v error -f lavfi -i sine=r=48000 -t 2 -ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -f mp3 -");
    ASSERT_EQ(mp3.substr(0, 3), "ID3");
    for (std::size_t i = 10 + std::size_t(mp3[8] << 7 | mp3[9]); i + 2 < mp3.size(); i += 384) mp3[i + 2] = char(mp3[i + 2] & 0x0F);  // 384 bytes a frame at 128 kb/s
    for (const fs::path& file : {write("32.flac", std::string("fLaC\x80\0\0\x22", 8) + info + frame), write("free.mp3", mp3)})
        EXPECT_EQ(test::refusal<StudioError>([&] { AudioIO::read(file); }), "Этот формат аудио не поддерживается.") << file;
}

INSTANTIATE_TEST_SUITE_P(Containers, DamageTable,
                         ::testing::Values(Container{"mp3", "-c:a libmp3lame mp3", ""},
                                           Container{"mp3_bare", "-c:a libmp3lame -write_xing 0 mp3", ""},
                                           Container{"adts", "-c:a aac aac", ""},
                                           Container{"m4a", "-c:a aac m4a", ""},
                                           Container{"ac3", "-c:a ac3 ac3", ""},
                                           Container{"flac", "-c:a flac flac", "", true},
                                           Container{"flac_ogg", "-c:a flac oga", "", true},
                                           Container{"flac_mka", "-c:a flac mka", "", true},
                                           Container{"opus", "-c:a libopus opus", ""},
                                           Container{"vorbis", "-c:a libvorbis ogg", ""},
                                           Container{"wavpack", "-c:a wavpack wv", "", true},
                                           Container{"wav", "-c:a pcm_s16le wav", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
