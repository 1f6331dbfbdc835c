#pragma once

#include <cstdint>

// Call gestures (keys 36 to 47) and modifiers (keys 72 to 83).
namespace voice
{
struct EnvPoint
{
    double time, value;
};

// Breakpoint envelope of up to four points; the first point's time is 0.
struct Envelope
{
    int32_t n;
    EnvPoint pts[4];
};

// An optional group of three numbers (lfo: rate, effort depth, pitch depth;
// fall: start, slope, floor).
struct OptionalTriple
{
    int32_t present;
    double v[3];
};

struct GestureShape
{
    double dur;
    Envelope P, pit, jaw, rough, growl;
    double abd, wet, trill, fric;
    OptionalTriple lfo, fall;
    double rel, relPit, relGrowl;
    bool pant;
};

constexpr int numGestures = 12;
constexpr int numMods = 12;

extern const char* const GNAMES[numGestures];
extern const char* const MODS[numMods];
extern const GestureShape GEST[numGestures];

// Value of an envelope at a time in seconds.
double env (const Envelope& e, double time) noexcept;
} // namespace voice
