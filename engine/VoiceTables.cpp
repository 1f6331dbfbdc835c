/*
 * Keeps the parameter names and their defaults in two arrays that are paired by index, along with
 * the segment weights and nine named throat shapes of eight numbers each. findParam and findShape
 * map a name to its index by linear search and return -1 when the name is not found.
 */
#include "VoiceTables.h"

namespace voice
{
const char* const paramNames[numParams] = {
    "size", "pitch", "tract", "jaw", "jawFollow", "flesh", "press", "power", "edge", "snap", "rough",
    "chaos", "couple", "voice2", "ratio2", "growl", "growlHz", "noise", "hiss", "wet", "lungs",
    "inhale", "attack", "release", "glide", "vibRate", "vibDepth", "trillRate", "drift",
    "pitchFollow", "scoop", "bend", "chest", "chestHz", "stiffness", "distance", "gain", "trim"
};

// Each default matches paramNames at the same index; for example, index 1, "pitch", defaults to
// 150.
const double paramDefaults[numParams] = {
    1, 150, 40, 0.3, 0.6, 0.3, 0.35, 0.6, 0.4, 0, 0.3,
    0.3, 0.35, 0, 1.5, 0.2, 30, 0.3, 0.3, 0.1, 6,
    0, 0.06, 0.25, 0.04, 5, 0.1, 22, 0.3,
    2, 2, 7, 0.3, 120, 0.5, 0, 0.8, 1
};

const double SEGW[NSEG] = { 0.9, 1.25, 0.8, 1.1, 1.3, 0.85, 1.05, 0.75 };

const ThroatShape SHAPES[numShapes] = {
    { "cat",     { 1.2, 2.5, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0 } },
    { "ape",     { 0.8, 1.6, 1.2, 2.5, 4.0, 5.0, 4.0, 3.0 } },
    { "snout",   { 1.0, 1.5, 2.0, 2.2, 2.2, 2.0, 1.8, 1.6 } },
    { "dragon",  { 1.5, 3.0, 5.0, 4.0, 5.0, 7.0, 9.0, 12.0 } },
    { "beak",    { 0.5, 0.9, 1.4, 1.6, 1.2, 0.9, 0.7, 0.5 } },
    { "serpent", { 0.6, 0.7, 0.8, 0.8, 0.7, 0.6, 0.5, 0.35 } },
    { "sac",     { 1.0, 6.0, 9.0, 6.0, 2.0, 2.5, 3.0, 2.5 } },
    { "horn",    { 0.8, 0.9, 1.0, 1.2, 1.6, 2.4, 4.0, 8.0 } },
    { "chitin",  { 0.3, 0.5, 0.4, 0.6, 0.4, 0.6, 0.5, 0.6 } },
};

// An exact, case-sensitive comparison, so "pitch" returns 1 while "Pitch" returns -1.
int findParam (std::string_view key) noexcept
{
    for (int i = 0; i < numParams; ++i)
        if (key == paramNames[i])
            return i;
    return -1;
}

// Works like findParam over the shape names; for example, "horn" returns 7.
int findShape (std::string_view name) noexcept
{
    for (int i = 0; i < numShapes; ++i)
        if (name == SHAPES[i].name)
            return i;
    return -1;
}
} // namespace voice
