#pragma once

#include "engine/Engine.h"
#include "processor/ThreadWake.h"

#include <juce_core/juce_core.h>

#include <atomic>

// A spare voice engine made ahead of need, off the audio thread, so that the audio thread can replace
// a broken engine without allocating, freeing or drawing a seed. A thread of its own frees the engines
// the audio thread retires and makes the next spare, with a seed from its own generator (seeded from
// JUCE's system generator when the spare is created).
class EngineSpare : private juce::Thread
{
public:
    // lookMs: how long the thread sleeps between looks when nothing wakes it (tests lengthen it).
    explicit EngineSpare (int lookMs = 1000);
    ~EngineSpare() override;

    // Any thread but the audio thread: from now on spares are made for this rate. Makes one at once.
    void prepare (double sampleRate);

    // Audio thread. take gives the spare for sampleRate (nullptr when none is ready); retire hands an
    // engine over to be freed and fails, keeping nothing, while the previous one is still waiting.
    Engine* take (double sampleRate) noexcept;
    bool canRetire() const noexcept { return retired.load() == nullptr; }
    bool retire (Engine* e) noexcept;

    // A replacement can be made: a spare is waiting and the last retired engine has been freed.
    bool isReady() const noexcept { return spare.load() != nullptr && retired.load() == nullptr; }

private:
    void run() override;
    void refill();
    Engine* make (double sampleRate);

    std::atomic<Engine*> spare { nullptr };
    std::atomic<Engine*> retired { nullptr };
    std::atomic<double> rate { 0.0 };
    juce::CriticalSection makeLock;   // prepare and the thread, never the audio thread
    juce::Random random;
    ThreadWake needed;                // take and retire wake the thread
    const int lookMs;

    JUCE_DECLARE_NON_COPYABLE (EngineSpare)
};
