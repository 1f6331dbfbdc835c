#include "processor/GorrakinProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

struct GorrakinProcessorTestAccess
{
    static int irSize (GorrakinProcessor& p) { return p.convolution.getCurrentIRSize(); }
    static bool spaceActive (GorrakinProcessor& p) { return p.spaceActive.load(); }
};

namespace
{
constexpr double sampleRate = 48000.0;

// The whole processBlock with the default preset holding a note, in the space range(1) names:
// 0 "Pine Forest", 1 "Deep Lair" (the longest response). range(0) is the block size.
void BM_ProcessBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int block = (int) state.range (0);
    const char* space = state.range (1) == 0 ? "Pine Forest" : "Deep Lair";

    GorrakinProcessor p;
    p.applyPlace (juce::JSON::parse (juce::String ("{\"sel\":\"") + space + "\"}"));
    p.prepareToPlay (sampleRate, block);

    juce::AudioBuffer<float> buffer (2, block);
    auto run = [&] (bool withNote)
    {
        juce::MidiBuffer midi;
        if (withNote)
            midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
        p.processBlock (buffer, midi);
    };

    // Let the response be built, loaded by the convolution and cross-faded in.
    run (true);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while ((! GorrakinProcessorTestAccess::spaceActive (p) || GorrakinProcessorTestAccess::irSize (p) < 1000)
           && std::chrono::steady_clock::now() < giveUp)
    {
        run (false);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    if (GorrakinProcessorTestAccess::irSize (p) < 1000)
    {
        state.SkipWithError ("impulse response was not loaded");
        return;
    }
    for (int i = 0; i < (int) (0.2 * sampleRate) / block + 1; ++i)
        run (false);

    std::vector<double> times;
    times.reserve (1 << 22);
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        run (false);
        const auto t1 = std::chrono::steady_clock::now();
        if (times.size() < times.capacity())
            times.push_back (std::chrono::duration<double> (t1 - t0).count());
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    std::sort (times.begin(), times.end());
    const double worst = times.empty() ? 0.0 : times.back();
    const double p999 = times.empty() ? 0.0 : times[(size_t) ((double) (times.size() - 1) * 0.999)];

    const double blockSeconds = block / sampleRate;
    // Share of real time taken on average (1 = all of it) and by the slowest single block.
    state.counters["rtFraction"] = benchmark::Counter (blockSeconds, benchmark::Counter::kIsIterationInvariantRate
                                                                         | benchmark::Counter::kInvert);
    state.counters["worstBlockFraction"] = worst / blockSeconds;
    state.counters["worstBlockUs"] = worst * 1e6;
    state.counters["p999BlockFraction"] = p999 / blockSeconds;
    state.counters["irSamples"] = GorrakinProcessorTestAccess::irSize (p);
}
} // namespace

BENCHMARK (BM_ProcessBlock)
    ->ArgsProduct ({ { 64, 128, 512 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (3.0);
