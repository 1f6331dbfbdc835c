/*
 * Drives Engine::tick directly and checks its random draws against a Mulberry32 replay of the same
 * seed. It also checks lung and call timings, jaw and slice-tension targets, finite state under
 * extreme settings, and the cached factors after setting changes. The tests read and poke engine
 * fields directly, so they depend on that state layout. ticksUntil measures elapsed time in ticks,
 * and expectedTickDraws predicts which clocks fire on the next tick.
 */
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voice;

namespace
{
// One tick covers 32 samples, which is about 0.000667 s at 48 kHz, so 1500 ticks make one second.
constexpr double tickSeconds = 32.0 / 48000;

// Runs ticks until pred holds; returns the number of ticks run (or limit).
template <typename Pred>
int ticksUntil (Engine& e, Pred pred, int limit = 100000)
{
    // The count starts at 1, so the result includes the tick on which pred became true. Reaching
    // limit looks the same as succeeding on the last tick.
    for (int i = 1; i <= limit; ++i)
    {
        e.tick();
        if (pred())
            return i;
    }
    return limit;
}

// Draws that the next tick should make, from the clocks as they stand.
uint64_t expectedTickDraws (const Engine& e)
{
    // A clock fires on the next tick when subtracting dt leaves it at zero or below. Each firing
    // clock costs two draws (a new target and a new clock), and the slice clock costs six.
    const double dt = 32 / e.sr;
    uint64_t n = 0;
    // The wander clock counts only when more than one key is held.
    if (e.vk.size() > 1 && e.wanderClock - dt <= 0) n += 2;
    if (e.dClk - dt <= 0) n += 2;
    if (e.dPClk - dt <= 0) n += 2;
    if (e.jClk - dt <= 0) n += 2;
    if (e.r2Clk - dt <= 0) n += 2;
    for (double c : e.wobClk)
        if (c - dt <= 0) n += 2;
    // Six draws: five slice-wander targets and one new clock, matching r[24] to r[29] in the
    // first-tick test.
    if (e.slClk - dt <= 0) n += 6;
    return n;
}
} // namespace

TEST (Tick, FirstTickDrawsEveryGroupInOrder)
{
    auto e = makeEngine (48000, 777u);
    e->tick();
    // With no keys held, wander does not fire. Drift, pitch drift, jitter, r2, the eight wobble
    // pairs and the slice group give 30 draws, one for each r.
    EXPECT_EQ (e->drawCount(), 2u + 2 + 2 + 2 + 16 + 6);

    // The replay assumes each group draws its target first and its clock second, in the order
    // listed below.
    Mulberry32 ref (777u);
    double r[30];
    for (auto& x : r) x = ref.next();
    EXPECT_EQ (e->driftT, 2 * r[0] - 1);
    EXPECT_EQ (e->dClk, (0.1 + 0.35 * r[1]) * 1);
    EXPECT_EQ (e->driftPT, 2 * r[2] - 1);
    EXPECT_EQ (e->dPClk, (0.06 + 0.2 * r[3]) * 1);
    EXPECT_EQ (e->jitT, 2 * r[4] - 1);
    EXPECT_EQ (e->jClk, 0.012 + 0.03 * r[5]);
    EXPECT_EQ (e->r2WT, 2 * r[6] - 1);
    EXPECT_EQ (e->r2Clk, (0.07 + 0.3 * r[7]) * 1);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (e->wobT[i], 2 * r[8 + 2 * i] - 1);
        EXPECT_EQ (e->wobClk[i], (0.08 + 0.25 * r[9 + 2 * i]) * 1);
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (e->slWT[i], 2 * r[24 + i] - 1);
    EXPECT_EQ (e->slClk, (0.04 + 0.16 * r[29]) * 1);
}

