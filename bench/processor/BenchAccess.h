#pragma once

#include "engine/EngineParams.h"
#include "processor/GorrakinProcessor.h"

#include <cstdint>
#include <memory>

// Reaches the processor's private state for the benchmarks and the render check.
struct GorrakinProcessorTestAccess
{
    using P = GorrakinProcessor;

    static int irSize (P& p) { return p.convolution.getCurrentIRSize(); }
    static int tailSize (P& p) { return p.convolution.getTailIRSize(); }
    static int splitLength (P& p) { return p.convolution.splitLength(); }
    static bool voiceResting (P& p) { return p.restingEngine != nullptr && p.restingEngine == p.voiceEngine.get(); }
    static void setRestSkip (P& p, bool on) { p.restSkip = on; }
    static void setPassOverSilence (P& p, bool on) { p.convolution.setPassOverSilence (on); }
    static int64_t headSkipped (P& p) { return p.convolution.getHeadSkipped(); }
    static int64_t tailSkipped (P& p) { return p.convolution.getTailSkipped(); }
    static int64_t late (P& p) { return p.convolution.getLateSamples(); }
    static bool spaceActive (P& p) { return p.spaceActive.load(); }
    static int queuedJobs (P& p) { return p.pool.getNumJobs(); }
    static void single (P& p) { p.convolution.setLayout (SpaceConvolution::Layout::single); }

    // Stage times of every block into probe (nullptr: stop). Between blocks, on the audio thread.
    static void attachProbe (P& p, BlockProbe* probe)
    {
        p.probe = probe;
        p.convolution.setProbe (probe);
    }

    // From a known state: an engine of a known seed with the saved page state's parameters, the gains
    // at their targets, the limiter and the convolution's history cleared.
    static void restart (P& p, uint32_t seed)
    {
        auto e = std::make_unique<Engine> (p.engineSampleRate.load(), seed);
        applyEngineParams (*e, p.getSnapshot()["params"]);
        {
            const juce::SpinLock::ScopedLockType lock (p.engineLock);
            p.voiceEngine = std::move (e);
        }
        p.dryGain = p.dryTarget.load();
        p.wetGain = p.wetTarget.load();
        p.limiter.prepare (p.engineSampleRate.load());
        p.convolution.reset();
    }
};
