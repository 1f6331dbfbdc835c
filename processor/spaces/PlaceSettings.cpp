/*
 * Turns page JSON into clamped reverb settings, derives dry and wet gains from them and decides
 * when the impulse response must be built again. spaceKey folds "off" into the name "Dry", so
 * switching the reverb off or on changes both the gains and the rebuild test.
 */
#include "processor/spaces/PlaceSettings.h"

#include "engine/EngineParams.h"
#include "processor/spaces/Spaces.h"

#include <cmath>

namespace
{
// A non-finite value keeps the current one; the result lies within lo .. hi.
double readNumber (const juce::var& obj, const char* name, double current, double lo, double hi)
{
    double x = varToDouble (obj[name], current);

    if (! std::isfinite (x))
        x = current;

    // If current is not finite either, lo is used, so the result is always finite.
    if (! std::isfinite (x))
        x = lo;

    return juce::jlimit (lo, hi, x);
}
} // namespace

juce::String spaceKey (const PlaceSettings& ps)
{
    return ps.on ? ps.sel : juce::String ("Dry");
}

PlaceSettings parsePlace (const juce::var& v, const PlaceSettings& current)
{
    PlaceSettings ps = current;

    if (! v.isObject())
        return ps;

    if (v.hasProperty ("sel"))
        ps.sel = v["sel"].toString();

    if (v.hasProperty ("on"))
        ps.on = (bool) v["on"];

    using L = PlaceLimits;
    ps.mix = readNumber (v, "mix", ps.mix, L::mixMin, L::mixMax);
    ps.size = readNumber (v, "size", ps.size, L::sizeMin, L::sizeMax);
    ps.dist = readNumber (v, "dist", ps.dist, L::distMin, L::distMax);
    ps.bright = readNumber (v, "bright", ps.bright, L::brightMin, L::brightMax);

    if (findSpace (ps.sel.toStdString()) < 0)
        ps.sel = "Pine Forest";

    return ps;
}

PlaceGains placeGainTargets (const PlaceSettings& ps)
{
    // Equal-power crossfade: mix maps to an angle from 0 to π/2, dry is its cosine and wet its
    // sine times 2.4 and 1 + 2.5·dist; mix 0.5 with dist 0 gives dry 0.707 and wet 1.70.
    const double a = spaceKey (ps) != "Dry" ? ps.mix * 3.141592653589793 * 0.5 : 0.0;

    return { (float) std::cos (a),
             (float) ((ps.dist * 2.5 + 1) * (std::sin (a) * 2.4)) };
}

bool placeNeedsRebuild (const PlaceSettings& ps, bool hasBuilt, const PlaceSettings& lastBuilt,
                        double builtSampleRate, double engineSampleRate)
{
    // Exact comparisons: a NaN never matches.
    const bool same = hasBuilt
                   && juce::exactlyEqual (builtSampleRate, engineSampleRate)
                   && spaceKey (ps) == spaceKey (lastBuilt)
                   && juce::exactlyEqual (ps.size, lastBuilt.size)
                   && juce::exactlyEqual (ps.bright, lastBuilt.bright);
    return ! same;
}
