#pragma once

#include "engine/Engine.h"

#include <algorithm>
#include <cstring>

// A plain copy of what the page sets in an engine (parameters and throat shape), taken and given
// without allocating, so that the audio thread can rebuild a voice from it. A name longer than the
// copy holds is cut; it only matters under a drawn shape, where the name is not used.
struct VoiceSettings
{
    static constexpr size_t maxName = 31;

    double p[voice::numParams] {};
    char shapeName[maxName + 1] {};
    bool customShape = false;
    double customAreas[voice::NSEG] {};

    static VoiceSettings of (const Engine& e) noexcept
    {
        VoiceSettings s;
        std::copy (std::begin (e.p), std::end (e.p), std::begin (s.p));
        const size_t n = std::min (maxName, e.shapeName.size());
        std::memcpy (s.shapeName, e.shapeName.data(), n);
        s.shapeName[n] = 0;
        s.customShape = e.customShape;
        std::copy (std::begin (e.customAreas), std::end (e.customAreas), std::begin (s.customAreas));
        return s;
    }

    // The engine's name must have room for maxName characters (see reserveName) to stay allocation-free.
    void applyTo (Engine& e) const noexcept
    {
        std::copy (std::begin (p), std::end (p), std::begin (e.p));
        e.shapeName.assign (shapeName);
        e.customShape = customShape;
        std::copy (std::begin (customAreas), std::end (customAreas), std::begin (e.customAreas));
        e.updateDerived();
    }

    static void reserveName (Engine& e) { e.shapeName.reserve (maxName); }
};
