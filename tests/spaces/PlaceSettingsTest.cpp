/*
 * Checks the reverb settings record: `parsePlace` merges a JSON object into the current settings,
 * `placeGainTargets` turns the settings into dry and wet gains, `placeNeedsRebuild` decides
 * whether the impulse response must be rebuilt, and `spaceKey` names the space that is in effect.
 * Fields that are missing, of an unusable type or not finite keep their current value, while
 * numbers outside a range are moved to its nearest end. A selection that is not an exact space
 * name falls back to Pine Forest. The helpers build parsed JSON, single-property objects and whole
 * settings records, and compare every field exactly.
 */
#include "processor/spaces/PlaceSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
juce::var json (const char* text)
{
    return juce::JSON::parse (juce::String (text));
}

// Builds an object with one property from a var, so NaN and infinite numbers, which JSON text
// cannot hold, can still reach parsePlace.
juce::var objectWith (const char* name, const juce::var& value)
{
    auto* o = new juce::DynamicObject();
    o->setProperty (name, value);
    return juce::var (o);
}

PlaceSettings settings (const char* sel, bool on, double mix, double size, double dist, double bright)
{
    PlaceSettings ps;
    ps.sel = sel;
    ps.on = on;
    ps.mix = mix;
    ps.size = size;
    ps.dist = dist;
    ps.bright = bright;
    return ps;
}

// Every field is compared with exact equality, so a parsed number must come through with no
// rounding at all.
void expectSettings (const PlaceSettings& a, const PlaceSettings& b)
{
    EXPECT_EQ (a.sel, b.sel);
    EXPECT_EQ (a.on, b.on);
    EXPECT_EQ (a.mix, b.mix);
    EXPECT_EQ (a.size, b.size);
    EXPECT_EQ (a.dist, b.dist);
    EXPECT_EQ (a.bright, b.bright);
}

const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();
} // namespace

TEST (PlaceSettings, InitialValues)
{
    // The defaults are Pine Forest, switched on, mix 0.3, size 1, dist 0 and bright 1; while on,
    // spaceKey gives the selected name.
    expectSettings (PlaceSettings(), settings ("Pine Forest", true, 0.3, 1, 0, 1));
    EXPECT_EQ (spaceKey (PlaceSettings()), "Pine Forest");
}

// Each case parses against the same current settings, so any field the JSON leaves out must come
// back unchanged.
TEST (PlaceSettings, ParsesJsonValues)
{
    const PlaceSettings current = settings ("Swamp", false, 0.4, 1.5, 0.2, 0.7);

    struct Case
    {
        const char* json;
        PlaceSettings expected;
    };

    const Case cases[] = {
        { R"({"sel": "Crypt"})",                       settings ("Crypt", false, 0.4, 1.5, 0.2, 0.7) },
        { R"({"sel": "crypt"})",                       settings ("Pine Forest", false, 0.4, 1.5, 0.2, 0.7) },
        { R"({"sel": "Dry"})",                         settings ("Pine Forest", false, 0.4, 1.5, 0.2, 0.7) },
        { R"({"sel": ""})",                            settings ("Pine Forest", false, 0.4, 1.5, 0.2, 0.7) },
        { R"({"sel": 12})",                            settings ("Pine Forest", false, 0.4, 1.5, 0.2, 0.7) },
        { R"({"on": true, "mix": "0.5"})",             settings ("Swamp", true, 0.5, 1.5, 0.2, 0.7) },
        { R"({"on": 1, "mix": true})",                 settings ("Swamp", true, 1, 1.5, 0.2, 0.7) },
        { R"({"mix": null, "size": [1], "dist": {}})", current },
        { R"({"mix": "abc"})",                         settings ("Swamp", false, 0, 1.5, 0.2, 0.7) },
        { R"({"sel": "Lake Shore", "on": true, "mix": 0, "size": 0.5, "dist": 1, "bright": 2})",
                                                       settings ("Lake Shore", true, 0, 0.5, 1, 2) },
        { R"({"mix": 1, "size": 2, "dist": 0, "bright": 0.5})",
                                                       settings ("Swamp", false, 1, 2, 0, 0.5) },
        { R"({"mix": 0.123456789, "size": 1.987654321, "dist": 0.5, "bright": 0.5000001})",
                                                       settings ("Swamp", false, 0.123456789, 1.987654321, 0.5, 0.5000001) },
        { R"([1, 2, 3])",                              current },
        { R"("Crypt")",                                current },
        { R"(7)",                                      current },
        { R"(null)",                                   current },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        expectSettings (parsePlace (json (c.json), current), c.expected);
    }
}

TEST (PlaceSettings, OnlySelOnInitialSettings)
{
    // Only sel changes, and the other fields keep the defaults, on and mix 0.3 among them.
    expectSettings (parsePlace (json (R"({"sel": "Crypt"})"), PlaceSettings()),
                    settings ("Crypt", true, 0.3, 1, 0, 1));
}

