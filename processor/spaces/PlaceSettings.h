#pragma once

#include <juce_core/juce_core.h>

// The reverb settings that the page sends.
struct PlaceSettings
{
    juce::String sel { "Pine Forest" };  // space name; after parsePlace always one of the table's
    bool on = true;
    double mix = 0.3;     // dry (0) to wet (1)
    double size = 1;      // stretch of every time in the space
    double dist = 0;      // distance: lifts the wet level
    double bright = 1;    // scales how long the highs last
};

// The ranges parsePlace keeps the numbers in: those the page offers.
struct PlaceLimits
{
    static constexpr double mixMin = 0, mixMax = 1;
    static constexpr double sizeMin = 0.5, sizeMax = 2;
    static constexpr double distMin = 0, distMax = 1;
    static constexpr double brightMin = 0.5, brightMax = 2;
};

// sel when the reverb is on, else "Dry" (which names no space).
juce::String spaceKey (const PlaceSettings& ps);

// Reads a JSON value into a copy of current. Anything that is not an object leaves it unchanged; a
// name that is not a space's becomes "Pine Forest"; a number that is missing, of the wrong type or not
// finite keeps its current value; the four numbers are kept within PlaceLimits.
PlaceSettings parsePlace (const juce::var& v, const PlaceSettings& current);

// Equal-power dry and wet gain targets of a setting, rounded to float.
struct PlaceGains
{
    float dry, wet;
};

PlaceGains placeGainTargets (const PlaceSettings& ps);

// Whether applying ps must build the space again, given the settings and rate of the last build.
bool placeNeedsRebuild (const PlaceSettings& ps, bool hasBuilt, const PlaceSettings& lastBuilt,
                        double builtSampleRate, double engineSampleRate);
