/*
 * Checks the values a new Engine starts with and the JSON parameter path. applyJson and
 * applyEngineParams store only JSON numbers under exact parameter names. They turn "shape" into
 * either a named preset or a drawn set of NSEG areas, then recompute derived values such as ts,
 * fs, pf, segDT and the filter coefficients. Input that is not an object leaves both stored and
 * derived values alone. Expected values are written as the same formulas, so EXPECT_EQ compares
 * bit for bit.
 */
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voice;

namespace
{
// Compares every current area sh[i] exactly with the expected row.
void expectShape (const Engine& e, const double (&areas)[NSEG])
{
    for (int i = 0; i < NSEG; ++i)
        EXPECT_EQ (e.sh[i], areas[i]) << "area " << i;
}

// The areas of the default "cat" shape, which a new engine starts with and which any rejected
// shape value falls back to.
const double catAreas[NSEG] = { 1.2, 2.5, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0 };
} // namespace

TEST (Construction, InitialStateAndDerivedValues)
{
    auto e = makeEngine (48000, 0u);
    EXPECT_EQ (e->shapeName, "cat");
    EXPECT_FALSE (e->customShape);
    expectShape (*e, catAreas);
    EXPECT_EQ (e->ts, 1);
    EXPECT_EQ (e->fs, 1);
    EXPECT_EQ (e->pf, 1);
    // At size 1 and 48 kHz, 40 / 34300 × 48000 / 8 gives about 6.997 samples. The current segD
    // starts equal to this target.
    EXPECT_EQ (e->segDT, 40.0 * 1 / 34300 * 48000 / 8);
    EXPECT_EQ (e->segD, e->segDT);
    EXPECT_TRUE (e->segInit);
    // One-pole coefficients here take the form 1 − exp(−TP·f / rate). Resonator terms take the
    // form 2·sin(PI·f / rate).
    EXPECT_EQ (e->cWall, 1 - std::exp (-TP * 380 / 48000));
    EXPECT_EQ (e->cW, e->cWall);
    EXPECT_EQ (e->hfC, 1 - std::exp (-TP * 2800 / 48000));
    EXPECT_EQ (e->loss, 1 - (0.004 + 0.02 * 0.3));
    EXPECT_EQ (e->hfM, 0.03 + 0.12 * 0.3);
    EXPECT_EQ (e->cN, 1 - std::exp (-TP * 3200.0 / 48000));
    EXPECT_EQ (e->frF, 2 * std::sin (PI * 4200.0 / 48000));
    EXPECT_EQ (e->cE, 1 - std::exp (-TP * 700.0 / 48000));
    EXPECT_EQ (e->chF1, 2 * std::sin (PI * 120.0 / 48000));
    EXPECT_EQ (e->chF2, 2 * std::sin (PI * (120.0 * 1 * 2.3) / 48000));
    EXPECT_EQ (e->cDist, 1 - std::exp (-TP * 17000 * 1.0 / 48000));
    EXPECT_EQ (e->gDist, 1);

    // Telemetry and ring before any render; construction draws nothing.
    for (float a : e->tele.area)
        EXPECT_EQ (a, 0.0f);
    EXPECT_EQ (e->tele.lung, 1);
    EXPECT_EQ (e->tele.f0, 0);
    for (float v : e->strobe (24))
        EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (e->drawCount(), 0u);
    // With seed 0 the generator state is still 0 and no draws are counted, so construction never
    // touches the generator.
    EXPECT_EQ (e->rng.state, 0u);
    EXPECT_EQ (e->lf, std::log (150.0));
    EXPECT_EQ (e->g1.nzg, 13.416407864998739);
    EXPECT_EQ (e->g2.nzg, 10.392304845413264);
}

TEST (ApplyParams, NumbersOnlyFromJsonNumbers)
{
    struct Case
    {
        const char* json;
        double pitch;
    };
    // Only a JSON number under exactly "pitch" is taken. A string, boolean, null, array, different
    // case or trailing space leaves the default 150, and unknown keys are skipped. A large integer
    // comes through as a double.
    const Case cases[] = {
        { R"({"pitch": 200})", 200 },
        { R"({"pitch": 200, "nosuch": 5})", 200 },
        { R"({"pitch": 12345678901234})", 12345678901234.0 },
        { R"({"pitch": 0.5})", 0.5 },
        { R"({"pitch": "200"})", 150 },
        { R"({"pitch": true})", 150 },
        { R"({"pitch": null})", 150 },
        { R"({"pitch": [200]})", 150 },
        { R"({"Pitch": 200})", 150 },
        { R"({"pitch ": 200})", 150 },
        { R"({})", 150 },
    };
    for (const auto& c : cases)
    {
        auto e = makeEngine();
        applyJson (*e, c.json);
        EXPECT_EQ (e->p[Param::pitch], c.pitch) << c.json;
        // Every other parameter must keep its default, so setting one key never disturbs the rest.
        for (int i = 0; i < numParams; ++i)
            if (i != Param::pitch)
                EXPECT_EQ (e->p[i], paramDefaults[i]) << c.json << " " << paramNames[i];
    }
}

