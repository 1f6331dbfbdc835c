/*
 * Checks the lookahead peak limiter, which delays audio by a latency set from the sample rate and
 * lowers a gain, shared by both channels, so that no output sample goes above the ceiling.
 * `prepare` must come before `process`: until then the limiter passes audio unchanged, and calling
 * it again clears the gain and the delay rings. Signals are fed in blocks of uneven size to
 * exercise the block edges. The tests cover latency per rate, exact delayed pass-through below the
 * ceiling, the gain ramp and release around a spike, stereo linking, mono use and reset.
 */
#include "processor/spaces/Limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The exact float the tests expect from getCeiling; every limited output is checked against it.
constexpr float ceilingValue = 0.891250908374786376953125f;

// Runs the limiter over whole signals in blocks of varying size.
void runInBlocks (Limiter& lim, std::vector<float>& left, std::vector<float>* right)
{
    // The block sizes cycle through 1, 7, 64, 333, 512 and 3, so samples near a peak straddle
    // block edges at many different offsets.
    const int sizes[] = { 1, 7, 64, 333, 512, 3 };
    size_t pos = 0;
    for (int k = 0; pos < left.size(); ++k)
    {
        // The last block is shortened to the samples that remain, so the process call never reads
        // past the end of the signal.
        const int n = (int) std::min<size_t> ((size_t) sizes[k % 6], left.size() - pos);
        lim.process (left.data() + pos, right != nullptr ? right->data() + pos : nullptr, n);
        pos += (size_t) n;
    }
}

// Builds a float sine wave of amplitude amp, computing the phase in double so the test input does
// not drift.
std::vector<float> sine (size_t n, double amp, double freq, double sr)
{
    std::vector<float> s (n);
    for (size_t i = 0; i < n; ++i)
        s[i] = (float) (amp * std::sin (2 * 3.141592653589793 * freq * (double) i / sr));
    return s;
}
} // namespace

TEST (Limiter, LatencyInSamples)
{
    struct Case
    {
        double sr;
        int latency;
    };

    // The expected latencies match 1.5 ms of samples rounded to the nearest whole sample, and
    // never less than one: 44100 gives 66.15, so 66; 1000 gives 1.5, so 2; 100 and 1 both give 1.
    for (const auto c : { Case { 44100, 66 }, Case { 48000, 72 }, Case { 96000, 144 },
                          Case { 1000, 2 }, Case { 100, 1 }, Case { 1, 1 } })
    {
        Limiter lim;
        lim.prepare (c.sr);
        EXPECT_EQ (lim.latency(), c.latency) << c.sr;
        EXPECT_EQ (lim.getCeiling(), ceilingValue);
        EXPECT_EQ (lim.getReleaseCoeff(), 1.0f - std::exp (-1.0f / ((float) c.sr * 0.1f)));
    }
}

// Without prepare the limiter has latency 0 and leaves even samples far above the ceiling
// untouched.
TEST (Limiter, OffUntilPrepared)
{
    Limiter lim;
    EXPECT_FALSE (lim.isPrepared());
    EXPECT_EQ (lim.latency(), 0);

    std::vector<float> x { 0.1f, 3.0f, -5.0f, 0.2f };
    const auto in = x;
    lim.process (x.data(), nullptr, (int) x.size());
    EXPECT_EQ (x, in);
}

TEST (Limiter, BelowTheCeilingPassesDelayedByTheLookahead)
{
    for (const double sr : { 44100.0, 48000.0 })
    {
        Limiter lim;
        lim.prepare (sr);
        const int d = lim.latency();

        auto left = sine (20000, 0.89, 440, sr);
        auto right = sine (20000, -0.5, 97, sr);
        const auto inL = left, inR = right;
        runInBlocks (lim, left, &right);

        for (size_t i = 0; i < left.size(); ++i)
        {
            // The first d output samples are the zeros held in the delay; after that each output
            // must equal the input from d samples earlier, bit for bit.
            const float wantL = i < (size_t) d ? 0.0f : inL[i - (size_t) d];
            const float wantR = i < (size_t) d ? 0.0f : inR[i - (size_t) d];
            ASSERT_EQ (left[i], wantL) << sr << " " << i;
            ASSERT_EQ (right[i], wantR) << sr << " " << i;
        }
        EXPECT_EQ (lim.getCurrentGain(), 1.0f);
    }
}

