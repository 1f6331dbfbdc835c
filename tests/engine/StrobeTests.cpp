/*
 * Checks the strobe ring stB: render writes one 11-float frame per sample at stW, which wraps at
 * 2048. strobe(n) reads back the single pitch period just before stW, resampled to n frames.
 * markRing labels each float with its own index, so sourceFrame can tell which ring frame a read
 * came from.
 */
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voice;

namespace
{
// Fills the ring so that every value names its own position.
void markRing (Engine& e)
{
    for (size_t i = 0; i < e.stB.size(); ++i)
        e.stB[i] = (float) i;
}

int sourceFrame (const std::vector<float>& frames, int f)
{
    // A frame is 11 floats, so on a marked ring the first value of a frame divided by 11 gives
    // that frame's index.
    return (int) frames[(size_t) f * 11] / 11;
}
} // namespace

TEST (Strobe, OnePeriodResampled)
{
    auto e = makeEngine();
    markRing (*e);
    e->stW = 1000;
    const auto frames = e->strobe (24); // 150 Hz at 48 kHz: 320 samples
    ASSERT_EQ (frames.size(), 24u * 11);
    for (int f = 0; f < 24; ++f)
    {
        // Frame f reads ring frame stW − period + round(f·period / n). For f = 1 that is 1000 −
        // 320 + 13 = 693.
        const int expected = 1000 - 320 + (int) std::floor (f * 320.0 / 24 + 0.5);
        EXPECT_EQ (sourceFrame (frames, f), expected) << f;
        for (int v = 0; v < 11; ++v)
            EXPECT_EQ (frames[(size_t) f * 11 + (size_t) v], (float) (expected * 11 + v));
    }
}

TEST (Strobe, PeriodLimits)
{
    struct Case
    {
        double hz;
        int period;
    };
    // The period is the rate over the frequency, held within [4, 2046]. So 9600 Hz gives 5; 12000
    // and 20000 Hz give 4; 10 and 20 Hz, NaN and −∞ give 2046.
    const Case cases[] = { { 150, 320 }, { 10, 2046 }, { 20, 2046 }, { 9600, 5 }, { 12000, 4 },
                           { 20000, 4 }, { NAN, 2046 }, { -INFINITY, 2046 } };
    for (const auto& c : cases)
    {
        auto e = makeEngine();
        markRing (*e);
        e->stW = 2047;
        // lf holds the log of the frequency, so each case sets it through log.
        e->lf = std::isnan (c.hz) ? NAN : std::log (c.hz);
        if (c.hz == -INFINITY) e->lf = -INFINITY;
        const auto frames = e->strobe (1);
        EXPECT_EQ (sourceFrame (frames, 0), 2047 - c.period) << c.hz;
    }
}

TEST (Strobe, ReadPositionsWrap)
{
    auto e = makeEngine();
    markRing (*e);
    e->stW = 5;
    const auto frames = e->strobe (24);
    // A read position before frame 0 wraps by adding 2048. A count of zero or less returns no
    // frames.
    EXPECT_EQ (sourceFrame (frames, 0), 2048 + 5 - 320);
    EXPECT_EQ (sourceFrame (frames, 23), (5 - 320 + (int) std::floor (23 * 320.0 / 24 + 0.5) + 2048) % 2048);
    EXPECT_TRUE (e->strobe (0).empty());
    EXPECT_TRUE (e->strobe (-3).empty());
}

TEST (Strobe, RenderRecordsEverySample)
{
    auto e = makeEngine();
    std::vector<float> l (2050), r (2050);
    e->render (l.data(), r.data(), 2047);
    // stW advances one per rendered sample and wraps at 2048, so 2047 + 3 gives 2.
    EXPECT_EQ (e->stW, 2047);
    e->render (l.data(), r.data(), 3);
    EXPECT_EQ (e->stW, 2);
    // Silent folds: slices at rest, the rest gap unchanged.
    for (int v = 0; v < 10; ++v)
        EXPECT_EQ (e->stB[(size_t) 11 + (size_t) v], 0.0f);
    EXPECT_EQ (e->stB[11 + 10], 0.05f);

    e->noteOn (60, 127);
    e->render (l.data(), r.data(), 1000);
    // The newest frame sits one behind stW, wrapped.
    const int last = (e->stW + 2047) % 2048;
    const float* frame = e->stB.data() + (size_t) last * 11;
    for (int k = 0; k < 5; ++k)
    {
        // A frame holds the pairwise means of g1.x, slots 4k, 4k+1 and then 4k+2, 4k+3 for k = 0
        // to 4, with a0s as its eleventh value.
        EXPECT_EQ (frame[2 * k], (float) ((e->g1.x[4 * k] + e->g1.x[4 * k + 1]) / 2));
        EXPECT_EQ (frame[2 * k + 1], (float) ((e->g1.x[4 * k + 2] + e->g1.x[4 * k + 3]) / 2));
    }
    EXPECT_EQ (frame[10], (float) e->a0s);
}

TEST (Strobe, LongRenderRecordsTheFramesOfSingleSamples)
{
    // The same frames whether each sample is its own render call or one call
    // renders them all (across control ticks, the release and the folds' rest).
    for (const char* params : { "{}", R"({"voice2": 0.6, "ratio2": 1.5, "growl": 0.9, "wet": 0.8})" })
    {
        auto whole = makeEngine (48000, 4u), single = makeEngine (48000, 4u);
        applyJson (*whole, params);
        applyJson (*single, params);
        whole->noteOn (60, 120);
        single->noteOn (60, 120);
        std::vector<float> l (3000), r (3000);
        // The first part runs with the note held and the second after its release. Both ways of
        // rendering must leave the same stW and the same ring contents.
        for (int part = 0; part < 2; ++part)
        {
            whole->render (l.data(), r.data(), (int) l.size());
            for (size_t i = 0; i < l.size(); ++i)
                single->render (l.data() + i, r.data() + i, 1);
            EXPECT_EQ (whole->stW, single->stW) << params;
            EXPECT_EQ (whole->stB, single->stB) << params << " part " << part;
            whole->noteOff (60);
            single->noteOff (60);
        }
    }
}