TEST (ApplyParams, NonObjectChangesAndRecomputesNothing)
{
    // Text that is not an object is rejected before any recompute: size was set to 4, yet ts stays
    // 1.
    for (const char* text : { "[1, 2]", "3", "\"size\"", "true", "null" })
    {
        auto e = makeEngine();
        e->p[Param::size] = 4; // stored but not yet derived
        applyJson (*e, text);
        EXPECT_EQ (e->ts, 1) << text;
    }
    auto e = makeEngine();
    e->p[Param::size] = 4;
    // An empty juce::var is treated the same way as text that is not an object.
    applyEngineParams (*e, juce::var());
    EXPECT_EQ (e->ts, 1);

    // An object, even an empty one or one of ignored values, does recompute.
    for (const char* text : { "{}", R"({"pitch": "200"})" })
    {
        auto f = makeEngine();
        f->p[Param::size] = 4;
        applyJson (*f, text);
        EXPECT_EQ (f->ts, 2) << text;
    }
}

TEST (ApplyParams, EmptyObjectKeepsSegD)
{
    auto e = makeEngine();
    e->segD = 17.5; // as if the tick were gliding
    // A recompute moves only the target segDT, to 80 / 34300 × 48000 / 8. The running segD keeps
    // its value through both this change and {}.
    applyJson (*e, R"({"tract": 80})");
    EXPECT_EQ (e->segD, 17.5);
    EXPECT_EQ (e->segDT, 80.0 * 1 / 34300 * 48000 / 8);
    applyJson (*e, "{}");
    EXPECT_EQ (e->segD, 17.5);
}

TEST (ApplyParams, NamedShapes)
{
    auto e = makeEngine();
    applyJson (*e, R"({"shape": "horn"})");
    EXPECT_EQ (e->shapeName, "horn");
    expectShape (*e, SHAPES[7].areas);

    // Each candidate first loads "horn", so it replaces a real shape. Unknown names, case or space
    // mismatches, arrays whose length is not NSEG, and values that are neither strings nor arrays
    // all fall back to "cat" and clear customShape.
    for (const char* text : { R"({"shape": "Horn"})", R"({"shape": "horn "})", R"({"shape": "wolf"})",
                              R"({"shape": [1, 2, 3]})", R"({"shape": [1,2,3,4,5,6,7,8,9]})",
                              R"({"shape": [1,2,3,4,5,6,7]})", R"({"shape": 3})", R"({"shape": true})",
                              R"({"shape": false})", R"({"shape": null})", R"({"shape": {"a": 1}})" })
    {
        auto f = makeEngine();
        applyJson (*f, R"({"shape": "horn"})");
        applyJson (*f, text);
        EXPECT_EQ (f->shapeName, "cat") << text;
        EXPECT_FALSE (f->customShape) << text;
        expectShape (*f, catAreas);
    }
}

