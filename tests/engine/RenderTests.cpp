/*
 * Checks render end to end. It splits one note phrase into different blocks, compares every lane
 * width of renderWith with the width of two, and tests how the seed shapes the output. It predicts
 * exact random draw counts from engine state before each step, and covers the 32-sample tick
 * countdown, the bubble sequence, the fall in lung pressure, the throat delays and finite output
 * under extreme settings. Every check relies on one rule: the same seed, parameters and events
 * give the same samples bit for bit, however the rendering is split.
 */
#include "EngineTestUtil.h"
#include "engine/SampleSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace voice;

namespace
{
// The position of the event, in samples from the start of the render.
struct Event
{
    int at;
    int note; // negative: release of -note
};

// Renders frames in blocks split at the given positions, with note events.
std::vector<float> play (uint32_t seed, int frames, const std::vector<int>& cuts,
                         const std::vector<Event>& events, const char* params = "{}")
{
    auto e = makeEngine (48000, seed);
    applyJson (*e, params);
    std::vector<float> out ((size_t) frames), right ((size_t) frames);
    // Block edges are the given cuts, every event position before the end, and the end itself.
    // Where two edges meet, the gap between them renders nothing.
    std::vector<int> points = cuts;
    for (const auto& ev : events)
        if (ev.at < frames)
            points.push_back (ev.at);
    points.push_back (frames);
    std::sort (points.begin(), points.end());

    int pos = 0;
    for (int point : points)
    {
        // Events at the current position fire before the block that starts there. Left events are
        // note-ons at velocity 110.
        for (const auto& ev : events)
            if (ev.at == pos)
            {
                if (ev.note >= 0) e->noteOn (ev.note, 110);
                else e->noteOff (-ev.note);
            }
        if (point > pos)
        {
            e->render (out.data() + pos, right.data() + pos, point - pos);
            pos = point;
        }
    }
    // Left and right must match sample for sample.
    EXPECT_EQ (out, right);
    return out;
}

// Voice key 60 sounds from the start, call 36 runs from 3000 to 9000, and voice key 64 joins at
// 12000; then both voice keys are released.
const std::vector<Event> phrase = { { 0, 60 }, { 3000, 36 }, { 9000, -36 }, { 12000, 64 }, { 15000, -60 },
                                    { 18000, -64 } };
} // namespace

TEST (Render, SplitDoesNotChangeTheSound)
{
    // Rendering 32 samples in one call or as 10 + 22 must give the same left channel. Only left is
    // compared, so r is reused.
    auto e1 = makeEngine (), e2 = makeEngine ();
    e1->noteOn (60, 100);
    e2->noteOn (60, 100);
    std::vector<float> a (32), b (32), r (32);
    e1->render (a.data(), r.data(), 32);
    e2->render (b.data(), r.data(), 10);
    e2->render (b.data() + 10, r.data(), 22);
    EXPECT_EQ (a, b);

    const auto whole = play (3u, 24000, {}, phrase);
    // The cuts fall in the middle of ticks and at odd places such as 1, 4095 and 17001, so render
    // must carry all of its state across calls.
    const auto split = play (3u, 24000, { 1, 7, 100, 101, 4095, 5000, 17001, 20000 }, phrase);
    EXPECT_EQ (whole, split);
    float peak = 0;
    for (float s : whole) peak = std::max (peak, std::abs (s));
    EXPECT_GT (peak, 0.01f); // the phrase is heard
}

// Every width of lanes the processor runs gives the same voice as the portable
// two, bit for bit, with every row combination, the most sub-steps and the rows
// at rest after the release.
TEST (Render, EveryLaneWidthGivesTheSameVoice)
{
    const char* const voices[] = {
        "{}",
        R"({"growl": 0})",
        R"({"voice2": 0.7, "growl": 0})",
        R"({"voice2": 0.6, "ratio2": 1.5, "growl": 0.9, "wet": 0.8})",
        R"({"pitch": 3000, "voice2": 1, "ratio2": 3, "growl": 1})",
    };
    // Each lane width from 4 up to widestLanes is compared with renderWith at 2, over twelve
    // blocks of 2000 samples. Voice key 60 starts at block 0 and call 43 at block 6, allOff runs
    // at block 9, and three blocks of release follow.
    for (int lanes = 4; lanes <= Engine::widestLanes(); lanes *= 2)
    for (const char* params : voices)
    {
        SCOPED_TRACE (lanes);
        auto wide = makeEngine (44100, 7u), portable = makeEngine (44100, 7u);
        applyJson (*wide, params);
        applyJson (*portable, params);
        std::vector<float> a (2000), b (2000), r (2000);
        for (int block = 0; block < 12; ++block)
        {
            if (block == 0 || block == 6)
            {
                wide->noteOn (block == 0 ? 60 : 43, 110);
                portable->noteOn (block == 0 ? 60 : 43, 110);
            }
            if (block == 9)
            {
                wide->allOff();
                portable->allOff();
            }
            wide->renderWith (lanes, a.data(), r.data(), (int) a.size());
            portable->renderWith (2, b.data(), r.data(), (int) b.size());
            ASSERT_EQ (a, b) << params << " block " << block;
        }
        EXPECT_EQ (wide->drawCount(), portable->drawCount()) << params;
        // Beyond the output, rows g1, g2 and ff must hold identical x and v in all 4·n slots, and
        // the same amin.
        for (int row = 0; row < 3; ++row)
        {
            const Folds& p = row == 0 ? wide->g1 : row == 1 ? wide->g2 : wide->ff;
            const Folds& q = row == 0 ? portable->g1 : row == 1 ? portable->g2 : portable->ff;
            for (int m = 0; m < 4 * p.n; ++m)
            {
                EXPECT_EQ (p.x[m], q.x[m]) << params << " row " << row;
                EXPECT_EQ (p.v[m], q.v[m]) << params << " row " << row;
            }
            EXPECT_EQ (p.amin, q.amin) << params << " row " << row;
        }
    }
}

