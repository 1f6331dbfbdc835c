// Render cost of the voice engine. The "rtf" counter is the real-time factor:
// seconds of audio rendered per second of CPU time, on one core.

#include "engine/Engine.h"
#include "engine/EngineParams.h"
#include "engine/SampleSteps.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Samples per render call; rtf counts whole blocks of this size.
constexpr int blockSize = 512;

enum class Voice { silenceAfterNote, silenceLongAfterNote, defaultHold, roarVoice2Growl, maxSubSteps };

// Builds an engine at sr with a fixed seed and applies the voice's parameters and notes. It then
// renders one second, so timing starts after the attack.
std::unique_ptr<Engine> prepare (Voice voice, double sr)
{
    auto e = std::make_unique<Engine> (sr, 12345u);
    const char* params = R"({"lungs": 30})";
    if (voice == Voice::roarVoice2Growl)
        params = R"({"lungs": 30, "voice2": 0.6, "ratio2": 1.5, "growl": 0.9})";
    else if (voice == Voice::maxSubSteps)
        params = R"({"lungs": 30, "pitch": 3000, "voice2": 1, "ratio2": 3, "growl": 1})";
    // Every voice starts from lungs 30; the two heavier voices add their own keys.
    applyEngineParams (*e, juce::JSON::parse (params));

    switch (voice)
    {
        case Voice::silenceAfterNote:
        // Both silence voices play key 60 as defaultHold does, then release it further down.
        case Voice::silenceLongAfterNote: e->noteOn (60, 100); break;
        case Voice::defaultHold: e->noteOn (60, 100); break;
        // Two notes held at once.
        case Voice::roarVoice2Growl: e->noteOn (60, 100); e->noteOn (36, 110); break;
        case Voice::maxSubSteps: e->noteOn (96, 127); break;
    }

    std::vector<float> l ((size_t) blockSize), r ((size_t) blockSize);
    const int warmUp = (int) sr; // one second
    // The loop runs whole blocks, so the warm-up rounds up: at 48000 Hz it is 94 blocks, or 48128
    // samples.
    for (int done = 0; done < warmUp; done += blockSize)
        e->render (l.data(), r.data(), blockSize);

    if (voice == Voice::silenceAfterNote || voice == Voice::silenceLongAfterNote)
    {
        // let the breath die away; after 20 s every decaying state has reached its end
        const int rest = (voice == Voice::silenceAfterNote ? 5 : 20) * (int) sr;
        e->noteOff (60);
        for (int done = 0; done < rest; done += blockSize)
            e->render (l.data(), r.data(), blockSize);
    }
    return e;
}

void renderBench (benchmark::State& state, Voice voice, int lanes = 0)
{
    // The sample rate is the benchmark's argument, one of those set by GORRAKIN_RATES.
    const double sr = (double) state.range (0);
    auto e = prepare (voice, sr);

    if (voice == Voice::maxSubSteps)
    {
        // Recomputes, from the engine's own members, the value that drives the sub-step fold. If a
        // parameter change moves the count off 32, the run is skipped with an error instead of
        // timing less work.
        const double S = std::exp (e->lf) / voice::FMODEL / std::pow (e->Q, 0.85) / e->slS;
        if (voice::foldSubSteps (S * e->r2) != 32)
        {
            state.SkipWithError ("sub-step count is not at its cap");
            return;
        }
    }
    // The silence cases are skipped when Pl is above 0 or uf above 1e-4 after the rest, so their
    // figures come only from engines that pass this check.
    if ((voice == Voice::silenceAfterNote || voice == Voice::silenceLongAfterNote) && (e->Pl > 0 || e->uf > 1e-4))
    {
        state.SkipWithError ("voice not silent");
        return;
    }

    std::vector<float> l ((size_t) blockSize), r ((size_t) blockSize);
    for (auto _ : state)
    {
        // With lanes 0, render picks the width itself; 2 or 4 forces that width through
        // renderWith.
        if (lanes > 0)
            e->renderWith (lanes, l.data(), r.data(), blockSize);
        else
            e->render (l.data(), r.data(), blockSize);
        // Keeps the rendered output and its stores from being optimised away.
        benchmark::DoNotOptimize (l.data());
        benchmark::ClobberMemory();
    }
    // Labels results where the requested width is more than this processor runs.
    if (lanes > Engine::widestLanes())
        state.SetLabel ("the processor runs " + std::to_string (Engine::widestLanes()) + " lanes");
    // Seconds of audio rendered, which kIsRate divides by the run's time. Example: 10000
    // iterations at 48000 Hz are 10000 * 512 / 48000 = 106.7 s of audio, so 1 s of run time gives
    // rtf 106.7.
    state.counters["rtf"] = benchmark::Counter ((double) state.iterations() * blockSize / sr,
                                                benchmark::Counter::kIsRate);
}

