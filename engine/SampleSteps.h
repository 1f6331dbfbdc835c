#pragma once

#include "VoiceMath.h"
#include "VoiceTables.h"

#include <cmath>

// The two integer conversions of the sample loop, guarded so that a value that
// is not a number never reaches an int.
namespace voice
{
// Fold sub-steps for a time scale mx: ceil(mx / 2.5) within 2 to 32; a count
// that is not a number takes the minimum.
inline int foldSubSteps (double mx) noexcept
{
    const double ns = clamp (std::ceil (mx / 2.5), 2, 32);
    return std::isnan (ns) ? 2 : (int) ns;
}

// A throat section's delay split into a whole part (1 to TB - 2) and the
// coefficient of the allpass that interpolates the fraction.
struct SectionDelay
{
    int whole;
    double fraction;
    double coefficient;
};

inline SectionDelay sectionDelay (double delay) noexcept
{
    const double dk = maxOf (1.4, delay);
    const double di = std::floor (dk - 0.4 + 1e-6);
    int whole = (int) TB - 2;
    if (! (di >= 1))
        whole = 1;
    else if (di < TB - 2)
        whole = (int) di;
    const double fr = dk - whole;
    return { whole, fr, (1 - fr) / (1 + fr) };
}
} // namespace voice
