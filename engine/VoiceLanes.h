#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

// Doubles side by side (two or four lanes) for per-slice and per-section
// arithmetic. Each lane computes exactly what the scalar code would (IEEE + - * /
// per lane, no fused operations), so the lanes only save instructions, never
// change a result. The helpers are always inlined into their caller, so they take
// its processor choice; no vector ever crosses a call, whatever the note on the
// ABI of wide vectors says.
#if defined(__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

#define VOICE_INLINE inline __attribute__ ((always_inline))
// The same for a lambda in the sample loop: inlined, it takes the loop's
// processor choice (a lambda's own function would not).
#define VOICE_INLINE_LAMBDA __attribute__ ((always_inline))

// Loops over lanes and groups are unrolled so that their values stay in registers.
#define VOICE_UNROLL _Pragma ("GCC unroll 16")

namespace voice::lanes
{
template <int W>
struct Pack;

template <>
struct Pack<2>
{
    using Doubles = double __attribute__ ((vector_size (16)));
    using Bits = int64_t __attribute__ ((vector_size (16)));
    using Floats = float __attribute__ ((vector_size (8)));
};

template <>
struct Pack<4>
{
    using Doubles = double __attribute__ ((vector_size (32)));
    using Bits = int64_t __attribute__ ((vector_size (32)));
    using Floats = float __attribute__ ((vector_size (16)));
};

template <int W>
struct Ops
{
    using Lanes = typename Pack<W>::Doubles;
    using Bits = typename Pack<W>::Bits;
    using Floats = typename Pack<W>::Floats;
    static constexpr int width = W;

    static VOICE_INLINE Lanes load (const double* p) noexcept
    {
        Lanes v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    static VOICE_INLINE void store (double* p, Lanes v) noexcept { std::memcpy (p, &v, sizeof (v)); }

    // Each lane rounded once to float, stored as W floats.
    static VOICE_INLINE void storeFloats (float* p, Lanes v) noexcept
    {
        const auto f = __builtin_convertvector (v, typename Pack<W>::Floats);
        std::memcpy (p, &f, sizeof (f));
    }

    // W floats, each widened exactly to double.
    static VOICE_INLINE Lanes widen (Floats f) noexcept { return __builtin_convertvector (f, Lanes); }

    static VOICE_INLINE Lanes loadFloats (const float* p) noexcept
    {
        Floats f;
        std::memcpy (&f, p, sizeof (f));
        return widen (f);
    }

    // Each lane rounded once to float.
    static VOICE_INLINE Floats narrow (Lanes v) noexcept { return __builtin_convertvector (v, Floats); }

    static VOICE_INLINE Lanes abs (Lanes v) noexcept
    {
        return (Lanes) ((Bits) v & splatBits (std::numeric_limits<int64_t>::max()));
    }

    static VOICE_INLINE Bits splatBits (int64_t x) noexcept
    {
        Bits v;
        for (int i = 0; i < W; ++i)
            v[i] = x;
        return v;
    }

    static VOICE_INLINE Lanes splat (double x) noexcept
    {
        Lanes v;
        for (int i = 0; i < W; ++i)
            v[i] = x;
        return v;
    }

    // a where the mask is set, else b (a mask lane is all ones or all zeros).
    static VOICE_INLINE Lanes select (Bits mask, Lanes a, Lanes b) noexcept
    {
        return mask ? a : b;
    }

    // x where the mask is set, else +0.
    static VOICE_INLINE Lanes keep (Bits mask, Lanes x) noexcept { return (Lanes) ((Bits) x & mask); }

    // A mask from a predicate on the slot numbers first .. first + W - 1.
    template <typename Predicate>
    static VOICE_INLINE Bits maskOf (int first, Predicate isSet) noexcept
    {
        Bits m;
        for (int i = 0; i < W; ++i)
            m[i] = isSet (first + i) ? -1 : 0;
        return m;
    }

    // Groups of W slots in a row: each slot's left neighbour (the last lane of
    // prev, then cur's lanes but its last) and right neighbour (cur's lanes but
    // its first, then the first lane of next).
    static VOICE_INLINE Lanes fromLeft (Lanes prev, Lanes cur) noexcept
    {
        if constexpr (W == 4)
            return __builtin_shufflevector (prev, cur, 3, 4, 5, 6);
        else
            return __builtin_shufflevector (prev, cur, 1, 2);
    }

    static VOICE_INLINE Lanes fromRight (Lanes cur, Lanes next) noexcept
    {
        if constexpr (W == 4)
            return __builtin_shufflevector (cur, next, 1, 2, 3, 4);
        else
            return __builtin_shufflevector (cur, next, 1, 2);
    }
};
} // namespace voice::lanes
