/*
 * Keeps the place settings and derives the dry and wet gain targets from them. It rebuilds the
 * space's impulse response on the pool thread and hands it to the audio thread through handOver,
 * and a generation counter lets a newer build cancel older ones.
 */
#include "processor/GorrakinProcessor.h"

#include "processor/spaces/ImpulseResponse.h"
#include "processor/spaces/Spaces.h"

void GorrakinProcessor::applyPlace (const juce::var& v)
{
    const juce::ScopedLock lock (stateLock);
    setPlace (parsePlace (v, place));
}

void GorrakinProcessor::setPlace (const PlaceSettings& ps)
{
    // juce::CriticalSection is reentrant, so taking it again here and in buildSpace under
    // applyPlace's lock does not block.
    const juce::ScopedLock lock (stateLock);
    place = ps;

    const auto gains = placeGainTargets (ps);
    dryTarget = gains.dry;
    wetTarget = gains.wet;

    if (placeNeedsRebuild (ps, hasBuilt, lastBuilt, builtSampleRate, engineSampleRate))
        buildSpace();
}

void GorrakinProcessor::buildSpace()
{
    const juce::ScopedLock lock (stateLock);

    lastBuilt = place;
    hasBuilt = true;
    builtSampleRate = engineSampleRate;

    const int32_t gen = ++buildGeneration;
    const int index = findSpace (spaceKey (place).toStdString());

    if (index < 0)
    {
        spaceActive = false;
        return;
    }

    pool.addJob ([this, gen, index, ps = place, rate = builtSampleRate]
    {
        // The generation is checked after the pause, so a build superseded during it never starts
        // its work.
        juce::Thread::sleep (60);

        if (buildGeneration.load() != gen)
            return;

        const auto response = build (SPACES[index], rate, ps.size, ps.bright);
        ++responsesBuilt;

        if (afterGenerating)
            afterGenerating();

        if (buildGeneration.load() != gen)
            return;

        const int n = (int) response.left.size();
        if (n == 0)
            return;

        auto pending = SpaceConvolution::makeResponse (response.left.data(), response.right.data(), n, rate,
                                                       convolution.splitLength());
        handOver.publish (std::move (pending));

        // Only the latest build turns the space on.
        if (buildGeneration.load() == gen)
            spaceActive = true;
    });
}
