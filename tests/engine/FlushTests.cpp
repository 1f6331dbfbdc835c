/*
 * Checks that the engine's decaying values come to rest at exact zero rather than lingering as
 * subnormal numbers. decayingStates collects named copies of those fields. The first test plays
 * and releases a note, renders ten seconds of silence, and then inspects those copies, the throat
 * lines, g1's positions and one more block of output. The remaining tests pin the threshold used
 * by clearTinyStates, tick and lineValue: magnitudes strictly below 1e-30 become 0, while 1e-30
 * itself and NaN pass through.
 */
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace voice;

namespace
{
// Two overloads, because the collected states are double while ms and reflS hold floats, whose
// subnormal range starts far higher.
bool isSubnormal (double x) { return std::fpclassify (x) == FP_SUBNORMAL; }
bool isSubnormal (float x) { return std::fpclassify (x) == FP_SUBNORMAL; }

// Every decaying state of the voice, by name.
std::vector<std::pair<std::string, double>> decayingStates (const Engine& e)
{
    // The values are copied, so the list is a snapshot of the engine at the moment of the call.
    std::vector<std::pair<std::string, double>> s = {
        { "uf", e.uf }, { "PsE", e.PsE }, { "inhA", e.inhA }, { "udc", e.udc }, { "elp", e.elp },
        { "pbS", e.pbS }, { "pbRaw", e.pbRaw }, { "lipLP", e.lipLP }, { "dc1", e.dc1 }, { "dc2", e.dc2 },
        { "dl1", e.dl1 }, { "dl2", e.dl2 }, { "gP", e.gP }, { "gPit", e.gPit }, { "gateS", e.gateS },
        { "scoop", e.scoop }, { "wander", e.wander }, { "growlS", e.growlS }, { "trillS", e.trillS },
    };
    // ch1 and ch2 have two entries each, and both entries are pushed under the same unindexed
    // name.
    for (int k = 0; k < 2; ++k)
    {
        s.push_back ({ "ch1", e.ch1[k] });
        s.push_back ({ "ch2", e.ch2[k] });
    }
    // Each segment adds six entries whose names carry the index, such as "apF[2]".
    for (int k = 0; k < NSEG; ++k)
        for (auto [name, value] : { std::pair { "apF", e.apF[k] }, { "apB", e.apB[k] }, { "hF", e.hF[k] },
                                    { "hB", e.hB[k] }, { "wF", e.wF[k] }, { "wB", e.wB[k] } })
            s.push_back ({ std::string (name) + "[" + std::to_string (k) + "]", value });
    // Each of g1, g2 and ff contributes 4*n positions and 4*n velocities, four per slice.
    for (const Folds* row : { &e.g1, &e.g2, &e.ff })
        for (int m = 0; m < 4 * row->n; ++m)
        {
            s.push_back ({ "x", row->x[m] });
            s.push_back ({ "v", row->v[m] });
        }
    return s;
}
} // namespace

// A voice that has fallen silent comes to rest at exactly 0 instead of settling
// into subnormal numbers, in the states, the throat lines and the output.
TEST (Flush, SilentVoiceComesToRestAtZero)
{
    // The first run uses the engine's own parameters; the second pushes several parameters to an
    // end of their ranges.
    for (const char* params : { "{}", R"({"voice2": 0.6, "growl": 0.9, "lungs": 30, "jaw": 0, "stiffness": 1})" })
    {
        SCOPED_TRACE (params);
        auto e = makeEngine();
        applyJson (*e, params);
        e->noteOn (60, 110);
        e->mod[6] = 1; // a trill, so that its smoothing has something to lose
        // One second of held note at 48 kHz, then ten seconds after the release for everything to
        // decay.
        renderSamples (*e, 48000);
        e->noteOff (60);
        e->mod[6] = 0;
        renderSamples (*e, 10 * 48000);

        for (const auto& [name, value] : decayingStates (*e))
            EXPECT_FALSE (isSubnormal (value)) << name << " = " << value;
        for (float m : e->ms)
            EXPECT_FALSE (isSubnormal (m));
        for (float r : e->reflS)
            EXPECT_FALSE (isSubnormal (r));

        // The throat lines must be exactly zero, which is stricter than merely not subnormal.
        int nonZero = 0;
        for (const auto* line : { &e->tf, &e->tb })
            for (float f : *line)
                nonZero += f != 0 ? 1 : 0;
        EXPECT_EQ (nonZero, 0) << "throat line values left";
        for (int m = 0; m < 4 * e->g1.n; ++m)
            EXPECT_EQ (e->g1.x[m], 0.0);

        // One further 512-sample block must come out as all zeros. ASSERT stops the test at the
        // first nonzero sample.
        std::vector<float> l (512), r (512);
        e->render (l.data(), r.data(), 512);
        for (float s : l)
            ASSERT_EQ (s, 0.0f);
    }
}

// Values strictly below 1e-30 in magnitude become 0 at the start of the tick;
// 1e-30 itself and a NaN are kept.
TEST (Flush, TickClearsOnlyValuesBelowTheThreshold)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        // 9.999e-31 lies just under the threshold. 4.9e-324 is the smallest subnormal double, and
        // 1e-3 is well above the threshold.
        double in, out;
    } cases[] = { { 9.999e-31, 0 }, { -9.999e-31, 0 }, { 1e-30, 1e-30 }, { -1e-30, -1e-30 },
                  { 4.9e-324, 0 }, { 1e-3, 1e-3 } };

    for (const auto& c : cases)
    {
        auto e = makeEngine();
        // The same input goes into four different kinds of state at once: two scalars, a fold
        // velocity and a chest array entry.
        e->udc = c.in;
        e->g2.v[11] = c.in;
        e->dl2 = c.in;
        e->ch2[1] = c.in;
        e->clearTinyStates();
        EXPECT_EQ (e->udc, c.out) << c.in;
        EXPECT_EQ (e->g2.v[11], c.out) << c.in;
        EXPECT_EQ (e->dl2, c.out) << c.in;
        EXPECT_EQ (e->ch2[1], c.out) << c.in;
    }

    auto e = makeEngine();
    e->elp = nan;
    // The float arrays use the same threshold: 5e-31f is cleared, while 1e-3f is kept.
    e->reflS[6] = 5e-31f;
    e->reflS[5] = 1e-3f;
    e->ms[3] = -5e-31f;
    e->clearTinyStates();
    EXPECT_TRUE (std::isnan (e->elp));
    EXPECT_EQ (e->reflS[6], 0.0f);
    EXPECT_EQ (e->reflS[5], 1e-3f);
    EXPECT_EQ (e->ms[3], 0.0f);

    // The tick's first step: a tiny flow fade is 0 before the tick.
    e = makeEngine();
    e->uf = 5e-31;
    e->tick();
    EXPECT_EQ (e->uf, 0.0);
}

TEST (Flush, ThroatLinesTakeZeroForTinyValues)
{
    EXPECT_EQ (lineValue (9e-31), 0.0f);
    EXPECT_EQ (lineValue (-9e-31), 0.0f);
    // 1e-30 is compared as a float, because converting to float rounds it, just as 1.0/3 rounds.
    EXPECT_EQ (lineValue (1e-30), (float) 1e-30);
    EXPECT_EQ (lineValue (0.25), 0.25f);
    EXPECT_EQ (lineValue (1.0 / 3), (float) (1.0 / 3));
    EXPECT_TRUE (std::isnan (lineValue (std::numeric_limits<double>::quiet_NaN())));
}
