// Renders of the processor's output, for comparing two builds sample by sample:
//   GORRAKIN_RENDER_DIR=DIR processor_bench --benchmark_filter=BM_RenderCheck
//   node bench/processor/render-check.js DIR_BEFORE DIR_AFTER
// Each case renders offline from a known state: a seeded engine, a space whose response is in place,
// every partition of the convolution starting at the same sample, then a note, a bend and a release.
// Without GORRAKIN_RENDER_DIR the cases are skipped.
#include "BenchAccess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using TA = GorrakinProcessorTestAccess;

namespace
{
const char* const renderSpaces[] = { "Pine Forest", "Deep Lair", "Open Plain", "Cathedral", "Dry" };

void BM_RenderCheck (benchmark::State& state)
{
    const char* dir = std::getenv ("GORRAKIN_RENDER_DIR");
    if (dir == nullptr)
    {
        state.SkipWithError ("GORRAKIN_RENDER_DIR is not set");
        return;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::String space = renderSpaces[state.range (0)];
    const int block = (int) state.range (1);
    const bool dry = space == "Dry";
    constexpr double rate = 48000.0;

    GorrakinProcessor p;
    p.applyPlace (juce::JSON::parse (dry ? juce::String ("{\"on\":false}") : "{\"sel\":\"" + space + "\"}"));
    p.prepareToPlay (rate, block);
    p.setNonRealtime (true);

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while ((TA::queuedJobs (p) > 0 || ! (dry || TA::spaceActive (p))) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    // From here on every sample reaches the convolution: count them to start on a whole partition.
    juce::AudioBuffer<float> buffer (2, block);
    int64_t fed = 0;
    const auto silence = [&] (int n)
    {
        juce::AudioBuffer<float> b (buffer.getArrayOfWritePointers(), 2, n);
        b.clear();
        juce::MidiBuffer none;
        p.processBlock (b, none);
        fed += n;
    };

    while (! dry && (TA::irSize (p) < 1000 || (TA::splitLength (p) > 0 && TA::tailSize (p) < 1000))
           && std::chrono::steady_clock::now() < giveUp)
    {
        silence (block);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    if (! dry && TA::irSize (p) < 1000)
    {
        state.SkipWithError ("impulse response was not loaded");
        return;
    }

    for (int i = 0; i < (int) (0.2 * rate) / block + 1; ++i)
        silence (block);

    constexpr int64_t partition = 65536;
    while (fed % partition != 0)
        silence ((int) std::min<int64_t> (block, partition - fed % partition));

    TA::restart (p, 20240611u);

    const int total = (int) (3.0 * rate);
    std::vector<float> out;
    out.reserve ((size_t) total * 2);

    for (auto _ : state)
    {
        for (int at = 0; at < total; at += block)
        {
            const int n = std::min (block, total - at);
            juce::AudioBuffer<float> b (buffer.getArrayOfWritePointers(), 2, n);
            b.clear();
            juce::MidiBuffer midi;
            const auto within = [&] (int t) { return t >= at && t < at + n; };
            if (within (5))
                midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 5 - at);
            if (within (24000))
                midi.addEvent (juce::MidiMessage::pitchWheel (1, 10000), 24000 - at);
            if (within (72000))
                midi.addEvent (juce::MidiMessage::noteOff (1, 57), 72000 - at);
            p.processBlock (b, midi);

            for (int i = 0; i < n; ++i)
            {
                out.push_back (b.getSample (0, i));
                out.push_back (b.getSample (1, i));
            }
        }
    }

    const auto file = juce::File (dir).getChildFile (space.replaceCharacter (' ', '-') + "-" + juce::String (block) + ".f32");
    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.data(), out.size() * sizeof (float));
    state.counters["late"] = (double) TA::late (p);
}
} // namespace

BENCHMARK (BM_RenderCheck)
    ->ArgNames ({ "space", "block" })
    ->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 37, 64, 128, 512 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
