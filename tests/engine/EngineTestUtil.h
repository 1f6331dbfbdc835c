/*
 * Small helpers that build an Engine, apply parameters given as JSON text, and render into scratch
 * buffers that are thrown away, so tests can advance engine state without reading the output.
 */
#pragma once

#include "engine/Engine.h"
#include "engine/EngineParams.h"
#include "engine/VoiceMath.h"

#include <juce_core/juce_core.h>

#include <memory>

// Parses JSON for a parameter object or value.
inline juce::var json (const char* text)
{
    return juce::JSON::parse (juce::String::fromUTF8 (text));
}

inline void applyJson (Engine& e, const char* text)
{
    applyEngineParams (e, json (text));
}

inline std::unique_ptr<Engine> makeEngine (double sr = 48000, uint32_t seed = 12345)
{
    return std::make_unique<Engine> (sr, seed);
}

inline void renderSamples (Engine& e, int n)
{
    std::vector<float> l ((size_t) n), r ((size_t) n);
    e.render (l.data(), r.data(), n);
}
