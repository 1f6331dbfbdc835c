/*
 * Builds echo lists by formula: flutter lays down n evenly spaced repeats that alternate sides and
 * fade geometrically, and scatter draws n echoes at random times between t0 and t1 from a seeded
 * Park-Miller sequence, so the same arguments always give the same list.
 */
#include "processor/spaces/EchoGenerators.h"

#include <cmath>
#include <algorithm>
#include <cstdint>

std::vector<Echo> flutter (double start, double per, int n, double g0, double k, double pan, double top)
{
    std::vector<Echo> out;
    out.reserve ((size_t) std::max (0, n));

    for (int i = 0; i < n; ++i)
        out.push_back ({ start + per * i,
                         g0 * std::pow (k, (double) i),
                         (i % 2 == 0) ? pan : -pan,
                         2 + i * 0.6,
                         top * std::pow (0.93, (double) i) });
    return out;
}

std::vector<Echo> scatter (double t0, double t1, int n, double g, double top, int seed)
{
    // A seed of 0 would keep the generator at 0 forever, so it becomes 1.
    int64_t s = seed == 0 ? 1 : seed;
    auto rnd = [&s]
    {
        s = (s * 16807) % 2147483647;
        return (double) s / 2147483647.0;
    };

    std::vector<Echo> out;
    out.reserve ((size_t) std::max (0, n));

    for (int i = 0; i < n; ++i)
    {
        const double r1 = rnd(), r2 = rnd(), r3 = rnd(), r4 = rnd(), r5 = rnd();
        // The exponent 0.7 pushes times toward t1 (r1 = 0.5 lands at 0.62 of the span); the gain
        // then falls linearly to 40 % at t1.
        const double t = t0 + (t1 - t0) * std::pow (r1, 0.7);
        out.push_back ({ t,
                         g * (0.4 + 0.6 * r2) * (1 - 0.6 * (t - t0) / (t1 - t0)),
                         r3 * 2 - 1,
                         1 + 4 * r4,
                         top * (0.6 + 0.4 * r5) });
    }
    return out;
}
