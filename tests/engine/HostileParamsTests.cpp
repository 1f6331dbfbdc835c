#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace voice;

namespace
{
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Holds a note and a call for n samples, then releases both; largest |sample|
// while held, or -1 when a sample is not finite.
double holdAndRelease (Engine& e, int n)
{
    std::vector<float> l ((size_t) n), r ((size_t) n);
    e.noteOn (60, 100);
    e.noteOn (36, 100);
    e.render (l.data(), r.data(), n);
    e.noteOff (60);
    e.noteOff (36);
    double peak = 0;
    for (float s : l)
    {
        if (! std::isfinite (s))
            return -1;
        peak = std::max (peak, (double) std::abs (s));
    }
    e.render (l.data(), r.data(), n);
    return peak;
}

// The default parameters, then a second of silence (a spent breath refills).
void applyDefaults (Engine& e)
{
    for (int i = 0; i < numParams; ++i)
        e.p[i] = paramDefaults[i];
    e.updateDerived();
    renderSamples (e, 48000);
}
} // namespace

// A hostile parameter set must not leave a voice that stays silent for good:
// its state stays finite and the default parameters bring the voice back.
TEST (HostileParams, DefaultsBringTheVoiceBack)
{
    struct Case
    {
        int param; // -1: every parameter
        double value;
    };
    const Case cases[] = { { -1, 1e308 }, { -1, -1e308 }, { -1, infinity }, { -1, -infinity }, { -1, notANumber }, { -1, -1e15 },
                           { Param::power, 1e308 }, { Param::power, -infinity }, { Param::press, notANumber },
                           { Param::drift, infinity }, { Param::drift, -1e30 }, { Param::release, notANumber },
                           { Param::edge, infinity }, { Param::noise, 1e308 }, { Param::hiss, -infinity },
                           { Param::vibRate, 1e308 }, { Param::trillRate, -infinity }, { Param::chest, infinity },
                           { Param::trim, -infinity }, { Param::bend, infinity }, { Param::couple, notANumber },
                           { Param::chaos, -infinity }, { Param::glide, notANumber }, { Param::scoop, notANumber } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.param < 0 ? std::string ("every parameter") : std::string (paramNames[c.param])) + " = "
                      + std::to_string (c.value));
        auto e = makeEngine();
        for (int i = 0; i < numParams; ++i)
            if (c.param < 0 || i == c.param)
                e->p[i] = c.value;
        e->updateDerived();
        holdAndRelease (*e, 4800);
        EXPECT_TRUE (e->stateIsFinite());

        applyDefaults (*e);
        const double peak = holdAndRelease (*e, 9600);
        EXPECT_TRUE (e->stateIsFinite());
        EXPECT_GT (peak, 0.01);
    }
}

// The same through the parameter message, as a hostile session state brings it.
TEST (HostileParams, HugeValuesInAParameterMessage)
{
    std::string text = "{";
    for (int i = 0; i < numParams; ++i)
        text += std::string (i > 0 ? ", \"" : "\"") + paramNames[i] + "\": 1e308";
    text += "}";

    auto e = makeEngine();
    applyJson (*e, text.c_str());
    holdAndRelease (*e, 4800);
    EXPECT_TRUE (e->stateIsFinite());

    applyDefaults (*e);
    EXPECT_GT (holdAndRelease (*e, 9600), 0.01);
}

TEST (HostileParams, ControllersAreLimitedToo)
{
    for (double v : { infinity, -infinity, notANumber, 1e308 })
    {
        auto e = makeEngine();
        e->setCtl ("wheel", v);
        e->setCtl ("bend", v);
        e->setCtl ("touch", v);
        holdAndRelease (*e, 4800);
        EXPECT_TRUE (e->stateIsFinite()) << v;
    }
}

// Values within +-1e6 reach the formulas unchanged; beyond, the limit; NaN, 0.
TEST (HostileParams, LimitKeepsEveryValueWithinTheBounds)
{
    const struct
    {
        double in, out;
    } cases[] = { { 0.35, 0.35 }, { -6, -6 }, { 1e6, 1e6 }, { -1e6, -1e6 }, { 1000000.0000000001, 1e6 },
                  { 1e308, 1e6 }, { -infinity, -1e6 }, { infinity, 1e6 }, { notANumber, 0 }, { -0.0, -0.0 } };
    for (const auto& c : cases)
    {
        const double out = limitParam (c.in);
        EXPECT_EQ (out, c.out) << c.in;
        EXPECT_EQ (std::signbit (out), std::signbit (c.out)) << c.in;
    }
}

TEST (HostileParams, StateIsFiniteFindsAnInfinityOrNaN)
{
    auto e = makeEngine();
    renderSamples (*e, 512);
    EXPECT_TRUE (e->stateIsFinite());

    for (double* field : { &e->Pl, &e->uf, &e->PsE, &e->lf, &e->g1.x[7], &e->ff.v[11], &e->dl2, &e->apB[5] })
    {
        const double keep = *field;
        for (double bad : { notANumber, infinity, -infinity })
        {
            *field = bad;
            EXPECT_FALSE (e->stateIsFinite());
        }
        *field = keep;
        EXPECT_TRUE (e->stateIsFinite());
    }
    e->ms[3] = (float) infinity;
    EXPECT_FALSE (e->stateIsFinite());
}