// Size and bright are held to 0.5 to 2, and mix and dist to 0 to 1, so a size of -1, 0 or a
// numeric string such as "-7" becomes 0.5.
TEST (PlaceSettings, NumbersAreKeptInTheRangesTheGeneratorAndGainsCanUse)
{
    // Outside the page's ranges a number is brought to the nearest end of it.
    const PlaceSettings current;

    struct Case
    {
        const char* json;
        PlaceSettings expected;
    };

    const Case cases[] = {
        { R"({"size": -1})",           settings ("Pine Forest", true, 0.3, 0.5, 0, 1) },
        { R"({"size": 0})",            settings ("Pine Forest", true, 0.3, 0.5, 0, 1) },
        { R"({"size": 5})",            settings ("Pine Forest", true, 0.3, 2, 0, 1) },
        { R"({"size": 1e308})",        settings ("Pine Forest", true, 0.3, 2, 0, 1) },
        { R"({"bright": -3})",         settings ("Pine Forest", true, 0.3, 1, 0, 0.5) },
        { R"({"bright": 40})",         settings ("Pine Forest", true, 0.3, 1, 0, 2) },
        { R"({"mix": -0.5})",          settings ("Pine Forest", true, 0, 1, 0, 1) },
        { R"({"mix": 3})",             settings ("Pine Forest", true, 1, 1, 0, 1) },
        { R"({"dist": -2})",           settings ("Pine Forest", true, 0.3, 1, 0, 1) },
        { R"({"dist": 1e30})",         settings ("Pine Forest", true, 0.3, 1, 1, 1) },
        { R"({"size": "-7"})",         settings ("Pine Forest", true, 0.3, 0.5, 0, 1) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        expectSettings (parsePlace (json (c.json), current), c.expected);
    }
}

TEST (PlaceSettings, NonFiniteNumbersKeepTheCurrentValue)
{
    const PlaceSettings current = settings ("Crypt", true, 0.6, 1.25, 0.4, 1.75);

    for (const char* field : { "mix", "size", "dist", "bright" })
        for (const double bad : { notANumber, infinity, -infinity })
        {
            SCOPED_TRACE (juce::String (field) + " = " + juce::String (bad));
            // NaN and the infinities are passed through objectWith, since the JSON text form
            // cannot carry them; each bad value must leave every field, and the gains built from
            // them, as they were.
            const auto ps = parsePlace (objectWith (field, bad), current);
            expectSettings (ps, current);

            const auto gains = placeGainTargets (ps);
            EXPECT_TRUE (std::isfinite (gains.dry) && std::isfinite (gains.wet));
        }

    // The same through text, which JUCE may read as an infinite number.
    expectSettings (parsePlace (json (R"({"size": "1e999", "mix": "-1e999"})"), current), current);
}

TEST (PlaceSettings, GainTargets)
{
    struct Case
    {
        PlaceSettings ps;
        float dry, wet;
    };

    const Case cases[] = {
        { settings ("Pine Forest", true, 0.3, 1, 0, 1),
          (float) std::cos (0.15 * 3.141592653589793), (float) (2.4 * std::sin (0.15 * 3.141592653589793)) },
        { settings ("Crypt", true, 1, 1, 1, 1), (float) std::cos (3.141592653589793 / 2), (float) (2.4 * 3.5) },
        { settings ("Crypt", true, 0, 1, 1, 1), 1.0f, 0.0f },
        { settings ("Crypt", false, 0.3, 1, 0, 1), 1.0f, 0.0f },
        { settings ("Crypt", false, 1, 2, 1, 2), 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        const auto g = placeGainTargets (c.ps);
        EXPECT_EQ (g.dry, c.dry) << c.ps.mix << " " << c.ps.on;
        EXPECT_EQ (g.wet, c.wet) << c.ps.mix << " " << c.ps.on;
    }

    // Fully wet leaves a tiny positive dry gain rather than 0.
    EXPECT_GT (placeGainTargets (settings ("Crypt", true, 1, 1, 0, 1)).dry, 0.0f);
}

TEST (PlaceSettings, RebuildTriggers)
{
    const PlaceSettings built = settings ("Crypt", true, 0.3, 1, 0, 1);

    struct Case
    {
        const char* what;
        PlaceSettings ps;
        bool hasBuilt;
        double builtRate;
        bool rebuild;
    };

    // Mix and dist change only the gains and trigger no rebuild, while size, bright, the space,
    // the on switch, a missing build, a new engine rate and a NaN size each force one.
    const Case cases[] = {
        { "nothing changed",     built,                                     true,  48000, false },
        { "mix only",            settings ("Crypt", true, 0.9, 1, 0, 1),    true,  48000, false },
        { "dist only",           settings ("Crypt", true, 0.3, 1, 0.7, 1),  true,  48000, false },
        { "size",                settings ("Crypt", true, 0.3, 1.5, 0, 1),  true,  48000, true },
        { "bright",              settings ("Crypt", true, 0.3, 1, 0, 0.5),  true,  48000, true },
        { "space",               settings ("Swamp", true, 0.3, 1, 0, 1),    true,  48000, true },
        { "switched off",        settings ("Crypt", false, 0.3, 1, 0, 1),   true,  48000, true },
        { "never built",         built,                                     false, 48000, true },
        { "engine rate changed", built,                                     true,  44100, true },
        { "size not a number",   settings ("Crypt", true, 0.3, notANumber, 0, 1),  true,  48000, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (placeNeedsRebuild (c.ps, c.hasBuilt, built, c.builtRate, 48000), c.rebuild) << c.what;

    // With the reverb off the space's name does not matter.
    const PlaceSettings offA = settings ("Crypt", false, 0.3, 1, 0, 1);
    const PlaceSettings offB = settings ("Swamp", false, 0.8, 1, 0, 1);
    // Two switched-off settings with different spaces and mixes need no rebuild, consistent with
    // spaceKey giving "Dry" for any switched-off settings.
    EXPECT_FALSE (placeNeedsRebuild (offB, true, offA, 48000, 48000));
    EXPECT_EQ (spaceKey (offB), "Dry");
}
