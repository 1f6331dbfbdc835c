/*
 * Limits peaks by delaying the signal by the look-ahead and applying a gain that is the moving
 * average of the minimum required gain over the window. A drop in that average is taken at once; a
 * rise is eased back with a 100 ms one-pole. The four rings share writePos and must be sized
 * together by prepare.
 */
#include "processor/spaces/Limiter.h"

#include <algorithm>
#include <cmath>

void Limiter::prepare (double sampleRate)
{
    lookahead = std::max (1, (int) std::round (0.0015 * sampleRate));
    ringLen = lookahead + 1;
    ceiling = 0.891250908374786376953125f;   // -1 dBFS
    releaseCoeff = 1.0f - std::exp (-1.0f / ((float) sampleRate * 0.1f));

    delayL.assign ((size_t) ringLen, 0.0f);
    delayR.assign ((size_t) ringLen, 0.0f);
    targetRing.assign ((size_t) ringLen, 1.0f);
    meanRing.assign ((size_t) ringLen, 1.0f);

    writePos = 0;
    belowCount = 0;
    currentGain = 1.0f;
}

void Limiter::process (float* left, float* right, int n) noexcept
{
    if (ringLen <= 0)
        return;

    // The running sum of the window minima, recomputed each block so rounding cannot drift.
    double sum = 0;
    for (const float m : meanRing)
        sum += (double) m;

    for (int i = 0; i < n; ++i)
    {
        const float x = left[i];
        const float y = right != nullptr ? right[i] : x;
        const float peak = std::max (std::abs (x), std::abs (y));
        const float t = peak > ceiling ? ceiling / peak : 1.0f;

        // belowCount tracks how many ring targets are under 1, so the window minimum is scanned
        // only when some are.
        belowCount += (t < 1.0f ? 1 : 0) - (targetRing[(size_t) writePos] < 1.0f ? 1 : 0);
        targetRing[(size_t) writePos] = t;
        delayL[(size_t) writePos] = x;
        delayR[(size_t) writePos] = y;

        float g = 1.0f;
        if (belowCount > 0)
            for (const float e : targetRing)
                g = std::min (g, e);

        sum += (double) (g - meanRing[(size_t) writePos]);
        meanRing[(size_t) writePos] = g;

        // Averaging the minima over ringLen samples spreads a drop across the look-ahead; the
        // clamp below catches what the average leaves above the ceiling.
        const float mean = (float) std::min (1.0, sum / (double) ringLen);

        if (currentGain > mean)
            currentGain = mean;
        else
            currentGain += (mean - currentGain) * releaseCoeff;

        const int next = writePos + 1 == ringLen ? 0 : writePos + 1;

        // The slot after writePos holds the oldest sample, written lookahead samples ago, which
        // sets the reported latency.
        left[i] = std::clamp (currentGain * delayL[(size_t) next], -ceiling, ceiling);
        if (right != nullptr)
            right[i] = std::clamp (delayR[(size_t) next] * currentGain, -ceiling, ceiling);

        writePos = next;
    }
}
