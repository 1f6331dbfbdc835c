// Instructions that each block retires on the audio thread, counted by callgrind, for machines whose
// processors give no hardware counters (virtual machines). Run under callgrind, one file per block
// and thread:
//   valgrind --tool=callgrind --separate-threads=yes --collect-atstart=no --dump-line=no \
//       --callgrind-out-file=DIR/cg.out processor_bench --benchmark_filter=BM_BlockInstructions
//   node bench/processor/block-instructions.js DIR
// Each block's dump is named by its index and where it starts in the head's 512-sample partitions.
// Outside valgrind the benchmark only plays the blocks.
#include "BenchAccess.h"

#include <benchmark/benchmark.h>

#if __has_include(<valgrind/callgrind.h>)
 #include <valgrind/callgrind.h>
#else
 #define CALLGRIND_TOGGLE_COLLECT
 #define CALLGRIND_DUMP_STATS_AT(name) (void) (name)
#endif

#include <chrono>
#include <string>
#include <thread>

using TA = GorrakinProcessorTestAccess;

namespace
{
void BM_BlockInstructions (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int block = (int) state.range (1);
    const char* const space = state.range (0) == 0 ? "Pine Forest" : "Deep Lair";
    constexpr double rate = 48000.0;

    GorrakinProcessor p;
    p.applyPlace (juce::JSON::parse (juce::String ("{\"sel\":\"") + space + "\"}"));
    p.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);

    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
    p.processBlock (buffer, note);

    // Under valgrind the response takes minutes to arrive.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes (20);
    while ((! TA::spaceActive (p) || TA::irSize (p) < 1000 || TA::tailSize (p) < 1000)
           && std::chrono::steady_clock::now() < giveUp)
    {
        juce::MidiBuffer none;
        p.processBlock (buffer, none);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    if (TA::tailSize (p) < 1000)
    {
        state.SkipWithError ("impulse response was not loaded");
        return;
    }
    for (int i = 0; i < (int) (0.2 * rate) / block + 1; ++i)
    {
        juce::MidiBuffer none;
        p.processBlock (buffer, none);
    }

    const int blocks = (int) state.range (2);
    BlockProbe probe ((size_t) blocks);
    TA::attachProbe (p, &probe);

    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer none;
            CALLGRIND_TOGGLE_COLLECT;
            p.processBlock (buffer, none);
            CALLGRIND_TOGGLE_COLLECT;
            benchmark::DoNotOptimize (buffer.getReadPointer (0));

            const auto& r = probe[probe.size() - 1];
            const auto phase = r.position < 0 ? -1 : (int) (r.position % SpaceConvolution::innerHeadSize);
            const auto name = "block " + std::to_string (b) + " phase " + std::to_string (phase);
            CALLGRIND_DUMP_STATS_AT (name.c_str());

            // Real time for the tail worker, which the audio thread never waits for.
            std::this_thread::sleep_for (std::chrono::microseconds ((int) (1e6 * block / rate)));
        }
    }

    TA::attachProbe (p, nullptr);
}
} // namespace

// range(0) space (0 Pine Forest, 1 Deep Lair), range(1) block, range(2) blocks counted (1536: 2 s at
// block 64, for the spread of the counts over a longer stretch of the held note).
BENCHMARK (BM_BlockInstructions)
    ->ArgNames ({ "space", "block", "blocks" })
    ->ArgsProduct ({ { 0, 1 }, { 64, 128 }, { 64, 1536 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