TEST (ApplyParams, DrawnShapes)
{
    struct Case
    {
        const char* json;
        double areas[NSEG];
    };
    // Each drawn entry is read as a number: numeric strings and prefixes such as "3.5x" parse, and
    // a zero or unreadable entry becomes 1. The result is then held within [0.05, 20], so -1 and
    // -1e9 give 0.05 while 25 and 1e9 give 20.
    const Case cases[] = {
        { R"({"shape": [1, 2, 3, 4, 5, 6, 7, 8]})", { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { R"({"shape": [0, -1, 25, "2", "x", null, true, false]})", { 1, 0.05, 20, 2, 1, 1, 1, 1 } },
        { R"({"shape": [0, 0, 0, 0, 0, 0, 0, 0]})", { 1, 1, 1, 1, 1, 1, 1, 1 } },
        { R"({"shape": [100, 100, 100, 100, 100, 100, 100, 100]})", { 20, 20, 20, 20, 20, 20, 20, 20 } },
        { R"({"shape": [0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01]})",
          { 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05 } },
        { R"({"shape": [[1], {"a": 1}, "3.5x", 0.05, 20, 1e9, -1e9, 2]})", { 1, 1, 3.5, 0.05, 20, 20, 0.05, 2 } },
    };
    for (const auto& c : cases)
    {
        auto e = makeEngine();
        applyJson (*e, c.json);
        EXPECT_TRUE (e->customShape) << c.json;
        // A drawn shape never changes shapeName.
        EXPECT_EQ (e->shapeName, "cat");
        for (int i = 0; i < NSEG; ++i)
        {
            EXPECT_EQ (e->sh[i], c.areas[i]) << c.json << " area " << i;
            EXPECT_EQ (e->customAreas[i], c.areas[i]);
        }
    }
}

TEST (ApplyParams, DrawnShapeSurvivesSizeOnlyAndCatDropsIt)
{
    auto e = makeEngine();
    applyJson (*e, R"({"shape": "beak"})");
    applyJson (*e, R"({"shape": [1, 2, 3, 4, 5, 6, 7, 8]})");
    EXPECT_EQ (e->shapeName, "beak"); // the name is kept under a drawn shape
    applyJson (*e, R"({"size": 2})");
    EXPECT_TRUE (e->customShape);
    EXPECT_EQ (e->sh[7], 8);
    // Naming a shape, here cat, clears customShape and restores that preset's areas. The drawn
    // areas stay stored.
    applyJson (*e, R"({"shape": "cat"})");
    EXPECT_FALSE (e->customShape);
    expectShape (*e, catAreas);
    EXPECT_EQ (e->customAreas[7], 8); // kept, unused
}

TEST (UpdateDerived, SizeTractAndDistanceLimits)
{
    struct Case
    {
        const char* json;
        double s;
    };
    // Size is held within [0.1, 8]; then ts = sqrt(s), fs = 1 / sqrt(s) and pf = s^−0.8. The chF1
    // frequency is 120·fs held within [15, 2000].
    for (const Case& c : { Case { R"({"size": 0.05})", 0.1 }, Case { R"({"size": 20})", 8 },
                           Case { R"({"size": 2})", 2 } })
    {
        auto e = makeEngine();
        applyJson (*e, c.json);
        EXPECT_EQ (e->ts, std::sqrt (c.s)) << c.json;
        EXPECT_EQ (e->fs, 1 / std::sqrt (c.s));
        EXPECT_EQ (e->pf, std::pow (c.s, -0.8));
        EXPECT_EQ (e->chF1, 2 * std::sin (PI * clamp (120 * e->fs, 15, 2000) / 48000));
    }

    auto e = makeEngine();
    applyJson (*e, R"({"tract": 0})");
    // A tract of 0 gives the floor of 1.5 samples.
    EXPECT_EQ (e->segDT, 1.5);
    // tract 10000 at size 1 and 48 kHz follows the formula, below the cap.
    applyJson (*e, R"({"tract": 10000})");
    EXPECT_EQ (e->segDT, 10000.0 * 1 / 34300 * 48000 / 8);
    EXPECT_NEAR (e->segDT, 1749.27, 0.01);
    // At size 8 the formula would give about 4947.7, which is past the cap, so segDT is held at
    // 3144.6153846153843.
    applyJson (*e, R"({"tract": 10000, "size": 8})");
    EXPECT_EQ (e->segDT, 3144.6153846153843);

    // A negative distance leaves gDist at 1. Distance 3 gives gDist 1/3.5 and scales the cDist
    // frequency by exp(−2.2).
    applyJson (*e, R"({"distance": -1})");
    EXPECT_EQ (e->gDist, 1);
    applyJson (*e, R"({"distance": 3})");
    EXPECT_EQ (e->gDist, 1 / 3.5);
    EXPECT_EQ (e->cDist, 1 - std::exp (-TP * 17000 * std::exp (-2.2) / 48000));

    // At a very low rate the bounds cross: x above both gives the high one.
    Engine low (100, 1u);
    // At a rate of 100 the bounds cross. clamp tests the low bound first, so 10 lies below 300 and
    // gets 300, while cN's 3200 passes that test and is cut to 40 by the high one. cDist reaches
    // exactly 1 at this rate.
    EXPECT_EQ (low.cN, 1 - std::exp (-TP * 40.0 / 100));
    EXPECT_EQ (clamp (10, 300, 40), 300);
    EXPECT_EQ (low.cDist, 1);
}