TEST (Render, SeedDecidesTheDetails)
{
    const char* params = R"({"voice2": 0.6, "wet": 0.8, "growl": 0.7})";
    const auto a = play (100u, 12000, {}, phrase, params);
    const auto b = play (100u, 12000, {}, phrase, params);
    const auto c = play (101u, 12000, {}, phrase, params);
    EXPECT_EQ (a, b);
    // The same seed repeats the phrase exactly, and the next seed changes it, so the draws reach
    // the audio.
    EXPECT_NE (a, c);
}

TEST (Render, TickCountdown)
{
    auto e = makeEngine();
    std::vector<float> l (64), r (64);
    // A count of zero or less renders nothing: cc stays 0, nothing is drawn and no tick runs.
    e->render (l.data(), r.data(), 0);
    e->render (l.data(), r.data(), -5);
    EXPECT_EQ (e->cc, 0);
    EXPECT_EQ (e->drawCount(), 0u);
    EXPECT_EQ (e->tele.lung, 1);
    EXPECT_EQ (e->tele.area[0], 0.0f); // no tick yet

    // A sample that starts with cc at 0 or 1 runs a tick and leaves cc at 32. Each later sample
    // lowers it by one, so after 31 more samples cc is 1 and the next sample ticks again.
    e->render (l.data(), r.data(), 1);
    EXPECT_EQ (e->cc, 32);
    EXPECT_GT (e->tele.area[0], 0.0f); // first sample ran a tick
    e->render (l.data(), r.data(), 31);
    EXPECT_EQ (e->cc, 1);
    e->render (l.data(), r.data(), 1);
    EXPECT_EQ (e->cc, 32);
}

TEST (Render, SilentEngineDrawsOnePerSamplePlusTicks)
{
    auto e = makeEngine (48000, 8u);
    std::vector<float> l (32), r (32);
    for (int block = 0; block < 400; ++block)
    {
        const uint64_t before = e->drawCount();
        // Draws the tick will make, from its clocks.
        const double dt = 32 / e->sr;
        uint64_t tickDraws = 0;
        for (double c : { e->dClk, e->dPClk, e->jClk, e->r2Clk }) if (c - dt <= 0) tickDraws += 2;
        for (double c : e->wobClk) if (c - dt <= 0) tickDraws += 2;
        if (e->slClk - dt <= 0) tickDraws += 6;

        e->render (l.data(), r.data(), 32);
        ASSERT_EQ (e->drawCount() - before, 32 + tickDraws) << "block " << block;
        for (float s : l) ASSERT_EQ (s, 0.0f); // silence is exact
    }
}

