#pragma once

#include "processor/spaces/Spaces.h"

#include <cstdint>
#include <string_view>
#include <vector>

// A stereo impulse response: two channels of equal length.
struct SpaceResponse
{
    std::vector<float> left, right;
};

// Generates the impulse response of a space at sample rate sr, every time stretched by size and the
// highs' decay scaled by bright. A pure function of its inputs; it may run on any thread but is far too
// slow for the audio thread. A size or bright that is 0 (or not a positive finite number) counts as 1;
// a sample rate that is not a positive finite number gives an empty response.
SpaceResponse build (const SpaceRecord& sp, double sr, double size, double bright);

// The seed of the generator's Park-Miller source, hashed from the space's name.
int64_t spaceSeed (std::string_view name) noexcept;
