#pragma once

#include <cstdint>

// Mulberry32: the engine's one source of random numbers. Draws lie in [0, 1)
// and are multiples of 2^-32; `draws` counts every number handed out.
struct Mulberry32
{
    explicit Mulberry32 (uint32_t seed) noexcept : state (seed) {}

    double next() noexcept
    {
        state += 0x6D2B79F5u;
        uint32_t t = state;
        t = (t ^ (t >> 15)) * (t | 1u);
        t ^= t + (t ^ (t >> 7)) * (t | 61u);
        const uint32_t r = t ^ (t >> 14);
        ++draws;
        return (double) r * 2.3283064365386963e-10;
    }

    // The next count numbers into out, in order (the same as count calls of next).
    void fill (double* out, int count) noexcept
    {
        uint32_t s = state;
        for (int i = 0; i < count; ++i)
        {
            s += 0x6D2B79F5u;
            uint32_t t = s;
            t = (t ^ (t >> 15)) * (t | 1u);
            t ^= t + (t ^ (t >> 7)) * (t | 61u);
            const uint32_t r = t ^ (t >> 14);
            out[i] = (double) r * 2.3283064365386963e-10;
        }
        state = s;
        draws += (uint64_t) count;
    }

    uint32_t state;
    uint64_t draws = 0;
};