TEST (Render, DrawsWhileAirMoves)
{
    for (const char* params : { R"({"wet": 0})", R"({"wet": 0, "voice2": 0.5, "ratio2": 2.5})",
                                R"({"wet": 0, "growl": 0, "rough": 0, "pitch": 1500})" })
    {
        auto e = makeEngine (48000, 21u);
        applyJson (*e, params);
        e->noteOn (60, 120);
        std::vector<float> l (2000), r (2000);
        e->render (l.data(), r.data(), 2000);

        // Samples that run a tick are rendered but not checked, since the tick's own draws are not
        // modelled here.
        int checked = 0;
        for (int i = 0; i < 3000; ++i)
        {
            if (e->cc <= 1) // the next sample ticks
            {
                e->render (l.data(), r.data(), 1);
                continue;
            }
            // Replays one sample's pressure step: Pl moves toward PT by a factor of cPa when
            // rising or cPr when falling, then by linR more when falling, but never below PT. lf
            // glides toward lfT by cGl.
            double Pl = e->Pl + (e->PT - e->Pl) * (e->PT > e->Pl ? e->cPa : e->cPr);
            if (e->PT < Pl) { Pl -= e->linR; if (Pl < e->PT) Pl = e->PT; }
            const double lf = e->lf + (e->lfT - e->lf) * e->cGl;
            // The sub-step count comes from S, which the second voice scales by r2 when it sounds
            // and r2 is above 1.
            const double S = std::exp (lf) / FMODEL / std::pow (e->Q, 0.85) / e->slS;
            const bool second = e->v2 > 0.01;
            const int ns = foldSubSteps (second && e->r2 > 1 ? S * e->r2 : S);
            // Each sub-step costs 5 draws, plus 3 when v2 is above 0.01 and 3 more when growlS is
            // above 0.02. Two further draws per sample complete the expected count.
            const uint64_t perStep = 5 + (second ? 3 : 0) + (e->growlS > 0.02 ? 3 : 0);
            ASSERT_GT (Pl, 0);

            const uint64_t before = e->drawCount();
            e->render (l.data(), r.data(), 1);
            ASSERT_EQ (e->drawCount() - before, 1 + ns * perStep + 1) << params << " sample " << i;
            ++checked;
        }
        EXPECT_GT (checked, 2500);
    }
}

TEST (Render, SubStepCount)
{
    struct Case
    {
        double mx;
        int ns;
    };
    // The cases bracket each edge: up to 5 gives 2 and just above gives 3, while 77.5 gives 31 and
    // just above gives the cap of 32. NaN and negative values give 2, and infinity gives 32.
    const Case cases[] = { { 0, 2 }, { 5, 2 }, { 5.0001, 3 }, { 77.5, 31 }, { 77.50001, 32 }, { 1e9, 32 },
                           { -3, 2 }, { NAN, 2 }, { INFINITY, 32 }, { -INFINITY, 2 } };
    for (const auto& c : cases)
        EXPECT_EQ (foldSubSteps (c.mx), c.ns) << c.mx;
}

TEST (Render, BubbleSequence)
{
    auto e = makeEngine (48000, 4u);
    applyJson (*e, R"({"wet": 1.5})");
    e->noteOn (60, 127);
    std::vector<float> l (1), r (1);
    int i = 0;
    // Renders one sample at a time, for at most one second, until a bubble starts.
    for (; i < 48000 && e->bub <= 0; ++i)
        e->render (l.data(), r.data(), 1);
    ASSERT_GT (e->bub, 0);

    // A new bubble: its length from the first draw, its strength from the second.
    const double len = e->bubLen;
    EXPECT_EQ (e->bub, len);
    EXPECT_EQ (len, std::floor (len));
    // With wet 1.5 the length lies between round(0.005 × 48000) = 240 and round(0.027 × 48000) =
    // 1296 samples. The strength lies between 8 and 8 + 220 × 1.5 = 338.
    EXPECT_GE (len, std::floor (0.005 * 48000 + 0.5));
    EXPECT_LE (len, std::floor (0.027 * 48000 + 0.5));
    EXPECT_GE (e->bubK, 8);
    EXPECT_LE (e->bubK, 8 + 220 * 1.5);

    // It runs for bubLen samples, one step each, with no bubble test drawn.
    for (int k = 1; k <= (int) len; ++k)
    {
        e->render (l.data(), r.data(), 1);
        ASSERT_EQ (e->bub, len - k);
    }
}

TEST (Render, NoBubbleTestWhenDry)
{
    auto e = makeEngine (48000, 4u);
    // With wet at 0.01 no bubble starts within a second, and bubK keeps its initial 0.
    applyJson (*e, R"({"wet": 0.01})");
    e->noteOn (60, 127);
    std::vector<float> l (48000), r (48000);
    e->render (l.data(), r.data(), 48000);
    EXPECT_EQ (e->bub, 0);
    EXPECT_EQ (e->bubK, 0);
}

TEST (Render, LungPressureRelease)
{
    auto e = makeEngine();
    e->noteOn (60, 127);
    std::vector<float> l (9600), r (9600);
    e->render (l.data(), r.data(), 9600);
    e->noteOff (60);
    e->render (l.data(), r.data(), 32); // tick sets PT to 0
    for (int i = 0; i < 2000; ++i)
    {
        const double before = e->Pl;
        if (e->cc <= 1) { e->render (l.data(), r.data(), 1); continue; }
        // During release PT is below Pl, and each sample without a tick applies the falling step:
        // a factor of cPr, then minus linR, held at PT.
        ASSERT_LT (e->PT, before);
        const double expected = maxOf (e->PT, before + (e->PT - before) * e->cPr - e->linR);
        e->render (l.data(), r.data(), 1);
        ASSERT_EQ (e->Pl, expected);
        ASSERT_GE (e->Pl, e->PT);
    }
}

