/*
 * Checks the stereo impulse-response generator: `build` takes a space record, a sample rate, a
 * size factor and a brightness factor and returns left and right sample vectors, while `spaceSeed`
 * turns a space name into the seed for its random draws. The tests pin down several properties:
 * exact lengths with a cap, repeatable output, a fixed total energy, and how bad factors and bad
 * rates are handled. They also check where the pre-delay, the first sound and one echo burst fall,
 * finite output at low rates, the seed of each name, and sample values from a reference. The
 * helpers in the anonymous namespace look up a space, sum energy and compare responses.
 */
#include "processor/spaces/ImpulseResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace
{
// Looks a space up by name; an unknown name fails the test but still returns the first entry of
// SPACES, so a negative index is never used and the caller can go on.
const SpaceRecord& space (const char* name)
{
    const int i = findSpace (name);
    EXPECT_GE (i, 0) << name;
    return SPACES[i < 0 ? 0 : i];
}

// Sums squared samples of both channels in double, so small tail samples are not lost to float
// rounding; it walks the left length and reads right with the same index, relying on both channels
// having one length.
double energy (const SpaceResponse& r)
{
    double e = 0;
    for (size_t i = 0; i < r.left.size(); ++i)
        e += (double) r.left[i] * r.left[i] + (double) r.right[i] * r.right[i];
    return e;
}

// Compares the two channels element by element with float ==, so the lengths and every sample
// value must match exactly.
bool sameBits (const SpaceResponse& a, const SpaceResponse& b)
{
    return a.left == b.left && a.right == b.right;
}
} // namespace

// Every space is built at size 1 and size 2; both channels must have the listed length, and the
// longest responses stop at 480000 samples, ten seconds at 48 kHz.
TEST (ImpulseResponse, LengthsAt48kHz)
{
    // Lengths worked out independently from the duration formula, for size 1 and size 2.
    struct Case
    {
        const char* name;
        size_t size1, size2;
    };

    const Case cases[] = {
        { "Pine Forest", 56033, 107266 },     { "Rainforest", 84598, 164396 },
        { "Fern Gully", 69954, 135108 },      { "Jungle River", 118800, 232800 },
        { "Birch Grove", 39761, 74722 },      { "Box Canyon", 131712, 258624 },
        { "Slot Canyon", 82753, 160705 },     { "Grand Canyon", 333600, 480000 },
        { "Red Rock Bowl", 130560, 256320 },  { "Limestone Cave", 268704, 480000 },
        { "Lava Tube", 244224, 480000 },      { "Ice Cavern", 270912, 480000 },
        { "Deep Lair", 480000, 480000 },      { "Great Hall", 147552, 290304 },
        { "Throne Room", 91104, 177408 },     { "Cathedral", 344520, 480000 },
        { "Coliseum", 118321, 231840 },       { "Castle Courtyard", 63649, 122497 },
        { "Open Plain", 86017, 167233 },      { "Mountain Valley", 253440, 480000 },
        { "Lake Shore", 82753, 160705 },      { "Sea Cliffs", 149281, 293760 },
        { "Swamp", 55821, 106841 },           { "Crypt", 75313, 145824 },
        { "Ruined Tower", 127441, 250080 },   { "Underground River", 214131, 423462 },
    };

    // Collects the spaces whose size-2 length equals the cap, so the test can check which ones hit
    // it rather than only their lengths.
    std::set<std::string> capped;
    size_t shortest = std::numeric_limits<size_t>::max();
    std::string shortestName;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r1 = build (space (c.name), 48000, 1, 1);
        const auto r2 = build (space (c.name), 48000, 2, 1);
        EXPECT_EQ (r1.left.size(), c.size1);
        EXPECT_EQ (r1.right.size(), c.size1);
        EXPECT_EQ (r2.left.size(), c.size2);
        EXPECT_EQ (r2.right.size(), c.size2);

        if (r2.left.size() == 480000)
            capped.insert (c.name);
        if (r1.left.size() < shortest)
        {
            shortest = r1.left.size();
            shortestName = c.name;
        }
    }

    // A hair above 1.724 s: one sample more than 1.724 x 48000.
    EXPECT_EQ (build (space ("Slot Canyon"), 48000, 1, 1).left.size(), 82752u + 1);
    // Birch Grove's 39761 samples is the smallest size-1 length in the table, so it alone must
    // come out shortest.
    EXPECT_EQ (shortestName, "Birch Grove");
    EXPECT_EQ (capped, (std::set<std::string> { "Grand Canyon", "Limestone Cave", "Lava Tube", "Ice Cavern",
                                                "Deep Lair", "Cathedral", "Mountain Valley" }));
}

