/*
 * Checks Mulberry32 against reference draws, its wrap at 32 bits and the grid of its outputs. It
 * also checks that each Engine owns a separate generator, so building a second engine cannot move
 * the first one's sequence.
 */
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>

// Reference draws from the published six-line JavaScript Mulberry32, run under Node.
TEST (Mulberry32, MatchesPublishedAlgorithm)
{
    struct Case
    {
        uint32_t seed;
        double draws[4];
    };
    // For each seed the first four draws must match exactly, and draws counts one per call to
    // next.
    const Case cases[] = {
        { 0u, { 0.26642920868471265, 0.00032974570058286190, 0.22327202744781971, 0.14620214793831110 } },
        { 1u, { 0.62707394058816135, 0.0027357211802154779, 0.52744703995995224, 0.98105096747167408 } },
        { 0xFFFFFFFFu, { 0.89642261411063373, 0.18947825673967600, 0.71565267816185951, 0.94405990932136774 } },
        { 12345u, { 0.97972826776094735, 0.30675226449966431, 0.48420542152598500, 0.81793441250920296 } },
    };

    for (const auto& c : cases)
    {
        Mulberry32 rng (c.seed);
        for (double expected : c.draws)
            EXPECT_EQ (rng.next(), expected) << "seed " << c.seed;
        EXPECT_EQ (rng.draws, 4u);
    }
}

TEST (Mulberry32, StateWrapsModulo32Bits)
{
    Mulberry32 rng (0xFFFFFFFFu);
    rng.next();
    EXPECT_EQ (rng.state, 0x6D2B79F4u); // 0xFFFFFFFF + 0x6D2B79F5 wrapped

    // A draw is a multiple of 2^-32 in [0, 1).
    Mulberry32 many (7u);
    for (int i = 0; i < 10000; ++i)
    {
        const double d = many.next();
        ASSERT_GE (d, 0.0);
        ASSERT_LT (d, 1.0);
        // A draw scaled by 2^32 must come out whole, so no draw has bits below 2^-32.
        const double scaled = d * 4294967296.0;
        ASSERT_EQ (scaled, std::floor (scaled));
    }
}

TEST (Mulberry32, EnginesShareNoGenerator)
{
    Engine a (48000, 5u);
    const double first = a.draw();
    Engine b (48000, 5u); // building b must not advance a
    EXPECT_EQ (b.draw(), first);
    // Each engine counts only its own draws: one call to draw() gives a count of one on each.
    EXPECT_EQ (a.drawCount(), 1u);
    EXPECT_EQ (b.drawCount(), 1u);
}
