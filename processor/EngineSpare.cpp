#include "processor/EngineSpare.h"

#include "processor/VoiceSettings.h"

EngineSpare::EngineSpare (int look)
    : juce::Thread ("Engine spare"), random (juce::Random::getSystemRandom().nextInt64()), lookMs (look)
{
    startThread();
}

EngineSpare::~EngineSpare()
{
    signalThreadShouldExit();
    needed.notify();
    stopThread (10000);
    delete spare.exchange (nullptr);
    delete retired.exchange (nullptr);
}

Engine* EngineSpare::make (double sampleRate)
{
    auto* e = new Engine (sampleRate, (uint32_t) random.nextInt());
    VoiceSettings::reserveName (*e);
    return e;
}

void EngineSpare::prepare (double sampleRate)
{
    const juce::ScopedLock lock (makeLock);
    rate = sampleRate;
    auto* fresh = make (sampleRate);
    delete spare.exchange (fresh);
}

Engine* EngineSpare::take (double sampleRate) noexcept
{
    Engine* e = spare.exchange (nullptr);
    needed.notify();

    if (e == nullptr || juce::exactlyEqual (e->sr, sampleRate))
        return e;

    // Made for another rate (a prepare is changing it): leave it for the thread.
    Engine* none = nullptr;
    if (! spare.compare_exchange_strong (none, e) && ! retire (e))
        delete e;   // unreachable while prepare and the audio thread do not overlap

    return nullptr;
}

bool EngineSpare::retire (Engine* e) noexcept
{
    Engine* expected = nullptr;

    if (! retired.compare_exchange_strong (expected, e))
        return false;

    needed.notify();
    return true;
}

void EngineSpare::refill()
{
    delete retired.exchange (nullptr);

    const juce::ScopedLock lock (makeLock);
    const double r = rate.load();

    if (spare.load() == nullptr && r > 0)
        spare = make (r);
}

void EngineSpare::run()
{
    // The audio thread's take and retire wake it (a non-blocking notify); the look now and then is
    // only in case a wake is missing. The safety net replaces at most about once a second.
    while (! threadShouldExit())
    {
        refill();
        needed.wait (lookMs);
    }
}
