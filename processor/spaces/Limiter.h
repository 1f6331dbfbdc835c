#pragma once

#include <vector>

// Look-ahead peak limiter with a linked stereo gain: instant attack, 100 ms release, the output delayed
// by the look-ahead (1.5 ms, at least one sample). Switched off (passes nothing through) until the
// first prepare.
class Limiter
{
public:
    // Sets the look-ahead for the rate and resets the rings and the gain. Allocates.
    void prepare (double sampleRate);

    // Limits n samples in place; right is nullptr for a single channel. Does not allocate.
    void process (float* left, float* right, int n) noexcept;

    // The delay of the output in samples: the latency to report.
    int latency() const noexcept { return lookahead; }

    bool isPrepared() const noexcept { return ringLen > 0; }

    float getCeiling() const noexcept { return ceiling; }
    float getReleaseCoeff() const noexcept { return releaseCoeff; }
    float getCurrentGain() const noexcept { return currentGain; }

private:
    int lookahead = 0;
    int ringLen = 0;
    int writePos = 0;
    int belowCount = 0;          // targetRing entries below 1
    float ceiling = 1.0f;
    float releaseCoeff = 0.0f;
    float currentGain = 1.0f;
    std::vector<float> delayL, delayR, targetRing, meanRing;
};
