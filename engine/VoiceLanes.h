#pragma once

#include <cstdint>
#include <cstring>

// Four doubles side by side for per-slice and per-section arithmetic. Each lane
// computes exactly what the scalar code would (IEEE + - * / per lane, no fused
// operations), so the lanes only save instructions, never change a result.
// The helpers are inlined; the note on the ABI of 32-byte vectors does not apply.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

// Marks a function compiled twice, for AVX2 and for the baseline, the better
// one chosen when the program loads (the arithmetic is the same in both).
// Only with gcc: clang builds (the fuzz build) take the baseline code alone.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_ADDRESS__)
 #define VOICE_LANES_DISPATCH __attribute__ ((target_clones ("avx2", "default")))
#else
 #define VOICE_LANES_DISPATCH
#endif

namespace voice::lanes
{
using Lanes = double __attribute__ ((vector_size (32)));
using Bits = int64_t __attribute__ ((vector_size (32)));

constexpr int width = 4;

inline Lanes load (const double* p) noexcept
{
    Lanes v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void store (double* p, Lanes v) noexcept { std::memcpy (p, &v, sizeof (v)); }

// Each lane rounded once to float, stored as four floats.
inline void storeFloats (float* p, Lanes v) noexcept
{
    using Floats = float __attribute__ ((vector_size (16)));
    const Floats f = __builtin_convertvector (v, Floats);
    std::memcpy (p, &f, sizeof (f));
}

inline Lanes splat (double x) noexcept { return Lanes { x, x, x, x }; }

// a where the mask is set, else b (a mask lane is all ones or all zeros).
inline Lanes select (Bits mask, Lanes a, Lanes b) noexcept
{
    return (Lanes) (((Bits) a & mask) | ((Bits) b & ~mask));
}
} // namespace voice::lanes
