// The project's playback under a recording, with the input not monitored and monitored, side by
// side in one run: takes through a private PulseAudio null sink (ALSA's pulse plugin, as on most
// desktops), the program's audio threads at the ordinary priority as most desktop users' are.
// The input is the sink's monitor, so each take holds what the sink played of the project (a
// steady level; the monitor plays at level 0, so it adds its stream and not its sound): every
// silent run of a millisecond or more in it is a hole the performer heard. Figures per mode: takes
// with a hole, holes, their milliseconds, and takes the program noted a dropout for. Run it beside
// busy loops to see what a loaded desktop does. TESSORAL_BENCH_TAKES sets the takes per mode (6).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "model/Defaults.h"
#include "transport/AudioDevices.h"
#include "transport/AudioRecorder.h"
#include "transport/PortAudioBackend.h"
#include "transport/PulseNullSink.h"

using namespace tessoral;

namespace {

struct ModeFigures {
    int takes = 0;
    int holed = 0;    // takes with a hole
    int holes = 0;
    double holeMs = 0.0;
    int noted = 0;    // takes the program noted a dropout for
};

// Silent runs (|x| < 0.01) of at least 48 frames in `audio`, past its first 50 ms (where the
// placement may lead in a few milliseconds of silence) and before its last 50 ms.
void countHoles(const AudioData& audio, ModeFigures& figures) {
    const std::int64_t from = 2400, to = audio.frames() - 2400;
    std::int64_t run = 0;
    bool holed = false;
    for (std::int64_t i = from; i <= to; ++i) {
        const bool quiet = i < to && std::abs(audio.left[static_cast<std::size_t>(i)]) < 0.01f;
        if (quiet) {
            ++run;
            continue;
        }
        if (run >= 48) {
            ++figures.holes;
            figures.holeMs += static_cast<double>(run) / 48.0;
            holed = true;
        }
        run = 0;
    }
    figures.holed += holed;
}

void RecordingPlaybackDropouts(benchmark::State& state) {
    if (bench::smoke()) {
        for (auto _ : state) {
        }
        state.SetLabel("skipped in smoke mode");
        return;
    }
    test::PulseNullSink pulse;
    if (!pulse.running()) {
        state.SkipWithError(("no PulseAudio null sink: " + pulse.whyNot()).c_str());
        return;
    }
    test::ScopedEnv alsa("ALSA_CONFIG_PATH", pulse.alsaConfig());
    test::ScopedEnv jack("JACK_NO_START_SERVER", "1");
    PortAudioBackend backend;
    for (int scan = 0; scan < 20 && !(AudioDevices::deviceID(backend, "ALSA/tessoral_out") &&
                                      AudioDevices::deviceID(backend, "ALSA/tessoral_monitor"));
         ++scan)
        backend.refreshDevices();
    MemoryDefaults defaults;
    defaults.set(AudioDevices::kOutputDeviceKey, std::string("ALSA/tessoral_out"));
    defaults.set(AudioDevices::kInputDeviceKey, std::string("ALSA/tessoral_monitor"));
    const test::NoRealtime ordinary;
    AudioRecorder recorder(backend, defaults);

    const char* wanted = std::getenv("TESSORAL_BENCH_TAKES");
    const int takes = wanted ? std::max(1, std::atoi(wanted)) : 6;
    constexpr double kSeconds = 6.0;
    const std::vector<float> level(static_cast<std::size_t>((kSeconds + 4.0) * 48000), 0.05f);
    RecordingSetup setup;
    setup.maximumFrames = static_cast<std::int64_t>(kSeconds * 48000) + 48000;
    setup.playback = AudioData(level, level);

    ModeFigures off, on;
    for (auto _ : state) {
        for (int take = 0; take < takes; ++take) {
            for (const bool monitored : {false, true}) {
                ModeFigures& figures = monitored ? on : off;
                setup.monitorLevel = monitored ? std::optional<float>(0.0f) : std::nullopt;
                try {
                    recorder.start(setup);
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (recorder.tick().position < kSeconds && std::chrono::steady_clock::now() < limit)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    const RecordedTake recorded = recorder.stop();
                    ++figures.takes;
                    figures.noted += recorded.deviceGaps;
                    countHoles(recorded.audio, figures);
                } catch (const std::exception&) {
                    // A take that did not start or held nothing counts as none.
                    try {
                        recorder.stop();
                    } catch (const std::exception&) {
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        }
    }
    for (const auto& [name, f] : {std::pair{"off", off}, std::pair{"on", on}}) {
        const std::string n = name;
        state.counters[n + "_takes"] = f.takes;
        state.counters[n + "_holed"] = f.holed;
        state.counters[n + "_holes"] = f.holes;
        state.counters[n + "_hole_ms"] = f.holeMs;
        state.counters[n + "_noted"] = f.noted;
    }
    state.SetLabel("monitoring off | on, " + std::to_string(takes) + " takes of 6 s each");
}

}  // namespace

BENCHMARK(RecordingPlaybackDropouts)->Unit(benchmark::kSecond)->Iterations(1);