// Identical arguments must give identical samples, and changing any one argument (bright, size,
// rate or space) must change at least one sample.
TEST (ImpulseResponse, DeterministicAndDependingOnEveryInput)
{
    const auto& sp = space ("Swamp");
    const auto a = build (sp, 48000, 1, 1);
    EXPECT_TRUE (sameBits (a, build (sp, 48000, 1, 1)));

    EXPECT_FALSE (sameBits (a, build (sp, 48000, 1, 2)));
    EXPECT_FALSE (sameBits (a, build (sp, 48000, 1.5, 1)));
    EXPECT_FALSE (sameBits (a, build (sp, 44100, 1, 1)));
    EXPECT_FALSE (sameBits (a, build (space ("Pine Forest"), 48000, 1, 1)));
}

TEST (ImpulseResponse, NormalisedEnergy)
{
    for (const char* name : { "Birch Grove", "Crypt", "Great Hall", "Deep Lair", "Open Plain" })
        for (const double size : { 0.5, 1.0, 2.0 })
        {
            SCOPED_TRACE (std::string (name) + " size " + std::to_string (size));
            const auto r = build (space (name), 48000, size, 1.3);
            // The total energy of both channels must be 0.245 within a relative 1e-5, whatever the
            // space or size, so the output level does not follow the room's length.
            EXPECT_NEAR (energy (r), 0.245, 0.245 * 1e-5);
        }
}

// A size or brightness of zero must give the same samples as a factor of 1, alone or together.
TEST (ImpulseResponse, ZeroSizeOrBrightCountsAsOne)
{
    const auto& sp = space ("Crypt");
    const auto ref = build (sp, 48000, 1, 1);
    EXPECT_TRUE (sameBits (build (sp, 48000, 0, 1), ref));
    EXPECT_TRUE (sameBits (build (sp, 48000, 1, 0), ref));
    EXPECT_TRUE (sameBits (build (sp, 48000, 0, 0), ref));
}