// Two keys make the wander clock run. Each tick's draw count must equal the prediction made from
// the clocks before that tick.
TEST (Tick, DrawsOnlyWhenClocksRunOut)
{
    auto e = makeEngine (48000, 31u);
    e->noteOn (60, 100);
    e->noteOn (67, 100); // two keys: the wander clock runs and draws
    uint64_t before = e->drawCount();
    bool sawWander = false, sawQuiet = false;
    for (int i = 0; i < 3000; ++i)
    {
        const uint64_t expected = expectedTickDraws (*e);
        const double clock = e->wanderClock;
        e->tick();
        // ASSERT stops at the first tick that draws the wrong number of times, so before is never
        // stale.
        ASSERT_EQ (e->drawCount() - before, expected) << "tick " << i;
        if (clock - tickSeconds <= 0) sawWander = true;
        if (expected == 0) sawQuiet = true;
        before = e->drawCount();
    }
    EXPECT_TRUE (sawWander);
    EXPECT_TRUE (sawQuiet);
    // Wander is refilled as soon as it runs out, so it never sits more than one tick below zero.
    EXPECT_GE (e->wanderClock, -tickSeconds);
}

// The same seed and the same note sequence must give identical state after 500 ticks, with no
// hidden source of randomness.
TEST (Tick, ReproducibleFromSeed)
{
    auto a = makeEngine (48000, 9u), b = makeEngine (48000, 9u);
    for (auto* e : { a.get(), b.get() })
    {
        e->noteOn (36, 100);
        e->noteOn (60, 80);
        for (int i = 0; i < 500; ++i) e->tick();
    }
    EXPECT_EQ (a->tele.eff, b->tele.eff);
    EXPECT_EQ (a->lfT, b->lfT);
    EXPECT_EQ (a->drawCount(), b->drawCount());
    for (int i = 0; i < 8; ++i) EXPECT_EQ (a->area[i], b->area[i]);
}

// After one tick the telemetry mirrors the engine state. With no note held, eff is 0.
TEST (Tick, TelemetryAfterFirstTick)
{
    auto e = makeEngine();
    e->tick();
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (e->tele.area[i], e->area[i]);
        EXPECT_GT (e->tele.area[i], 0.0f);
    }
    EXPECT_EQ (e->tele.lung, 1);
    EXPECT_EQ (e->tele.f0, std::exp (e->lf));
    EXPECT_EQ (e->tele.jaw, e->jawS);
    EXPECT_EQ (e->tele.amin, 0.05);
    EXPECT_EQ (e->tele.eff, 0);
}

// At velocity 127, eff is 0.72. The formula gives 6 / (0.79 * 1.3068), about 5.812 s or roughly
// 8718 ticks, and the empty point must land within one tick of that.
TEST (Lungs, EmptyAfterAbout581Seconds)
{
    auto e = makeEngine();
    e->noteOn (60, 127);
    const int ticks = ticksUntil (*e, [&] { return e->vol == 0; });
    const double abdT = 0.35 - 0.06 * 0.72;
    const double expected = 6 / ((0.25 + 0.75 * 0.72) * (1 + abdT));
    EXPECT_NEAR (expected, 5.81, 0.005);
    EXPECT_NEAR (ticks * tickSeconds, expected, tickSeconds);
    EXPECT_EQ (e->tele.eff, 0.72);
}

// With inhale on, releasing the note after the lungs run dry starts a breath in. The breath
// refills in about 0.92 s, and its inhale signal peaks at 1.2 halfway through. inhT returns to 0
// afterwards.
TEST (Lungs, BreathInFromEmpty)
{
    auto e = makeEngine();
    applyJson (*e, R"({"inhale": 1})");
    e->noteOn (60, 127);
    ticksUntil (*e, [&] { return e->vol == 0; });
    e->noteOff (60);

    double peak = 0, peakTime = 0;
    int n = 0;
    // The limit of 10000 ticks (about 6.7 s) keeps a breath that never ends from hanging the test.
    while (n < 10000)
    {
        e->tick();
        ++n;
        if (e->tele.inh > peak) { peak = e->tele.inh; peakTime = n * tickSeconds; }
        if (e->vol == 1) break;
    }
    EXPECT_NEAR (n * tickSeconds, 0.92, 2 * tickSeconds);
    EXPECT_NEAR (peak, 1.2, 1e-4);
    EXPECT_NEAR (peakTime, 0.46, 2 * tickSeconds);
    EXPECT_EQ (e->inhT, 0);
}

