#pragma once

#include <cmath>
#include <limits>

// Arithmetic helpers shared by the voice model. minOf and maxOf behave like the
// page's Math.min and Math.max: a NaN argument gives NaN, and -0 is below +0.
namespace voice
{
constexpr double PI = 3.141592653589793;

// lo when x < lo, else hi when x > hi, else x: NaN passes through and the low
// bound wins when the bounds cross.
inline double clamp (double x, double lo, double hi) noexcept
{
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

inline double minOf (double a, double b) noexcept
{
    if (std::isnan (a) || std::isnan (b)) return std::numeric_limits<double>::quiet_NaN();
    if (a == b) return std::signbit (a) ? a : b;
    return a < b ? a : b;
}

inline double maxOf (double a, double b) noexcept
{
    if (std::isnan (a) || std::isnan (b)) return std::numeric_limits<double>::quiet_NaN();
    if (a == b) return std::signbit (a) ? b : a;
    return a > b ? a : b;
}

// A voice parameter or controller as the model uses it: held within +-1e6 (far
// beyond every control's range), and 0 when it is not a number, so that a
// hostile value never puts an infinity or a NaN into the voice's state.
constexpr double paramLimit = 1e6;

inline double limitParam (double x) noexcept
{
    if (x > paramLimit) return paramLimit;
    if (x < -paramLimit) return -paramLimit;
    return x == x ? x : 0.0;
}

// Decaying states below this magnitude are set to 0, so that a silent voice
// never settles into subnormal numbers (slow wherever they are not flushed).
constexpr double tinyState = 1e-30;

inline double flushTiny (double x) noexcept { return std::abs (x) < tinyState ? 0.0 : x; }
inline float flushTiny (float x) noexcept { return std::abs (x) < tinyState ? 0.0f : x; }

// A value written into a throat line: rounded to float, or 0 when tiny.
inline float lineValue (double x) noexcept { return std::abs (x) < tinyState ? 0.0f : (float) x; }
} // namespace voice
