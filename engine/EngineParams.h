#pragma once

#include "VoiceTables.h"

#include <juce_core/juce_core.h>

#include <string>

class Engine;

// Numeric value of a var: numbers and booleans convert, a string gives its
// leading number (0 when none), anything else gives fallback.
double varToDouble (const juce::var& v, double fallback);

// A parameter object read into plain values, ready to be copied into an engine.
struct EngineParamSet
{
    enum class Shape { none, name, areas };

    bool valid = false;   // the value was an object
    bool has[voice::numParams] {};
    double value[voice::numParams] {};
    Shape shape = Shape::none;
    std::string shapeName;
    double shapeAreas[voice::NSEG] {};
};

// Reads the recognised keys of a parameter object; a value that is not an object gives an empty set.
EngineParamSet parseEngineParams (const juce::var& params);

// Copies a parsed set into the engine and recomputes its derived values, without allocating:
// the shape name is swapped in, so set keeps the engine's old name (to be freed by the caller).
// An empty set (from a value that is not an object) changes nothing.
void applyEngineParams (Engine& engine, EngineParamSet& set) noexcept;

// Both steps in one.
void applyEngineParams (Engine& engine, const juce::var& params);
