/*
 * Checks the engine's constant tables against exact values: the default parameter array compared
 * as bytes, exact name lookups for parameters and shapes, the gesture and modifier tables, and the
 * breakpoint evaluator env. Each test builds what it needs, so they run in any order.
 */
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace voice;

TEST (Tables, DefaultsBitForBit)
{
    // Holds numParams entries in parameter order. memcmp compares bit patterns, so any difference
    // fails, even a sign on zero.
    const double expected[numParams] = { 1, 150, 40, 0.3, 0.6, 0.3, 0.35, 0.6, 0.4, 0, 0.3, 0.3, 0.35,
                                         0, 1.5, 0.2, 30, 0.3, 0.3, 0.1, 6, 0, 0.06, 0.25, 0.04, 5,
                                         0.1, 22, 0.3, 2, 2, 7, 0.3, 120, 0.5, 0, 0.8, 1 };
    auto e = makeEngine();
    // Reads sizeof (expected) bytes from e->p, so p must hold at least numParams contiguous
    // doubles.
    EXPECT_EQ (std::memcmp (e->p, expected, sizeof (expected)), 0);
    EXPECT_STREQ (paramNames[0], "size");
    EXPECT_STREQ (paramNames[Param::stiffness], "stiffness");
    EXPECT_STREQ (paramNames[37], "trim");
}

TEST (Tables, KeyLookupIsExact)
{
    EXPECT_EQ (findParam ("pitch"), Param::pitch);
    EXPECT_EQ (findParam ("trim"), 37);
    EXPECT_EQ (findParam ("size"), 0);
    // Lookup is case-sensitive, does no trimming or prefix matching, and returns -1 for the empty
    // key. "shape" is not a parameter key.
    for (const char* key : { "Pitch", "SIZE", "pitch ", " pitch", "pitc", "shape", "" })
        EXPECT_EQ (findParam (key), -1) << key;
}

TEST (Tables, ShapeLookupIsExact)
{
    EXPECT_EQ (findShape ("cat"), 0);
    EXPECT_EQ (findShape ("horn"), 7);
    EXPECT_EQ (findShape ("chitin"), 8);
    for (const char* name : { "Horn", "horn ", "CAT", "" })
        EXPECT_EQ (findShape (name), -1) << name;
}

TEST (Tables, GestureNamesAndShapes)
{
    EXPECT_STREQ (GNAMES[0], "Roar");
    EXPECT_STREQ (GNAMES[5], "Pant-hoot");
    EXPECT_STREQ (GNAMES[11], "Death rattle");
    EXPECT_STREQ (MODS[0], "Growl");
    EXPECT_STREQ (MODS[11], "Breathy");
    EXPECT_EQ (GEST[1].dur, 0.22);
    EXPECT_EQ (GEST[8].dur, 0.35);
    EXPECT_TRUE (GEST[5].pant);
    EXPECT_EQ (GEST[0].fall.present, 1);
    EXPECT_EQ (GEST[0].fall.v[1], -0.9);
    EXPECT_EQ (GEST[3].lfo.v[0], 9);
    EXPECT_EQ (GEST[6].abd, 1);
    EXPECT_EQ (GEST[6].fric, 1);
    // Every gesture's P envelope must start at time 0 and hold one to four points.
    for (int i = 0; i < numGestures; ++i)
    {
        EXPECT_EQ (GEST[i].P.pts[0].time, 0) << i;
        EXPECT_GE (GEST[i].P.n, 1);
        EXPECT_LE (GEST[i].P.n, 4);
    }
}

TEST (Envelope, BreakpointsAndHold)
{
    struct Case
    {
        const Envelope* e;
        double time, expected;
    };
    // The cases cover a time before the first point (-1 gives the first value, -3), a time exactly
    // on a breakpoint, the hold past the last point, a one-point envelope, and an absent envelope,
    // which reads 0.
    const Case cases[] = {
        { &GEST[0].pit, 0, -3 },       // Roar starts 3 below
        { &GEST[0].jaw, 0, 0.3 },
        { &GEST[0].pit, 0.15, 4 },     // exactly at a breakpoint
        { &GEST[0].P, 1.2, 1.0 },
        { &GEST[0].P, 50, 1.0 },       // past the last point the value holds
        { &GEST[11].pit, 3, -12 },
        { &GEST[11].pit, 9, -12 },
        { &GEST[2].pit, 0, -2 },       // one-point envelope
        { &GEST[2].pit, 7.5, -2 },
        { &GEST[1].growl, 0.1, 0 },    // absent
        { &GEST[0].pit, -1, -3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (env (*c.e, c.time), c.expected) << c.time;

    // Straight line between points, evaluated as written.
    const double y = -3 + (4 - -3) * (0.075 - 0) / (0.15 - 0);
    // The exact comparison requires env to use this same order of operations. Here -3 + 7 * 0.075
    // / 0.15 = 0.5.
    EXPECT_EQ (env (GEST[0].pit, 0.075), y);
}
