#pragma once

#include <juce_core/juce_core.h>

class Engine;

// Numeric value of a var: numbers and booleans convert, a string gives its
// leading number (0 when none), anything else gives fallback.
double varToDouble (const juce::var& v, double fallback);

// Copies the recognised keys of a parameter object into the engine and
// recomputes its derived values; a value that is not an object does nothing.
void applyEngineParams (Engine& engine, const juce::var& params);