TEST (Throat, FractionalDelay)
{
    struct Case
    {
        double delay;
        int whole;
        double fraction, coefficient;
    };
    // The cases fit a whole of floor(delay − 0.4), which keeps the fraction within [0.4, 1.4]:
    // 2.39 gives 1 and 1.39, while 2.4 gives 2 and 0.4. Smaller delays and NaN give whole 1 with
    // fraction 0.4, and infinity limits whole to TB − 2. The coefficient is (1 − fraction) / (1 +
    // fraction).
    const Case cases[] = {
        { 2.39, 1, 1.39, (1 - 1.39) / (1 + 1.39) },
        { 2.4, 2, 0.4, 3.0 / 7 },
        { 1.0, 1, 0.4, 3.0 / 7 },
        { -5, 1, 0.4, 3.0 / 7 },
        { 4088, 4087, 1, 0 },
    };
    for (const auto& c : cases)
    {
        const auto d = sectionDelay (c.delay);
        EXPECT_EQ (d.whole, c.whole) << c.delay;
        EXPECT_NEAR (d.fraction, c.fraction, 1e-9);
        EXPECT_NEAR (d.coefficient, c.coefficient, 1e-9);
    }
    EXPECT_NEAR (sectionDelay (2.39).coefficient, -0.163, 0.0005);
    EXPECT_EQ (sectionDelay (NAN).whole, 1);
    EXPECT_EQ (sectionDelay (INFINITY).whole, TB - 2);
}

TEST (Throat, GainZeroAndWriteWrap)
{
    auto e = makeEngine();
    // With gain 0 the output is silent, yet the throat lines still carry waves. The write index
    // wraps at 4096, so 5000 samples leave it at 5000 & 4095 = 904.
    applyJson (*e, R"({"gain": 0})");
    e->noteOn (60, 127);
    std::vector<float> l (5000), r (5000);
    e->render (l.data(), r.data(), 5000);
    for (float s : l) ASSERT_EQ (s, 0.0f);
    EXPECT_EQ (e->tw, 5000 & 4095);
    EXPECT_NE (e->tf[(size_t) 1 * Engine::lineStride + 100], 0.0f); // the throat still rings
}

TEST (Throat, GlottalEndReflection)
{
    // RG = 0.7 - 0.45 * min(1, agS / 0.25): seen through the first forward write.
    for (const auto& c : { std::pair<double, double> { 0.0, 0.7 }, { 0.25, 0.24999999999999994 }, { 2.0, 0.24999999999999994 } })
    {
        auto e = makeEngine();
        // One tick, then cc = 32, so the single rendered sample runs no tick and agS keeps the
        // value forced here. The cases give 0.7 at agS 0, and 0.25 at agS 0.25 and above, where
        // the ratio is capped at 1.
        e->tick();
        e->cc = 32;
        e->agS = c.first;
        e->oB[0] = 0;
        for (int k = 0; k < TB; ++k) e->tb[(size_t) k] = 1.0f; // section 0 backward wave
        e->gH[0] = 1; e->gL[0] = 1;
        std::vector<float> l (1), r (1);
        const int tw = e->tw;
        e->render (l.data(), r.data(), 1);
        const double yb = e->oB[0];
        // uin is 0 on a silent engine, so the forward write is RG * oB[0].
        EXPECT_EQ (e->tf[(size_t) tw], (float) (c.second * yb)) << c.first;
    }
}

TEST (Faults, DenominatorsStayPositive)
{
    // Negative edge, snap and couple values, down to −1000, must still give finite samples within
    // [−1, 1] through a voice key, a call and their release, with pbRaw and Up finite.
    for (const char* params : { R"({"edge": -0.14285714285714285})", R"({"edge": -1})", R"({"snap": -1})",
                                R"({"snap": -1000})", R"({"couple": -1})", R"({"couple": -1000})",
                                R"({"snap": -0.0166667, "couple": 0})" })
    {
        auto e = makeEngine();
        applyJson (*e, params);
        e->noteOn (60, 127);
        e->noteOn (36, 127);
        std::vector<float> l (24000), r (24000);
        e->render (l.data(), r.data(), 24000);
        e->allOff();
        e->render (l.data(), r.data(), 24000);
        for (float s : l) ASSERT_TRUE (std::isfinite (s) && std::abs (s) <= 1) << params;
        EXPECT_TRUE (std::isfinite (e->pbRaw)) << params;
        EXPECT_TRUE (std::isfinite (e->Up)) << params;
    }
}
