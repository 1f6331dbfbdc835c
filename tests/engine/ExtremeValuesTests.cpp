/*
 * Drives the Engine with parameter and controller values at and far beyond their ranges, and at
 * several sample rates. Each case builds a fresh engine, so no state carries from one case to the
 * next. rendersFinite is the shared check: it plays a fixed phrase and reports the first sample
 * that is not finite, exceeds 1 in magnitude, or differs between channels.
 */
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voice;

namespace
{
// A short phrase: a voice key, a call over it, both released.
bool rendersFinite (Engine& e, std::string& where)
{
    // 2400 samples per block is 50 ms at 48 kHz, so the whole phrase lasts 250 ms.
    std::vector<float> l (2400), r (2400);
    for (int block = 0; block < 5; ++block)
    {
        // Notes 60 and 80 start in block 0 and note 36 in block 1. All three are released in block
        // 3, and block 4 renders the release tails.
        if (block == 0) { e.noteOn (60, 127); e.noteOn (80, 127); }
        if (block == 1) e.noteOn (36, 127);
        if (block == 3) { e.noteOff (60); e.noteOff (36); e.noteOff (80); }
        e.render (l.data(), r.data(), 2400);
        // The negated form also fails a NaN, since NaN fails isfinite. Only the left buffer is
        // scanned, and each sample must equal the right one.
        for (size_t i = 0; i < l.size(); ++i)
            if (! (std::isfinite (l[i]) && std::abs (l[i]) <= 1.0f && l[i] == r[i]))
            {
                where = "block " + std::to_string (block) + " sample " + std::to_string (i);
                // Stops at the first bad sample and leaves its block and index in where.
                return false;
            }
    }
    return true;
}
} // namespace

TEST (ExtremeValues, PageRangeBounds)
{
    struct Range
    {
        const char* key;
        double lo, hi;
    };
    // Each key is tested at both of its bounds, so two engines are rendered per key.
    const Range ranges[] = {
        { "size", 0.25, 4 }, { "pitch", 20, 3000 }, { "tract", 6, 400 }, { "jaw", 0, 1 },
        { "jawFollow", 0, 1 }, { "flesh", 0, 1 }, { "power", 0.1, 1.5 }, { "stiffness", 0, 1 },
        { "press", 0, 1 }, { "edge", 0, 1 }, { "snap", 0, 1 }, { "rough", 0, 1 }, { "chaos", 0, 1 },
        { "couple", 0, 1 }, { "voice2", 0, 1 }, { "ratio2", 0.5, 3 }, { "growl", 0, 1 },
        { "growlHz", 8, 150 }, { "noise", 0, 1 }, { "hiss", 0, 1 }, { "wet", 0, 1 }, { "lungs", 1, 30 },
        { "inhale", 0, 1 }, { "attack", 0.005, 0.5 }, { "release", 0.02, 2 }, { "glide", 0.003, 0.5 },
        { "pitchFollow", 0, 8 }, { "scoop", -6, 8 }, { "vibRate", 0.5, 12 }, { "vibDepth", 0, 1 },
        { "trillRate", 8, 50 }, { "drift", 0, 1 }, { "bend", 1, 24 }, { "chest", 0, 1 },
        { "chestHz", 25, 600 }, { "gain", 0, 1.5 },
    };
    for (const auto& range : ranges)
        for (double v : { range.lo, range.hi })
        {
            auto e = makeEngine (48000, 99u);
            // The raw value is written straight into p, and updateDerived follows so the derived
            // values pick it up.
            e->p[findParam (range.key)] = v;
            e->updateDerived();
            // The wheel and the downward bend are also held at an end while each bound is tested.
            e->setCtl ("wheel", 1);
            e->setCtl ("bend", -1);
            std::string where;
            EXPECT_TRUE (rendersFinite (*e, where)) << range.key << " = " << v << " at " << where;
        }
}

TEST (ExtremeValues, EveryParameterAtFiniteExtremes)
{
    // The values span both signs and zero, reaching well past any bound in the range table above.
    const double values[] = { -1e6, -100, -1, -0.5, 0, 0.5, 1, 1.5, 10, 100, 1e6 };
    for (int i = 0; i < numParams; ++i)
    {
        for (double v : values)
        {
            // The seed changes with the parameter. Parameter 2, for example, uses seed 2*31+7 =
            // 69.
            auto e = makeEngine (48000, (uint32_t) (i * 31 + 7));
            e->p[i] = v;
            e->updateDerived();
            std::string where;
            EXPECT_TRUE (rendersFinite (*e, where)) << paramNames[i] << " = " << v << " at " << where;
        }
    }
}

TEST (ExtremeValues, ControllersAndRates)
{
    const double values[] = { -1e6, -10, -1, 1, 10, 1e6 };
    for (const char* name : { "wheel", "bend", "touch" })
        for (double v : values)
        {
            auto e = makeEngine();
            e->setCtl (name, v);
            std::string where;
            EXPECT_TRUE (rendersFinite (*e, where)) << name << " = " << v << " at " << where;
        }

    // With the same 2400-sample blocks, the phrase lasts 0.3 s at 8000 Hz and 12.5 ms at 192000
    // Hz.
    for (double rate : { 8000.0, 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        auto e = makeEngine (rate, 3u);
        // ratio2 4 and wet 1.5 lie beyond the bounds listed in PageRangeBounds. They are combined
        // here with a high pitch at every rate.
        applyJson (*e, R"({"pitch": 2000, "voice2": 1, "ratio2": 4, "wet": 1.5, "growl": 1})");
        std::string where;
        EXPECT_TRUE (rendersFinite (*e, where)) << rate << " at " << where;
    }
}