TEST (Limiter, LoneSampleIsBroughtToTheCeiling)
{
    Limiter lim;
    lim.prepare (48000);
    const int d = lim.latency();
    const size_t at = 1000;

    // A quiet bed under the spike shows the gain's straight fall before it.
    std::vector<float> x (48000, 0.25f);
    x[at] = 2.0f;
    runInBlocks (lim, x, nullptr);

    const size_t out = at + (size_t) d;
    EXPECT_LE (x[out], ceilingValue);
    // The output at the spike must land within one float step below the ceiling, so the spike is
    // neither clipped above it nor pulled down further than needed.
    EXPECT_GE (x[out], std::nextafter (ceilingValue, 0.0f));
    for (const float v : x)
        ASSERT_LE (std::abs (v), ceilingValue);

    // The gain falls in a straight line over the ringLen samples that lead to the peak.
    const double target = ceilingValue / 2.0;
    // The gain needed at the spike is ceiling/2; at 48 kHz, with d = 72, each of the 73 steps down
    // from 1 is about 0.554/73, roughly 0.0076.
    const double step = (1 - target) / (d + 1);
    for (int k = 0; k < d; ++k)
    {
        const size_t i = out - (size_t) d + (size_t) k;
        EXPECT_NEAR (x[i] / 0.25, 1 - step * (k + 1), 1e-5) << k;
    }

    // After it the gain recovers with the 100 ms release and stays at or below 1.
    float previous = 0;
    // The check starts past the window in which the spike influences the gain, so every later
    // sample must rise or hold and stay at or below the 0.25 bed.
    for (size_t i = out + (size_t) d + 2; i < x.size(); ++i)
    {
        ASSERT_GE (x[i], previous) << i;
        ASSERT_LE (x[i], 0.25f);
        previous = x[i];
    }
    // After 4800 samples (100 ms at 48 kHz) the gain should have regained about 63 percent of its
    // dip, which is one release time constant.
    const double afterOneTimeConstant = x[out + (size_t) d + 1 + 4800] / 0.25;
    EXPECT_NEAR (afterOneTimeConstant, 1 - (1 - target) * std::exp (-1.0), 0.01);
    EXPECT_GT (x.back() / 0.25, 0.999);
}

TEST (Limiter, StereoGainIsLinked)
{
    Limiter lim;
    lim.prepare (48000);
    const int d = lim.latency();

    auto left = sine (9600, 1.6, 220, 48000);     // over the ceiling
    auto right = sine (9600, 0.05, 330, 48000);   // quiet
    const auto inL = left, inR = right;
    runInBlocks (lim, left, &right);

    int limited = 0;
    for (size_t i = (size_t) d; i < left.size(); ++i)
    {
        const float l = inL[i - (size_t) d], r = inR[i - (size_t) d];
        // Samples where either input is near zero are skipped, because dividing by them would give
        // meaningless gain ratios.
        if (std::abs (l) < 0.05f || std::abs (r) < 1e-3f)
            continue;
        const double gl = left[i] / l, gr = right[i] / r;
        ASSERT_NEAR (gl, gr, 1e-6) << i;
        ASSERT_LE (std::abs (left[i]), ceilingValue);
        limited += gl < 0.99 ? 1 : 0;
    }
    // More than 1000 samples with a gain below 0.99 show that limiting really happened, so the
    // linked-gain check is not passing trivially at unity.
    EXPECT_GT (limited, 1000);
}

TEST (Limiter, MonoLimitsOneChannel)
{
    Limiter lim;
    lim.prepare (44100);
    auto x = sine (4410, 3.0, 100, 44100);
    runInBlocks (lim, x, nullptr);
    float peak = 0;
    for (const float v : x)
        peak = std::max (peak, std::abs (v));
    EXPECT_LE (peak, ceilingValue);
    // The peak must reach at least 99 percent of the ceiling, which shows the signal is held at
    // the ceiling and not pushed further down.
    EXPECT_GT (peak, ceilingValue * 0.99f);
}

TEST (Limiter, PrepareResets)
{
    Limiter lim;
    lim.prepare (48000);
    std::vector<float> x (200, 0.0f);
    x[150] = 4.0f;
    lim.process (x.data(), nullptr, (int) x.size());
    // The spike at sample 150 has not yet left the 72-sample delay, but the lookahead has already
    // seen it and lowered the gain.
    EXPECT_LT (lim.getCurrentGain(), 1.0f);

    lim.prepare (48000);
    EXPECT_EQ (lim.getCurrentGain(), 1.0f);

    // The delayed spike is gone: the rings start empty again.
    std::vector<float> y (200, 0.5f);
    lim.process (y.data(), nullptr, (int) y.size());
    // After prepare the output is 72 zeros followed by the untouched 0.5 input, so neither the old
    // spike nor the lowered gain carries over.
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_EQ (y[i], i < 72 ? 0.0f : 0.5f) << i;
}