// Any lung capacity from 29.5 up survives 10 s of a full-velocity note without draining.
TEST (Lungs, CapacityFrom29_5NeverRunsOut)
{
    for (double lungs : { 29.5, 40.0 })
    {
        auto e = makeEngine();
        e->p[Param::lungs] = lungs;
        e->noteOn (60, 127);
        for (int i = 0; i < 15000; ++i) e->tick(); // 10 s
        EXPECT_EQ (e->vol, 1);
        EXPECT_EQ (e->tele.lung, 1);
    }
}

// Key 41 starts the pant-hoot call. The climax (n > 10) comes at 3.02 s for each rate tried from
// 0.86 to 1.14, and the following tick sets the jaw to 1 and roughness to 0.6.
TEST (Calls, PantHootClimaxAfter302Seconds)
{
    for (double rt : { 0.86, 1.0, 1.14 })
    {
        auto e = makeEngine();
        e->noteOn (41, 127);
        e->gs[0].rt = rt;
        const int ticks = ticksUntil (*e, [&] { return e->gs[0].n > 10; });
        EXPECT_NEAR (ticks * tickSeconds, 3.02, 2 * tickSeconds) << rt;
        e->tick();
        EXPECT_EQ (e->G.jaw, 1);
        EXPECT_EQ (e->G.rough, 0.6);
    }
}

TEST (Calls, BarkOverRoarThenRoarResumes)
{
    auto e = makeEngine();
    e->noteOn (36, 127);
    for (int i = 0; i < 30; ++i) e->tick();
    const double roarClock = e->gs[0].t;
    e->noteOn (37, 127);
    const double barkRt = e->gs[1].rt;

    e->tick();
    ASSERT_EQ (e->gs.size(), 2u);
    // The older call's clock advances by plain tick time. Only the newest call is scaled by its
    // rt.
    EXPECT_EQ (e->gs[0].t, roarClock + tickSeconds / 1); // no rt for the older call
    EXPECT_EQ (e->gs[1].t, tickSeconds * barkRt);
    EXPECT_EQ (e->tele.eff, minOf (1.6, 0 + e->gP + 0.12));

    const int ticks = ticksUntil (*e, [&] { return e->gs.size() == 1; });
    EXPECT_NEAR ((ticks + 1) * tickSeconds, 0.22 / barkRt, 2 * tickSeconds);
    EXPECT_EQ (e->gs[0].key, 36);

    // Roar shapes the voice again from the clock it reached.
    const double t0 = e->gs[0].t;
    e->tick();
    // Once roar is the only call, its clock advances at its own rt again.
    EXPECT_EQ (e->gs[0].t, t0 + tickSeconds * e->gs[0].rt);
    EXPECT_TRUE (e->G.active);
}

// Releasing a call that is not the newest removes it on the next tick, yet it still adds to eff
// during that tick.
TEST (Calls, ReleasedOlderCallVanishesAtOnce)
{
    auto e = makeEngine();
    e->noteOn (36, 127);
    e->noteOn (37, 127);
    e->tick();
    e->noteOff (36);
    e->tick();
    ASSERT_EQ (e->gs.size(), 1u);
    EXPECT_EQ (e->gs[0].key, 37);
    EXPECT_EQ (e->tele.eff, minOf (1.6, 0 + e->gP + 0.12)); // still counted in its last tick
}

