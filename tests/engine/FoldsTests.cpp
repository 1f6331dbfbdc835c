#include "EngineTestUtil.h"

#include <gtest/gtest.h>

using namespace voice;

TEST (Folds, AreaStoresGapsAndMeanOpening)
{
    Mulberry32 rng (1u);
    Folds f (3, rng);
    f.x[0] = 0.1;  f.x[2] = 0.1;   // slice 0 lower gap widens
    f.x[5] = -0.5; f.x[7] = -0.5;  // slice 1 upper gap overlaps
    const double amin = f.area (0.05);

    EXPECT_EQ (f.a1s[0], 0.05 + LG * (0.1 + 0.1));
    EXPECT_EQ (f.a2s[0], 0.05);
    EXPECT_EQ (f.ams[0], 0.05);
    EXPECT_EQ (f.a2s[1], 0.05 + LG * (-0.5 + -0.5));
    EXPECT_EQ (f.ams[1], 0); // overlap counts as shut
    EXPECT_EQ (amin, (0.05 + 0.0 + 0.05) / 3);
    EXPECT_EQ (f.amin, amin);
    EXPECT_EQ (rng.draws, 0u);
}

TEST (Folds, PressureAtLowerMasses)
{
    // With everything at rest the first velocity of the lower left mass is
    // dt * LG * D1 * P1 / M1, which shows P1.
    struct Case
    {
        double a1s, ams, expectedP1;
    };
    const double Pup = 0.02, dP = 0.008;
    const Case cases[] = {
        { 0.0, 0.0, 0.0 },          // inlet shut
        { -0.1, 0.0, 0.0 },
        { 0.2, 0.0, Pup },          // outlet shut: full pressure in the gap
        { 0.2, 0.1, Pup - dP * (0.5 * 0.5) },
    };
    for (const auto& c : cases)
    {
        Mulberry32 rng (3u);
        Folds f (3, rng);
        for (int i = 0; i < 3; ++i)
        {
            f.a1s[i] = c.a1s;
            f.a2s[i] = 1; // no upper collision
            f.ams[i] = c.ams;
        }
        f.step (0.5, 1, Pup, dP, 0);
        const double c1 = c.a1s < 0 ? 3 * K1 * c.a1s / (2 * LG) : 0.0;
        EXPECT_EQ (f.v[0], 0.5 * ((LG * D1 * c.expectedP1 - c1) / M1 + 0.0)) << c.a1s << " " << c.ams;
        EXPECT_EQ (rng.draws, 3u);
    }
}

TEST (Folds, PositionsHeldWithinLimits)
{
    Mulberry32 rng (3u);
    Folds f (5, rng);
    for (int i = 0; i < 5; ++i) { f.a1s[i] = f.a2s[i] = f.ams[i] = 1; }
    f.v[0] = 1000;
    f.v[2] = -1000;
    f.x[4] = 1.9999; // slice 1 stays inside
    f.step (0.01, 1, 0, 0, 0);
    EXPECT_EQ (f.x[0], 2);
    EXPECT_EQ (f.v[0], 0);
    EXPECT_EQ (f.x[2], -1);
    EXPECT_EQ (f.v[2], 0);
    EXPECT_LT (f.x[4], 2);
    EXPECT_NE (f.v[4], 0);
}

TEST (Folds, ExactlyAtTheLimitIsNotStopped)
{
    // No springs, no pressure, no turbulence: only the tiny velocity moves.
    struct Case
    {
        double x, v;
        bool stopped;
    };
    for (const Case c : { Case { 2, 1e-20, false }, Case { -1, -1e-20, false }, Case { 2, 1e-9, true },
                          Case { -1, -1e-9, true } })
    {
        Mulberry32 rng (3u);
        Folds f (3, rng);
        for (int i = 0; i < 3; ++i) { f.ksl[i] = 0; f.a1s[i] = f.a2s[i] = f.ams[i] = 1; }
        f.x[0] = c.x;
        f.v[0] = c.v;
        f.step (1, 1, 0, 0, 0);
        EXPECT_EQ (f.x[0], c.x) << c.x << " " << c.v;
        EXPECT_EQ (f.v[0] == 0, c.stopped) << c.x << " " << c.v;
    }
}

TEST (Folds, EndSlicesSeeRestingNeighbours)
{
    // A uniformly displaced row: the middle slice feels no coupling along the
    // fold, the ends feel the resting cartilage.
    auto run = [] (double kl) {
        Mulberry32 rng (9u);
        Folds f (3, rng);
        for (int m = 0; m < 12; ++m) f.x[m] = 0.1;
        for (int i = 0; i < 3; ++i) { f.a1s[i] = f.a2s[i] = f.ams[i] = 1; }
        f.kl = kl;
        f.step (0.1, 1, 0, 0, 0);
        return std::pair<double, double> (f.v[0], f.v[4]);
    };
    const auto loose = run (0);
    const auto coupled = run (0.05);
    EXPECT_EQ (loose.first, loose.second);
    EXPECT_EQ (coupled.second, loose.second);   // middle unchanged by coupling
    EXPECT_LT (coupled.first, loose.first);     // end pulled back toward rest
}

TEST (Folds, SettleAndKick)
{
    Mulberry32 rng (11u);
    Folds f (5, rng);
    for (int m = 0; m < 20; ++m) { f.x[m] = 1; f.v[m] = 1; }
    f.settle();
    for (int m = 0; m < 20; ++m)
    {
        EXPECT_EQ (f.x[m], 0.995);
        EXPECT_EQ (f.v[m], 0.99);
    }
    EXPECT_EQ (rng.draws, 0u);

    Mulberry32 ref (11u);
    Folds g (3, rng);
    g.kick (0.02, 0);
    EXPECT_EQ (rng.draws, 3u);
    for (int i = 0; i < 3; ++i)
    {
        const double w = std::sin (PI * (i + 0.5) / 3);
        EXPECT_EQ (g.v[4 * i], 0.02 * w * (0.8 + 0.4 * ref.next()));
        EXPECT_EQ (g.v[4 * i + 1], 0);
        EXPECT_EQ (g.v[4 * i + 2], 0); // right side untouched
        EXPECT_EQ (g.v[4 * i + 3], 0);
    }
}

TEST (Folds, OnsetOnlyWhileLungsIdle)
{
    struct Case
    {
        double Pl;
        uint64_t draws;
    };
    for (const Case c : { Case { 0, 11 }, Case { 0.000999, 11 }, Case { 0.001, 0 }, Case { 0.5, 0 } })
    {
        auto e = makeEngine();
        e->Pl = c.Pl;
        e->onset();
        EXPECT_EQ (e->drawCount(), c.draws) << c.Pl;
        if (c.draws > 0)
        {
            EXPECT_GT (e->g1.v[0], 0);
            EXPECT_LT (e->g1.v[2], 0);
            EXPECT_EQ (e->g2.v[2], 0);
            EXPECT_EQ (e->ff.v[2], 0);
        }
    }
}
