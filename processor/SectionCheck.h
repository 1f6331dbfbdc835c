#pragma once

// True when every sample is a number within -1 .. 1 (NaN fails every comparison).
inline bool sectionIsHealthy (const float* samples, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if (! (samples[i] >= -1.0f && samples[i] <= 1.0f))
            return false;

    return true;
}