// Two engines with the same seed, one released at once and one held, must finish the bark on the
// same tick.
TEST (Calls, BarkReleaseDoesNotShortenIt)
{
    auto a = makeEngine (48000, 5u), b = makeEngine (48000, 5u);
    a->noteOn (37, 127);
    b->noteOn (37, 127);
    b->noteOff (37);
    const int ta = ticksUntil (*a, [&] { return a->gs.empty(); });
    const int tb = ticksUntil (*b, [&] { return b->gs.empty(); });
    EXPECT_EQ (ta, tb);
}

TEST (Calls, HeldCallReleaseTail)
{
    auto e = makeEngine();
    e->noteOn (40, 127); // Howl, rel 1.0 s
    for (int i = 0; i < 100; ++i) e->tick();
    e->noteOff (40);
    const int ticks = ticksUntil (*e, [&] { return e->gs.empty(); });
    EXPECT_NEAR (ticks * tickSeconds, 1.0, 2 * tickSeconds);
}

// One tick of a smoother with a 0.03 s time constant moves jawS by k = 1 - exp(-0.000667 / 0.03),
// about 0.022, of the gap to the target. Dividing the step by k recovers the target. Wide alone
// opens to 1, and shut gives 0.02 with or without wide.
TEST (Jaw, WideAndShutModifiers)
{
    struct Case
    {
        float wide, shut;
        double target;
    };
    for (const Case c : { Case { 1, 0, 1.0 }, Case { 1, 1, 0.02 }, Case { 0, 1, 0.02 } })
    {
        auto e = makeEngine();
        e->noteOn (60, 127);
        e->mod[2] = e->ms[2] = c.wide;
        e->mod[3] = e->ms[3] = c.shut;
        const double before = e->jawS;
        e->tick();
        const double k = 1 - std::exp (-tickSeconds / 0.03);
        EXPECT_NEAR (before + (e->jawS - before) / k, c.target, 1e-9);
    }
}

// With no note, about 1.33 s (2000 ticks) settles jawS to the jaw parameter clamped into 0 to 1.
// Every area then stays positive.
TEST (Jaw, RestRuleUsesJawWithinRange)
{
    // Silent, no breath: the jaw target is min(target, jaw at rest).
    for (double jaw : { -5.0, -0.02, 0.1, 3.0 })
    {
        auto e = makeEngine();
        e->p[Param::jaw] = jaw;
        for (int i = 0; i < 2000; ++i) e->tick();
        EXPECT_NEAR (e->jawS, clamp (jaw, 0, 1), 1e-6) << jaw;
        EXPECT_GE (e->jawS, 0);
        for (float a : e->area) EXPECT_GT (a, 0.0f);
        EXPECT_TRUE (std::isfinite (e->lipC));
    }

    // A negative lip area never reaches the root of the mouth radius.
    auto n = makeEngine();
    // Forcing jawS to -1 makes the lip area negative. lipC then falls back to the value from 0.45
    // of the sample rate instead of a square root of a negative number.
    n->jawS = -1;
    n->tick();
    EXPECT_LT (n->area[7], 0.0f);
    EXPECT_EQ (n->lipC, 1 - std::exp (-TP * (0.45 * 48000) / 48000));

    // While breath dies away the jaw holds.
    auto e = makeEngine();
    // A small nonzero Pl counts as breath still dying away, so jawS must stay unchanged for the
    // tick.
    e->jawS = 0.7;
    e->Pl = 0.001;
    e->tick();
    EXPECT_EQ (e->jawS, 0.7);
}

