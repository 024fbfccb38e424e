/*
 * Tests the capture path's buffers and the step that feeds them. RecordingBuffer keeps a take up
 * to a frame limit, dropping leading frames and growing while another thread reads it. MonitorRing
 * is a bounded two-channel ring whose reads scale by a gain and give silence when it is locked.
 * CaptureRing queues timed blocks from the input callback and rejects a whole buffer when space or
 * block entries run out. CaptureProcessor gates each buffer by the armed start time and writes to
 * a recording buffer it can outlive and to a monitor ring. StampTrack settles on a start time from
 * noisy stamps.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "model/StudioError.h"
#include "support/TestSignals.h"
#include "transport/CaptureGate.h"
#include "transport/CaptureProcessor.h"
#include "transport/CaptureRing.h"
#include "transport/MonitorRing.h"
#include "transport/RecordingBuffer.h"
#include "transport/StampTrack.h"

using namespace tessoral;

namespace {

// Each value is first plus its index, so a sample names its frame: counting(4) gives 1, 2, 3, 4,
// and counting(8, 10.0f) gives 10 to 17.
std::vector<float> counting(std::int64_t frames, float first = 1.0f) {
    std::vector<float> x(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) x[static_cast<std::size_t>(i)] = first + static_cast<float>(i);
    return x;
}

// Wraps one vector as a single-channel array and passes `dropping` on as the count of leading
// frames to discard.
void appendMono(RecordingBuffer& buffer, const std::vector<float>& x, std::int64_t dropping = 0) {
    const float* channels[] = {x.data()};
    buffer.append(channels, 1, static_cast<std::int64_t>(x.size()), dropping);
}

// Reorders the arguments for test::sine with phase 0, so frame 0 is at the sine's zero crossing.
std::vector<float> sine(double frequency, double rate, std::int64_t frames, double amplitude = 0.5) {
    return test::sine(static_cast<std::size_t>(frames), frequency, amplitude, 0.0, rate);
}

}  // namespace

// ---- recording buffer ----

TEST(RecordingBuffer, DropsLeadingFramesAndKeepsTheLimit) {
    RecordingBuffer buffer(10);
    // A buffer with no frames yet gives no audio at all, rather than an empty take.
    EXPECT_EQ(buffer.makeAudio(), std::nullopt);
    appendMono(buffer, counting(4), 4);  // everything dropped
    // Dropping 9 of 4 frames leaves nothing, and the test then expects 0 frames, so the leftover
    // five are not carried into later appends.
    appendMono(buffer, counting(4), 9);
    EXPECT_EQ(buffer.frames(), 0);
    // counting(6) is 1 to 6; dropping 2 keeps 3 to 6, so 4 of the limit's 10 are used.
    appendMono(buffer, counting(6), 2);   // 3, 4, 5, 6
    // The block is 10 to 17, but only 6 of the 10 frames are free, so 10 to 15 are kept and 16 and
    // 17 are lost.
    appendMono(buffer, counting(8, 10.0f), -3);  // negative drops nothing; only 6 fit
    EXPECT_EQ(buffer.frames(), 10);
    // The buffer is at its limit, so this whole block is discarded and the take stays at ten
    // values.
    appendMono(buffer, counting(3));
    const auto audio = buffer.makeAudio();
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->left.toVector(), (std::vector<float>{3, 4, 5, 6, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(audio->right, audio->left);  // one channel fills both sides
    EXPECT_FALSE(audio->left.sharesStorageWith(audio->right));

    // A negative limit reads back as 0, so no frame is ever kept and makeAudio stays empty.
    RecordingBuffer none(-5);
    appendMono(none, counting(3));
    EXPECT_EQ(none.limit(), 0);
    EXPECT_EQ(none.makeAudio(), std::nullopt);
}

TEST(RecordingBuffer, GrowsPastTheReservedChunksWithoutLosingSamples) {
    // A take longer than the frames allocated up front, appended in blocks that straddle chunks.
    const std::int64_t total = RecordingBuffer::kReservedFrames + RecordingBuffer::kChunkFrames + 12345;
    // The limit is 1000 under the total written, so the final append is cut short.
    RecordingBuffer buffer(total - 1000);
    std::vector<float> left(8191), right(8191);
    for (std::int64_t at = 0; at < total; at += 8191) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            // Each value is its absolute frame index mod 65521, an integer that float holds
            // exactly; the right channel is its negation, so a swapped or shifted channel fails.
            left[i] = static_cast<float>((at + static_cast<std::int64_t>(i)) % 65521);
            right[i] = -left[i];
        }
        const float* channels[] = {left.data(), right.data()};
        buffer.append(channels, 2, 8191, 0);
    }
    EXPECT_EQ(buffer.frames(), total - 1000);
    const auto audio = buffer.makeAudio();
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->frames(), total - 1000);
    // A stride of 997 samples frames all through the take, including across chunk edges.
    for (std::int64_t i = 0; i < audio->frames(); i += 997) {
        ASSERT_EQ(audio->left[i], static_cast<float>(i % 65521)) << i;
        ASSERT_EQ(audio->right[i], -static_cast<float>(i % 65521)) << i;
    }
    // These spot checks cover index kChunkFrames and the last kept frame, which the stride may
    // step over.
    EXPECT_EQ(audio->left[RecordingBuffer::kChunkFrames], static_cast<float>(RecordingBuffer::kChunkFrames % 65521));
    EXPECT_EQ(audio->left[audio->frames() - 1], static_cast<float>((audio->frames() - 1) % 65521));
}

TEST(RecordingBuffer, ReadersSeeAConsistentTakeWhileItGrows) {
    // 2'000'000 is not a multiple of 4096: after 488 blocks (1'998'848 frames) the 489th is cut to
    // the limit, and the reader loop ends.
    RecordingBuffer buffer(2'000'000);
    std::thread writer([&] {
        std::vector<float> block(4096);
        for (std::int64_t at = 0; at < 2'000'000; at += 4096) {
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>((at + i) % 1000);
            const float* channels[] = {block.data()};
            buffer.append(channels, 1, 4096, 0);
        }
    });
    // Each snapshot must be whole up to its own last frame: that frame's value matches its index,
    // and the right channel of a mono take matches the left at its midpoint.
    auto check = [&] {
        if (const auto audio = buffer.makeAudio()) {
            const std::int64_t last = audio->frames() - 1;
            ASSERT_EQ(audio->left[last], static_cast<float>(last % 1000));
            ASSERT_EQ(audio->right[last / 2], static_cast<float>((last / 2) % 1000));
        }
    };
    while (buffer.frames() < 2'000'000) check();
    writer.join();
    // Checks once more after the writer ends, on the full take.
    check();
}

// ---- monitor ring ----

TEST(MonitorRing, KeepsOnlyTheNewestFramesWhenTheWriterRunsAhead) {
    // 20000 frames go in blocks of 3000 (the last one 2000) into 9600 frames of room, so only
    // frames 10400 to 19999 remain.
    MonitorRing ring(9600);
    const auto x = counting(20000);
    for (std::int64_t at = 0; at < 20000; at += 3000)
        ring.write(x.data() + at, x.data() + at, std::min<std::int64_t>(3000, 20000 - at));
    EXPECT_EQ(ring.stored(), 9600);
    std::vector<float> left(10000), right(10000);
    // Asked for 10000, the read gives the 9600 stored frames times the 0.5 gain and zero-fills the
    // rest of both buffers.
    EXPECT_EQ(ring.read(left.data(), right.data(), 10000, 0.5f), 9600);
    for (std::int64_t i = 0; i < 9600; ++i) ASSERT_EQ(left[i], 0.5f * x[static_cast<std::size_t>(10400 + i)]) << i;
    EXPECT_EQ(left[9600], 0.0f);
    EXPECT_EQ(right[9999], 0.0f);

    // One write longer than the ring keeps its newest frames.
    ring.write(x.data(), x.data(), 20000);
    // A null right pointer is accepted and only the left side is written.
    EXPECT_EQ(ring.read(left.data(), nullptr, 1, 1.0f), 1);
    EXPECT_EQ(left[0], x[10400]);
    // A zero-length write adds nothing; the single frame read above leaves 9599.
    ring.write(x.data(), x.data(), 0);
    EXPECT_EQ(ring.stored(), 9599);

    // Blocks every fifth read, each eighth two reads late, the monitor 3 % slow: a backlog is dropped.
    MonitorRing steady(9600);
    std::int64_t most = 0;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        // A 1200-frame block normally arrives on each cycle divisible by 5; in every eighth group
        // of five it arrives on the group's third cycle instead. The 232 frames read per cycle are
        // about 3 % under the 240 written, so a backlog builds unless the ring trims it.
        if (cycle % 5 == ((cycle / 5) % 8 == 7 ? 2 : 0)) steady.write(x.data(), x.data(), 1200);
        steady.read(left.data(), right.data(), 232, 1.0f);
        if (cycle >= 800) most = std::max(most, steady.stored());
    }
    EXPECT_LE(most, 2880);
    // Eight unread blocks, 9600 frames, leave only 4800 stored: a backlog is cut short before the
    // ring is full.
    for (int block = 0; block < 8; ++block) steady.write(x.data(), x.data(), 1200);
    EXPECT_EQ(steady.stored(), 4800);
}

TEST(MonitorRing, BusyLockGivesASilentCycleAndLosesNothing) {
    MonitorRing ring(100);
    const auto x = counting(40);
    const auto y = counting(40, 500.0f);
    ring.write(x.data(), y.data(), 40);
    std::vector<float> left(64, 9.0f), right(64, 9.0f);
    // While locked, a read returns 0 frames, writes silence over all 64 frames of both outputs and
    // consumes nothing.
    ring.lock();  // the capture thread is writing
    EXPECT_EQ(ring.read(left.data(), right.data(), 64, 1.0f), 0);
    ring.unlock();
    for (float v : left) ASSERT_EQ(v, 0.0f);
    for (float v : right) ASSERT_EQ(v, 0.0f);
    // The first 30 frames come out unchanged: left[0] is x[0] = 1 and right[29] is y[29] = 529.
    EXPECT_EQ(ring.read(left.data(), right.data(), 30, 1.0f), 30);
    EXPECT_EQ(left[0], 1.0f);
    EXPECT_EQ(right[29], 529.0f);
    // The rest wraps around the end of the storage.
    const auto x80 = counting(80), y80 = counting(80, 500.0f);
    // With 10 frames left, 80 more make 90 of the 100, and this write runs past the end of the
    // storage.
    ring.write(x80.data(), y80.data(), 80);
    EXPECT_EQ(ring.stored(), 90);
    EXPECT_EQ(ring.read(left.data(), right.data(), 11, 1.0f), 11);
    EXPECT_EQ(left[9], 40.0f);  // frame 30 and onwards of the first write, then the second write
    EXPECT_EQ(left[10], 1.0f);
    EXPECT_EQ(ring.read(left.data(), right.data(), 64, 1.0f), 64);
    // After 11 read frames, 10 old and 1 new, these 64 are the second write's frames 1 to 64, so
    // left[63] is x80[64] = 65; 90 − 11 − 64 leaves 15.
    EXPECT_EQ(left[63], 65.0f);  // past the end of the storage and on from its start
    EXPECT_EQ(right[63], 564.0f);
    EXPECT_EQ(ring.stored(), 15);
}

// ---- ring from the input callback ----

TEST(CaptureRing, CarriesBuffersWithTheirTimesAcrossTheWrap) {
    // Judging by the cases below: two channels, 1000 frames of storage and four block entries.
    CaptureRing ring(2, 1000, 4);
    const auto a = counting(700), b = counting(700, 1000.0f);
    const float* mono[] = {a.data()};
    const float* stereo[] = {a.data(), b.data()};
    std::vector<float> l(1000), r(1000);
    float* out[] = {l.data(), r.data()};

    EXPECT_TRUE(ring.push(mono, 1, 600, 1.5));
    // 600 frames are in use and 500 more do not fit in 1000, so the whole buffer is counted as one
    // overrun and 500 lost frames.
    EXPECT_FALSE(ring.push(stereo, 2, 500, 2.0));  // no room: dropped whole
    EXPECT_EQ(ring.overruns(), 1);
    EXPECT_EQ(ring.lostFrames(), 500);
    auto block = ring.pop(out);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->frames, 600);
    EXPECT_EQ(block->time, 1.5);
    // The mono buffer's last frame, a[599] = 600, was copied to the right output too.
    EXPECT_EQ(r[599], 600.0f);  // a one-channel buffer fills both
    // Starting at frame 600 of the storage, these 700 frames run past frame 1000.
    EXPECT_TRUE(ring.push(stereo, 2, 700, 2.5));  // wraps
    block = ring.pop(out);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->time, 2.5);
    for (int i = 0; i < 700; ++i) {
        ASSERT_EQ(l[i], a[i]);
        ASSERT_EQ(r[i], b[i]);
    }
    EXPECT_FALSE(ring.pop(out));
    EXPECT_TRUE(ring.empty());
    // Too many buffers for the block list.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(ring.push(mono, 1, 10, i));
    EXPECT_FALSE(ring.push(mono, 1, 10, 9));
    EXPECT_EQ(ring.overruns(), 2);
    EXPECT_EQ(ring.lostFrames(), 510);
}

// A rejected push is retried with the same n, so every block arrives once. Its time is its index,
// and its values run up to 1'999'999, which a float holds exactly.
TEST(CaptureRing, OneProducerOneConsumerLoseNothing) {
    CaptureRing ring(1, 4096, 64);
    constexpr int kBlocks = 20000;
    std::thread producer([&] {
        std::vector<float> block(100);
        for (int n = 0; n < kBlocks;) {
            for (int i = 0; i < 100; ++i) block[i] = static_cast<float>(n * 100 + i);
            const float* channels[] = {block.data()};
            if (ring.push(channels, 1, 100, n)) ++n;
        }
    });
    std::vector<float> out(4096);
    float* channels[] = {out.data()};
    int received = 0;
    while (received < kBlocks) {
        const auto block = ring.pop(channels);
        if (!block) continue;
        ASSERT_EQ(block->time, received);
        ASSERT_EQ(out[0], static_cast<float>(received * 100));
        ASSERT_EQ(out[99], static_cast<float>(received * 100 + 99));
        ++received;
    }
    producer.join();
}

// ---- the capture thread's step ----

TEST(CaptureProcessor, GateDropsWhatWasCapturedBeforeItsStart) {
    auto gate = std::make_shared<CaptureGate>();
    auto ring = std::make_shared<MonitorRing>(100000);
    auto buffer = std::make_shared<RecordingBuffer>(1'000'000);
    // 48 kHz and two channels: each 4800-frame buffer spans 0.1 s.
    CaptureProcessor processor(48000.0, 2, gate, buffer, ring);
    const auto l = counting(4800), r = counting(4800, 10000.0f);
    const float* in[] = {l.data(), r.data()};

    processor.process(in, 4800, 0.9);  // not armed: dropped, not monitored
    EXPECT_EQ(buffer->frames(), 0);
    EXPECT_EQ(ring->stored(), 0);

    gate->arm(1.05);
    // 0.95 s plus 0.1 s ends exactly at the 1.05 s start, so the ring gets the buffer but the take
    // does not.
    processor.process(in, 4800, 0.95);  // wholly before the start: monitored only
    // (1.05 − 1.0) × 48000 = 2400 frames are cut, so the take begins at l[2400].
    processor.process(in, 4800, 1.0);   // 2400 frames before the start
    processor.process(in, 4800, 1.1);
    // Once the gate is armed, all three buffers are monitored, including the parts the gate cut.
    EXPECT_EQ(ring->stored(), 3 * 4800);
    const auto audio = buffer->makeAudio();
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->frames(), 2400 + 4800);
    EXPECT_EQ(audio->left[0], l[2400]);
    EXPECT_EQ(audio->right[0], r[2400]);
    // Frame 2400 of the take is the first frame of the fully kept third buffer.
    EXPECT_EQ(audio->left[2400], l[0]);

    // A buffer without a usable time keeps everything.
    processor.process(in, 100, 0.0);
    processor.process(in, 100, std::nan(""));
    EXPECT_EQ(buffer->frames(), 2400 + 4800 + 200);
}

TEST(CaptureProcessor, GateAppliesToConvertedFramesHandedOutLater) {
    // At 44.1 kHz the converter hands out part of each buffer with the next one; the gate still
    // cuts exactly at the start on the converted stream.
    auto gate = std::make_shared<CaptureGate>();
    auto buffer = std::make_shared<RecordingBuffer>(1'000'000);
    CaptureProcessor processor(44100.0, 1, gate, buffer, nullptr);
    // The stream starts at 2.0 s and the gate at 2.5 s, so 0.5 s × 48000 = 24000 of the 96000
    // converted frames are cut, leaving about 72000.
    gate->arm(2.0 + 0.5);
    const auto x = sine(440.0, 44100.0, 88200);
    for (std::int64_t at = 0; at < 88200; at += 4410) {
        const float* in[] = {x.data() + at};
        processor.process(in, 4410, 2.0 + static_cast<double>(at) / 44100.0);
    }
    // Gives the converter's held-back frames to the buffer; without it the count falls short.
    processor.finish();
    const auto audio = buffer->makeAudio();
    ASSERT_TRUE(audio);
    EXPECT_NEAR(static_cast<double>(audio->frames()), 96000.0 - 24000.0, 1.0);
    // The first kept frame is the sine at 0.5 s.
    const auto reference = sine(440.0, 48000.0, 96000);
    // The comparison starts 100 frames in and allows 1e-3 against a sine made at 48 kHz.
    for (std::int64_t i = 100; i < 200; ++i)
        ASSERT_NEAR(audio->left[i], reference[static_cast<std::size_t>(24000 + i)], 1e-3) << i;
}

TEST(CaptureProcessor, NothingHappensOnceTheBufferIsGone) {
    auto gate = std::make_shared<CaptureGate>();
    gate->keepEverything();
    auto ring = std::make_shared<MonitorRing>(1000);
    auto buffer = std::make_shared<RecordingBuffer>(1000);
    CaptureProcessor processor(48000.0, 1, gate, buffer, ring);
    // The processor was given the buffer, not its ownership; once the last shared pointer goes,
    // process stores nothing, and the ring also stays empty.
    buffer.reset();
    const auto x = counting(100);
    const float* in[] = {x.data()};
    processor.process(in, 100, 1.0);
    processor.finish();
    EXPECT_EQ(ring->stored(), 0);
    // A rate of 0 is rejected in the constructor with PlatformError, whatever the other arguments.
    EXPECT_THROW(CaptureProcessor(0.0, 1, gate, std::weak_ptr<RecordingBuffer>(), nullptr), PlatformError);
}

TEST(StampTrack, SettlesOnTheFirstSteadyTimesWhateverTheBlockSize) {
    // Frame 0 at 100 s, times ±1.5 ms: steady (0.2, 12 s), 0.5 s off until 1.1 s, ramping until 1.3 s,
    // drifting 6 ms/s, ramping to a 2-s end (the latest nearest); never one block's time, nor none.
    for (const double block : {0.01, 0.1, 0.3, 0.45, 0.5})
        for (int shape = 0; shape < 6; ++shape) {
            // Drift (shape 4) runs only with blocks up to 0.1 s, and the slow ramp to 2 s (shape
            // 5) only with 0.01-s blocks.
            if ((shape == 4 && block > 0.1) || (shape == 5 && block > 0.01)) continue;
            StampTrack track;
            // k alternates between 0 and 1, so each stamp is ±1.5 ms about 100 s plus its shape's
            // error. Shape 2 is 0.5 s early before 1.1 s. Shape 3 is 0.5 s early until 0.7 s and
            // ramps to true by 1.3 s. Shape 5 is still about 0.067 s early at its 2-s end.
            for (double at = 0.0, k = 0.0; at < (shape == 0 ? 0.2 : shape == 5 ? 2.0 : 12.0); at += block, k = 1.0 - k)
                track.add(at, 100.0 + (k - 0.5) * 0.003 - 0.5 * (shape == 2 && at < 1.1) +
                                  (shape == 3) * -0.5 * std::clamp((1.3 - at) / 0.6, 0.0, 1.0) + (shape == 4) * 0.006 * std::max(at - 1.0, 0.0) +
                                  (shape == 5) * -0.5 * std::clamp((2.2 - at) / 1.5, 0.0, 1.0));
            ASSERT_TRUE(track.settledStart());
            // Shape 4 is allowed 5 ms for its drift and shape 5 0.15 s, since its times never
            // reach the truth.
            EXPECT_NEAR(*track.settledStart(), 100.0, shape == 4 ? 0.005 : shape == 5 ? 0.15 : 0.002) << block << " s, shape " << shape;
        }
    EXPECT_FALSE(StampTrack().settledStart());
}