void BM_SilenceAfterNote (benchmark::State& state) { renderBench (state, Voice::silenceAfterNote); }
void BM_SilenceLongAfterNote (benchmark::State& state) { renderBench (state, Voice::silenceLongAfterNote); }

// The same with denormals flushed, as an audio callback under juce::ScopedNoDenormals
// runs it (the engine clears its tiny states itself, so both should cost the same).
void BM_SilenceAfterNoteNoDenormals (benchmark::State& state)
{
    // Flushing holds for the whole of renderBench, warm-up and rest included.
    const juce::ScopedNoDenormals noDenormals;
    renderBench (state, Voice::silenceAfterNote);
}
void BM_DefaultVoiceHold (benchmark::State& state) { renderBench (state, Voice::defaultHold); }
void BM_RoarSecondVoiceGrowl (benchmark::State& state) { renderBench (state, Voice::roarVoice2Growl); }
void BM_MaxFoldSubSteps (benchmark::State& state) { renderBench (state, Voice::maxSubSteps); }

// Each width of lanes on its own (render takes the widest the processor runs):
// Portable is the code every processor runs, Avx2 the four lanes.
void BM_DefaultVoiceHoldPortable (benchmark::State& state) { renderBench (state, Voice::defaultHold, 2); }
void BM_MaxFoldSubStepsPortable (benchmark::State& state) { renderBench (state, Voice::maxSubSteps, 2); }
void BM_DefaultVoiceHoldAvx2 (benchmark::State& state) { renderBench (state, Voice::defaultHold, 4); }
void BM_MaxFoldSubStepsAvx2 (benchmark::State& state) { renderBench (state, Voice::maxSubSteps, 4); }

// One tick of a held default voice at 48 kHz, without a whole block around it.
void BM_Tick (benchmark::State& state)
{
    auto e = prepare (Voice::defaultHold, 48000);
    for (auto _ : state)
    {
        e->tick();
        // Keeps the engine's state observable, so the tick is not dropped.
        benchmark::DoNotOptimize (e->lfT);
    }
}

// Makes and destroys one engine per iteration, at 48 kHz with seed 1.
void BM_Construction (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto e = std::make_unique<Engine> (48000, 1u);
        benchmark::DoNotOptimize (e.get());
    }
}
} // namespace

// Each render benchmark runs at 44.1, 48 and 96 kHz and reports microseconds per block.
#define GORRAKIN_RATES ->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond)
BENCHMARK (BM_SilenceAfterNote) GORRAKIN_RATES;
BENCHMARK (BM_SilenceAfterNoteNoDenormals) GORRAKIN_RATES;
BENCHMARK (BM_SilenceLongAfterNote) GORRAKIN_RATES;
BENCHMARK (BM_DefaultVoiceHold) GORRAKIN_RATES;
BENCHMARK (BM_RoarSecondVoiceGrowl) GORRAKIN_RATES;
BENCHMARK (BM_MaxFoldSubSteps) GORRAKIN_RATES;
BENCHMARK (BM_DefaultVoiceHoldPortable) GORRAKIN_RATES;
BENCHMARK (BM_MaxFoldSubStepsPortable) GORRAKIN_RATES;
BENCHMARK (BM_DefaultVoiceHoldAvx2) GORRAKIN_RATES;
BENCHMARK (BM_MaxFoldSubStepsAvx2) GORRAKIN_RATES;
BENCHMARK (BM_Tick)->Unit (benchmark::kNanosecond);
BENCHMARK (BM_Construction)->Unit (benchmark::kMicrosecond);