// Stiffness is clamped: 5 behaves like 1, and -3 behaves like 0. For 300 ticks no slice tension
// may drop below its 0.4 floor.
TEST (SliceTensions, StiffnessExtremes)
{
    struct Case
    {
        double stiffness;
        double kl, ffkl, nzk, slS;
    };
    const Case cases[] = {
        { 1, 0.07, 0.035, 0.3, 1 },
        { 5, 0.07, 0.035, 0.3, 1 },
        { 0, 0.038, 0.01, 0.36, 1.055 },
        { -3, 0.038, 0.01, 0.36, 1.055 },
    };
    for (const auto& c : cases)
    {
        auto e = makeEngine();
        e->p[Param::stiffness] = c.stiffness;
        e->noteOn (60, 127);
        for (int i = 0; i < 300; ++i)
        {
            e->tick();
            for (int s = 0; s < 5; ++s) ASSERT_GE (e->g1.ksl[s], 0.4);
            for (int s = 0; s < 3; ++s) { ASSERT_GE (e->g2.ksl[s], 0.4); ASSERT_GE (e->ff.ksl[s], 0.4); }
        }
        EXPECT_NEAR (e->g1.kl, c.kl, 1e-15) << c.stiffness;
        EXPECT_EQ (e->g2.kl, e->g1.kl);
        EXPECT_NEAR (e->ff.kl, c.ffkl, 1e-15);
        EXPECT_NEAR (e->g1.nzk, c.nzk, 1e-15);
        EXPECT_EQ (e->ff.nzk, e->g1.nzk);
        EXPECT_NEAR (e->slS, c.slS, 1e-15);
        // At stiffness 1 or above, the first four areas equal the shape values exactly.
        if (c.stiffness >= 1) // no wobble of the areas
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ (e->area[i], (float) e->sh[i]);
    }
}

TEST (SliceTensions, TensionsFollowProfileAndWander)
{
    auto e = makeEngine (48000, 2u);
    e->slW[2] = 0.5; e->slW[3] = -0.25; e->slW[4] = 1;
    // A clock above one tick keeps this tick from drawing new slice targets, so slW changes only
    // by smoothing.
    e->slClk = 1; // no new targets
    const double w2 = e->slW[2], w3 = e->slW[3], w4 = e->slW[4];
    e->tick();
    // With fl = 0.5 these give spr = 0.9 and wd = 0.07. For example, g2.ksl[0] = max(0.4, 1 +
    // 0.027 - 0.035) = 0.992.
    const double fl = 0.5, spr = 0.3 + 1.2 * fl, wd = 0.02 + 0.1 * fl;
    // g2 and the first two false-fold slices read the wander before its update.
    EXPECT_EQ (e->g2.ksl[0], maxOf (0.4, 1 + spr * 0.03 - wd * w2));
    EXPECT_EQ (e->g2.ksl[1], maxOf (0.4, 1 + spr * -0.07 - wd * w3));
    EXPECT_EQ (e->ff.ksl[0], maxOf (0.4, 1 + 1.5 * spr * 0.16 + 2 * wd * w4));
    EXPECT_EQ (e->ff.ksl[1], maxOf (0.4, 1 + 1.5 * spr * -0.07 + 2 * wd * w3));
    // The last false-fold slice reads slW[2] after this tick has updated it.
    EXPECT_EQ (e->ff.ksl[2], maxOf (0.4, 1 + 1.5 * spr * 0.1 + 2 * wd * e->slW[2]));
}

// After 2 s with the mouth shut and modifier 11 on, the lip area falls below a fifth of its shape.
// The chest gain is then 0.6 + 0.8 * (1 - open), so it is above 1.24.
TEST (Mouth, ChestGainAndFrication)
{
    auto e = makeEngine();
    e->noteOn (60, 127);
    e->mod[3] = e->ms[3] = 1; // mouth shut
    e->mod[11] = e->ms[11] = 1;
    for (int i = 0; i < 3000; ++i) e->tick();
    const double open = (double) e->area[7] / e->sh[7];
    EXPECT_LT (open, 0.2);
    EXPECT_NEAR (e->chG, 0.6 + 0.8 * (1 - open), 1e-3);
    EXPECT_GT (e->lipC, 0);
    EXPECT_LE (e->lipC, 1 - std::exp (-TP * 0.45 * 48000 / 48000) + 1e-12);
}

