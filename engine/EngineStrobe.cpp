/*
 * Copies the most recent fold period of the stroboscope ring into nf evenly spaced frames.
 */
#include "Engine.h"
#include "VoiceMath.h"

#include <cmath>

using namespace voice;

void Engine::strobe (int nf, float* dest) const noexcept
{
    if (nf <= 0)
        return;

    double f = std::exp (lf);
    // Also catches NaN; frequencies below 20 Hz are raised to 20.
    if (! (f >= 20))
        f = 20;

    // Period in samples, rounded: at 48000 Hz and f = 200, this gives 240.
    const double per = clamp (std::floor (sr / f + 0.5), 4, stN - 2);
    const int period = std::isnan (per) ? stN - 2 : (int) per;

    for (int i = 0; i < nf; ++i)
    {
        const int step = (int) std::floor ((double) i * period / nf + 0.5);
        // The copy starts period frames before the write index and wraps around the ring.
        int s = (stW - period + step) % stN;
        if (s < 0)
            s += stN;

        const float* frame = stB.data() + (size_t) s * strobeValues;
        for (int v = 0; v < strobeValues; ++v)
            dest[(size_t) i * strobeValues + (size_t) v] = frame[v];
    }
}

std::vector<float> Engine::strobe (int nf) const
{
    // nf <= 0 gives an empty vector.
    std::vector<float> frames ((size_t) (nf > 0 ? nf : 0) * strobeValues);
    strobe (nf, frames.data());
    return frames;
}
