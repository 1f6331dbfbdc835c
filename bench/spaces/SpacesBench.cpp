// Cost of generating impulse responses, and of convolving a voice with the longest one.

#include "processor/spaces/ImpulseResponse.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
constexpr double sampleRate = 48000;

const SpaceRecord& space (const char* name)
{
    return SPACES[findSpace (name)];
}

void buildSpace (benchmark::State& state, const char* name)
{
    const auto& sp = space (name);
    size_t length = 0;
    for (auto _ : state)
    {
        auto ir = build (sp, sampleRate, 1, 1);
        length = ir.left.size();
        benchmark::DoNotOptimize (ir.left.data());
    }
    state.counters["samples"] = (double) length;
}

// The shortest response at 48000 Hz (39761 samples) and the longest (the 480000-sample cap).
void BM_BuildShortest (benchmark::State& state) { buildSpace (state, "Birch Grove"); }
void BM_BuildLongest (benchmark::State& state)  { buildSpace (state, "Deep Lair"); }

// Stereo convolution with the longest response, one block of state.range(0) samples per iteration.
// range(1): 0 for the default (uniform, zero latency), otherwise the head size of a non-uniform one.
void BM_Convolution (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const int head = (int) state.range (1);

    auto conv = head > 0 ? std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { head })
                         : std::make_unique<juce::dsp::Convolution>();

    const auto ir = build (space ("Deep Lair"), sampleRate, 1, 1);
    const int n = (int) ir.left.size();
    juce::AudioBuffer<float> irBuffer (2, n);
    irBuffer.copyFrom (0, 0, ir.left.data(), n);
    irBuffer.copyFrom (1, 0, ir.right.data(), n);

    conv->prepare ({ sampleRate, (juce::uint32) block, 2 });
    conv->loadImpulseResponse (std::move (irBuffer), sampleRate, juce::dsp::Convolution::Stereo::yes,
                               juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

    juce::AudioBuffer<float> audio (2, block);
    juce::Random rng (1);
    auto fill = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                audio.setSample (ch, i, rng.nextFloat() * 0.2f - 0.1f);
    };

    // Wait for the background loader, then let the cross-fade from the empty response finish.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (conv->getCurrentIRSize() != n && std::chrono::steady_clock::now() < giveUp)
    {
        fill();
        juce::dsp::AudioBlock<float> b (audio);
        conv->process (juce::dsp::ProcessContextReplacing<float> (b));
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    if (conv->getCurrentIRSize() != n)
    {
        state.SkipWithError ("impulse response was not loaded");
        return;
    }
    for (int i = 0; i < (int) (0.1 * sampleRate) / block + 1; ++i)
    {
        juce::dsp::AudioBlock<float> b (audio);
        conv->process (juce::dsp::ProcessContextReplacing<float> (b));
    }

    fill();
    double worst = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        juce::dsp::AudioBlock<float> b (audio);
        conv->process (juce::dsp::ProcessContextReplacing<float> (b));
        benchmark::DoNotOptimize (audio.getReadPointer (0));
        worst = std::max (worst, std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
    }

    // Share of one core that real-time playback would take (1 = all of it), from the mean time per block.
    state.counters["cpuShare"] = benchmark::Counter ((double) block / sampleRate,
                                                     benchmark::Counter::kIsIterationInvariantRate
                                                         | benchmark::Counter::kInvert);
    state.counters["latency"] = conv->getLatency();
    // The slowest single block, against the block's own duration in microseconds.
    state.counters["worstUs"] = worst;
    state.counters["blockUs"] = 1e6 * block / sampleRate;
}
} // namespace

BENCHMARK (BM_BuildShortest)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BuildLongest)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Convolution)
    ->ArgsProduct ({ { 64, 128, 256, 512 }, { 0, 256, 512, 1024 } })
    ->Unit (benchmark::kMicrosecond);