// Negative, NaN and infinite factors must each behave like 1; a rate of 24000 keeps these builds
// small.
TEST (ImpulseResponse, UnusableFactorsCountAsOneAndNeverWriteOutOfBounds)
{
    const auto& sp = space ("Underground River");
    const auto ref = build (sp, 24000, 1, 1);

    for (const double bad : { -1.0, -1e-9, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (bad);
        EXPECT_TRUE (sameBits (build (sp, 24000, bad, 1), ref));
        EXPECT_TRUE (sameBits (build (sp, 24000, 1, bad), ref));
    }

    // A huge stretch pushes the tail and every echo past the capped length.
    const auto far = build (sp, 24000, 1e12, 1);
    // With a size of 1e12 the length still stops at 240000, ten seconds at 24 kHz, and the build
    // must not write past it.
    EXPECT_EQ (far.left.size(), 240000u);

    // A rate of zero, a negative rate or a NaN rate gives empty channels rather than a length
    // worked out from a bad rate.
    for (const double badRate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
        EXPECT_TRUE (build (sp, badRate, 1, 1).left.empty());
}

TEST (ImpulseResponse, TailStartsSilentAtThePreDelay)
{
    // Crypt: tail pre-delay 3 ms (144 samples), first echo at 5 ms.
    // Box Canyon (sparse clicks): pre-delay 14 ms (672 samples), first echo at 180 ms.
    struct Case
    {
        const char* name;
        size_t pre;
    };

    for (const Case c : { Case { "Crypt", 144 }, Case { "Box Canyon", 672 } })
    {
        SCOPED_TRACE (c.name);
        const auto r = build (space (c.name), 48000, 1, 1);
        size_t firstSound = 0;
        // Counts leading samples that are silent in both channels; the first one that is not
        // silent marks where sound begins.
        while (firstSound < r.left.size() && r.left[firstSound] == 0.0f && r.right[firstSound] == 0.0f)
            ++firstSound;

        // Sound must start after the pre-delay: for Crypt, 3 ms is 144 samples at 48 kHz, so the
        // first non-zero sample must come at index 145 or later.
        EXPECT_EQ (firstSound > c.pre, true) << firstSound;
        EXPECT_LT (firstSound, c.pre + 4800) << "the tail starts within 100 ms";
    }
}

TEST (ImpulseResponse, EchoBurstLandsAtItsTime)
{
    // Open Plain's second echo (1250 ms, smear 60 ms) stands out of a short, quiet tail.
    const auto r = build (space ("Open Plain"), 48000, 1, 1);
    // At 48 kHz the 1250 ms echo starts at sample 60000 and its 60 ms smear spans 2880 samples;
    // the same width just before it is used as the baseline.
    const size_t at = 60000, len = 2880;
    double before = 0, inside = 0;
    for (size_t i = at - len; i < at; ++i)
        before += (double) r.left[i] * r.left[i];
    for (size_t i = at; i < at + len; ++i)
        inside += (double) r.left[i] * r.left[i];
    // The energy inside the burst window must exceed the energy of the preceding window by more
    // than a factor of 100.
    EXPECT_GT (inside, 100 * before);
}

// At 6000, 8000 and 22050 Hz every space must give a non-empty response whose samples are all
// finite and whose energy is still 0.245.
TEST (ImpulseResponse, LowRatesStayFinite)
{
    for (const double sr : { 6000.0, 8000.0, 22050.0 })
        for (const auto& sp : SPACES)
        {
            const auto r = build (sp, sr, 1, 1);
            ASSERT_FALSE (r.left.empty());
            for (size_t i = 0; i < r.left.size(); ++i)
                ASSERT_TRUE (std::isfinite (r.left[i]) && std::isfinite (r.right[i])) << sp.name << " " << sr;
            EXPECT_NEAR (energy (r), 0.245, 0.245 * 1e-5) << sp.name << " " << sr;
        }
}

TEST (ImpulseResponse, SeedOfEachName)
{
    // Worked out independently: seed = (seed x 31 + byte) mod 2147483647 from 1.
    EXPECT_EQ (spaceSeed ("Pine Forest"), 263084315);
    EXPECT_EQ (spaceSeed ("Crypt"), 94021101);
    EXPECT_EQ (spaceSeed ("Underground River"), 1965043539);
    EXPECT_EQ (spaceSeed (""), 1);

    std::set<int64_t> seeds;
    for (const auto& sp : SPACES)
    {
        const auto s = spaceSeed (sp.name);
        EXPECT_GE (s, 1);
        EXPECT_LE (s, 2147483646);
        seeds.insert (s);
    }
    // Each seed lies in 1 to 2147483646, and the set of seeds has one entry per space, so no two
    // names share a seed.
    EXPECT_EQ (seeds.size(), (size_t) numSpaces);
}

// Each case fixes the length and a few samples at chosen indices, including the first and last, so
// that both the start and the end of the tail are checked.
TEST (ImpulseResponse, MatchesReferenceSamples)
{
    // Samples from an independent implementation of the same algorithm. Any change of formula, of the
    // order of the random draws or of rounding to float shows here; the maths library alone may not.
    struct Sample
    {
        size_t i;
        double left, right;
    };

    struct Case
    {
        const char* name;
        double sr, size, bright;
        size_t length;
        std::vector<Sample> samples;
    };

    const Case cases[] = {
        { "Birch Grove", 48000, 1, 1, 39761,
          { { 0, 0.0, 0.0 },
            { 529, -0.03179957717657089, -0.003533286275342107 },
            { 530, -0.019131645560264587, -0.0021257384214550257 },
            { 629, 0.002143631223589182, 0.0014896171633154154 },
            { 5680, -3.173450386384502e-05, -0.00023984955623745918 },
            { 13253, 1.0410573850094806e-05, -0.00039269751869142056 },
            { 19880, 9.828712791204453e-06, -3.691604797495529e-05 },
            { 39760, -1.3518354080588324e-07, -2.1327366539480863e-08 } } },
        { "Open Plain", 44100, 0.5, 2, 41719,
          { { 0, 0.0, 0.0 },
            { 82, 0.005919227842241526, 0.033542290329933167 },
            { 83, 0.0034480371978133917, 0.01953887939453125 },
            { 182, -4.1183651774190366e-05, -0.00023337402672041208 },
            { 5959, 5.8507066569291055e-06, 4.2553160710667726e-06 },
            { 13906, -1.7269202956526897e-08, -7.019094283577942e-08 },
            { 20859, 3.475421728182937e-09, 6.227388604784778e-10 },
            { 41718, 5.1962658899968646e-18, 8.896811388666156e-19 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = build (space (c.name), c.sr, c.size, c.bright);
        ASSERT_EQ (r.left.size(), c.length);

        for (const auto& s : c.samples)
        {
            // The tolerance is a relative 1e-5 of the expected value, so an expected 0.0 at index
            // 0 demands an exact zero.
            EXPECT_NEAR (r.left[s.i], s.left, std::abs (s.left) * 1e-5) << s.i;
            EXPECT_NEAR (r.right[s.i], s.right, std::abs (s.right) * 1e-5) << s.i;
        }
    }
}