// Negative jaw, growlHz and wheel values, alone and together, must keep every target finite
// through a held note and its release at tick 700. Sf must also stay positive.
TEST (Faults, FiniteExtremesGiveFiniteTargets)
{
    struct Case
    {
        const char* json;
        double wheel;
    };
    const Case cases[] = {
        { R"({"jaw": -0.5})", 0 },   { R"({"jaw": -100})", 0 },   { R"({"growlHz": 0})", 0 },
        { R"({"growlHz": -30})", 0 }, { R"({})", -0.5 },          { R"({})", -100 },
        { R"({"jaw": -1, "growlHz": -1})", -3 },
    };
    for (const auto& c : cases)
    {
        auto e = makeEngine();
        applyJson (*e, c.json);
        e->setCtl ("wheel", c.wheel);
        e->noteOn (60, 127);
        for (int i = 0; i < 1500; ++i)
        {
            if (i == 700) e->noteOff (60);
            e->tick();
            ASSERT_TRUE (std::isfinite (e->PT)) << c.json << " wheel " << c.wheel << " tick " << i;
            ASSERT_TRUE (std::isfinite (e->lfT));
            ASSERT_TRUE (std::isfinite (e->Sf));
            ASSERT_GT (e->Sf, 0);
            ASSERT_TRUE (std::isfinite (e->lipC));
            ASSERT_TRUE (std::isfinite (e->jawS));
            ASSERT_TRUE (std::isfinite (e->a0f));
            for (float r : e->refl) ASSERT_TRUE (std::isfinite (r));
        }
    }
}

// Each setting change is followed by three rounds, each rendering 50 samples and running one tick.
// The factors are compared exactly against formulas built from the new ts and parameters.
TEST (Tick, FactorsFollowEverySettingChange)
{
    // The tick keeps factors of the size, rate, release, glide and section length
    // between ticks; after each change they must be those of the new settings.
    auto e = makeEngine();
    e->noteOn (60, 100);
    const char* const changes[] = { "{}", R"({"size": 2})", R"({"release": 3})", R"({"glide": 0.4})",
                                    R"({"flesh": 0.9})", R"({"tract": 1.4})", R"({"size": 0.5, "release": 0.05})",
                                    R"({"size": 1, "glide": 0})" };
    for (const char* change : changes)
    {
        applyJson (*e, change);
        for (int t = 0; t < 3; ++t)
        {
            renderSamples (*e, 50);
            const double ts = e->ts, sr = e->sr, dt = 32 / sr;
            const double gateBefore = e->gateS, scoopBefore = e->scoop;
            e->tick();
            // This is a one-pole step with a time constant of 0.04 s scaled by ts.
            const double k40 = 1 - std::exp (-dt / (0.04 * ts));
            EXPECT_EQ (e->gateS, gateBefore + (1 - gateBefore) * k40) << change;
            EXPECT_EQ (e->scoop, scoopBefore * std::exp (-dt / (0.08 * ts))) << change;
            EXPECT_EQ (e->cPr, 1 - std::exp (-1 / (maxOf (0.01, e->param (Param::release) * ts) * sr))) << change;
            EXPECT_EQ (e->cGl, 1 - std::exp (-1 / (maxOf (0.003, e->param (Param::glide) * ts) * sr))) << change;
            EXPECT_EQ (e->tele.f0, std::exp (e->lf)) << change;
            const double flesh = clamp (e->param (Param::flesh), 0, 1);
            for (int i = 0; i < NSEG; ++i)
            {
                // A segment's time is floored at 1.4 samples. Each loss factor is then capped by
                // loss.
                const double tsec = maxOf (1.4, e->segD * SEGW[i]) / sr;
                EXPECT_EQ (e->gL[i], minOf (e->loss, std::exp (-PI * (6 + 36 * flesh) * tsec))) << change << " " << i;
                EXPECT_EQ (e->gH[i], minOf (e->loss, std::exp (-PI * (6 + 24 * flesh) * tsec))) << change << " " << i;
            }
        }
    }
}
