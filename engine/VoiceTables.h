#pragma once

#include <cstddef>
#include <string_view>

// Voice parameters, throat shapes and the model constants.
namespace voice
{
constexpr int numParams = 38;

// Index of each numeric parameter in Engine::p.
namespace Param
{
enum : int
{
    size, pitch, tract, jaw, jawFollow, flesh, press, power, edge, snap, rough, chaos, couple,
    voice2, ratio2, growl, growlHz, noise, hiss, wet, lungs, inhale, attack, release, glide,
    vibRate, vibDepth, trillRate, drift, pitchFollow, scoop, bend, chest, chestHz, stiffness,
    distance, gain, trim
};
}

extern const char* const paramNames[numParams];
extern const double paramDefaults[numParams];

// Index of a parameter key (exact bytes), or -1.
int findParam (std::string_view key) noexcept;

constexpr int NSL = 5;
constexpr int NSL2 = 3;
constexpr int NSEG = 8;
constexpr double TP = 6.283185307179586;
constexpr double KLONG = 0.05;
constexpr double CHK = 0.016;
constexpr double M1 = 0.125, M2 = 0.025;
constexpr double K1 = 0.08, K2 = 0.008;
constexpr double KC = 0.025;
constexpr double RR = 0.02;
constexpr double D1 = 0.25, D2 = 0.05;
constexpr double LG = 1.4;
constexpr double RHO = 0.00113;
constexpr double FMODEL = 148;
constexpr double RSUB = 0.006;
constexpr double PUNIT = 0.0066;
constexpr int CT = 32;
constexpr int TB = 4096;
constexpr int stN = 2048;
constexpr int strobeValues = 11;

extern const double SEGW[NSEG];

struct ThroatShape
{
    const char* name;
    double areas[NSEG];
};

constexpr int numShapes = 9;
extern const ThroatShape SHAPES[numShapes];

// Row of a throat-shape name (exact bytes), or -1.
int findShape (std::string_view name) noexcept;
} // namespace voice
