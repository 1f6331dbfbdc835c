/*
 * Gives the processor tests a friend struct that reads and sets the processor's private state,
 * plus WaitLimit, a deadline for loops that wait on another thread. Most members are one-line
 * getters. The rest build or swap the voice engine under the engine lock, take and give back a
 * waiting response as the audio thread would, install the after-generating callback, and poll the
 * pool or the spare until it is ready or time runs out. The tests reach it through the alias TA.
 */
#pragma once

#include "engine/EngineParams.h"
#include "processor/GorrakinProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// A time limit for loops that wait on another thread (a count of blocks would only hold on an idle machine).
struct WaitLimit
{
    // The deadline is fixed at construction, 30 s by default; open stays true until it passes.
    explicit WaitLimit (int ms = 30000) : end (std::chrono::steady_clock::now() + std::chrono::milliseconds (ms)) {}
    bool open() const { return std::chrono::steady_clock::now() < end; }
    std::chrono::steady_clock::time_point end;
};

// Reaches the processor's private state for tests.
struct GorrakinProcessorTestAccess
{
    using P = GorrakinProcessor;

    static Engine& engine (P& p) { return *p.voiceEngine; }
    static const Engine* enginePtr (P& p) { return p.voiceEngine.get(); }

    // Replaces the engine with one of a known seed holding the saved page state's parameters.
    static void seedEngine (P& p, uint32_t seed)
    {
        // The engine is built before the lock is taken, so the spin lock is held only for the
        // pointer swap.
        auto e = makeEngine (p.engineSampleRate.load(), seed, p.getSnapshot());
        const juce::SpinLock::ScopedLockType lock (p.engineLock);
        p.voiceEngine = std::move (e);
    }

    static std::unique_ptr<Engine> makeEngine (double rate, uint32_t seed, const juce::var& state)
    {
        auto e = std::make_unique<Engine> (rate, seed);
        // Only the state's params entry is applied, so the engine carries the page's parameters
        // with the given seed.
        applyEngineParams (*e, state["params"]);
        return e;
    }

    // A nonzero entry in the per-slot arrays reads as true.
    static bool noteDown (P& p, int slot) { return p.noteDown[(size_t) slot] != 0; }
    static bool sustained (P& p, int slot) { return p.sustained[(size_t) slot] != 0; }
    static bool sustainDown (P& p) { return p.sustainDown; }

    static int generation (P& p) { return p.buildGeneration.load(); }
    static bool spaceActive (P& p) { return p.spaceActive.load(); }
    static int responsesBuilt (P& p) { return p.responsesBuilt.load(); }
    // The callback runs after a response is generated; passing nullptr removes it.
    static void setAfterGenerating (P& p, std::function<void()> f) { p.afterGenerating = std::move (f); }
    static int queuedJobs (P& p) { return p.pool.getNumJobs(); }
    static bool responseWaiting (P& p) { return p.handOver.hasWaiting(); }

    // Takes the waiting response's length (0 when none) as the audio thread would, then returns it.
    static int takeWaitingLength (P& p)
    {
        // The length is read before the record is given back, so the hand-over can reclaim it.
        auto* r = p.handOver.take();
        if (r == nullptr)
            return 0;
        const int n = r->length;
        p.handOver.giveBack (r);
        return n;
    }

    static int irSize (P& p) { return p.convolution.getCurrentIRSize(); }
    static int tailIRSize (P& p) { return p.convolution.getTailIRSize(); }
    static int splitLength (P& p) { return p.convolution.splitLength(); }
    // True only when a resting engine is recorded and it is the current one.
    static bool voiceResting (P& p) { return p.restingEngine != nullptr && p.restingEngine == p.voiceEngine.get(); }
    static void setRestSkip (P& p, bool on) { p.restSkip = on; }
    static void setPassOverSilence (P& p, bool on) { p.convolution.setPassOverSilence (on); }
    static int64_t headSkipped (P& p) { return p.convolution.getHeadSkipped(); }
    static int64_t tailSkipped (P& p) { return p.convolution.getTailSkipped(); }
    static int64_t lateSamples (P& p) { return p.convolution.getLateSamples(); }
    static int activationResets (P& p) { return p.activationResets; }
    static int convolutionResets (P& p) { return p.convolutionResets; }

    static float dryGain (P& p) { return p.dryGain; }
    static float wetGain (P& p) { return p.wetGain; }
    static float dryTarget (P& p) { return p.dryTarget.load(); }
    static float wetTarget (P& p) { return p.wetTarget.load(); }
    static float gainCoeff (P& p) { return p.gainCoeff; }

    static void replaceBrokenEngine (P& p)
    {
        // Takes engineLock around the replacement, as seedEngine does around its swap.
        const juce::SpinLock::ScopedLockType lock (p.engineLock);
        p.replaceBrokenEngine();
    }

    // Waits until the safety net can replace an engine again (a spare waits, the last one is freed).
    static bool waitForSpare (P& p, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        // Polls every 2 ms and returns false once the timeout passes with no spare ready.
        while (! p.spares.isReady())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return true;
    }

    static juce::String cachedPresets (P& p) { return p.userPresetsText; }
    static void allowPresetsRetry (P& p) { p.presetsRetry.allowNow(); }

    // Waits until the pool has nothing queued or running.
    static bool waitForJobs (P& p, int timeoutMs = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < end)
        {
            // Returns true at the first poll that sees an empty pool, checked every 5 ms, and
            // false after the timeout.
            if (p.pool.getNumJobs() == 0)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return false;
    }
};

using TA = GorrakinProcessorTestAccess;
