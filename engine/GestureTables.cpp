/*
 * Holds the gesture and modifier names, the per-gesture shape table and env, which reads a
 * breakpoint envelope at a given time by linear interpolation. Small helpers build constant
 * envelopes and optional triples, so that each table entry lists only what differs. Each GEST
 * entry gives its fields in the order of GestureShape: dur, then the P, pit, jaw, rough and growl
 * envelopes, then abd, wet, trill and fric, then lfo and fall, then rel, relPit, relGrowl and
 * pant.
 */
#include "GestureTables.h"

namespace voice
{
const char* const GNAMES[numGestures] = {
    "Roar", "Bark", "Snarl", "Shriek", "Howl", "Pant-hoot",
    "Hiss", "Rumble", "Chuff", "Whine", "Bellow", "Death rattle"
};

const char* const MODS[numMods] = {
    "Growl", "Rasp", "Jaw wide", "Mouth shut", "Scream", "Drop",
    "Trill", "Warble", "Shake", "Two voices", "Wet", "Breathy"
};

namespace
{
// A single-point envelope: env returns its value at every time, because no later point exists to
// interpolate towards.
constexpr Envelope one (double value) { return { 1, { { 0, value } } }; }
// A constant-zero envelope.
constexpr Envelope none = { 1, { { 0, 0 } } };
// The present flag is 0, and the three numbers are zero only as filler.
constexpr OptionalTriple absent = { 0, { 0, 0, 0 } };
// The present flag is 1, with the three numbers in the order named in the header.
constexpr OptionalTriple with (double a, double b, double c) { return { 1, { a, b, c } }; }
} // namespace

// Entries follow the order of GNAMES, and each is marked with its name. For example, Bark has dur
// 0.22, and its P envelope falls back to 0 at that same time.
const GestureShape GEST[numGestures] = {
    // Roar
    { 0,
      { 4, { { 0, 0 }, { 0.08, 0.9 }, { 0.5, 1.1 }, { 1.2, 1.0 } } },
      { 3, { { 0, -3 }, { 0.15, 4 }, { 0.6, 2 } } },
      { 2, { { 0, 0.3 }, { 0.2, 1 } } },
      { 2, { { 0, 0.2 }, { 0.3, 0.8 } } },
      { 2, { { 0, 0.5 }, { 0.2, 0.15 } } },
      0, 0, 0, 0, absent, with (0.6, -0.9, -7), 0.5, -5, 0.7, false },
    // Bark
    { 0.22,
      { 4, { { 0, 0 }, { 0.02, 1.2 }, { 0.12, 0.8 }, { 0.22, 0 } } },
      { 2, { { 0, 5 }, { 0.22, -4 } } },
      { 3, { { 0, 0.4 }, { 0.04, 1 }, { 0.2, 0.15 } } },
      one (0.5),
      none,
      0, 0, 0, 0, absent, absent, 0, 0, 0, false },
    // Snarl
    { 0,
      { 2, { { 0, 0 }, { 0.1, 0.55 } } },
      one (-2), one (0.35), one (0.6), one (0.9),
      0, 0.3, 0, 0, with (6, 0.25, 0.4), absent, 0.25, -3, 0, false },
    // Shriek
    { 0,
      { 2, { { 0, 0 }, { 0.03, 1.2 } } },
      { 3, { { 0, 4 }, { 0.06, 17 }, { 0.4, 19 } } },
      { 2, { { 0, 0.5 }, { 0.08, 1 } } },
      { 3, { { 0, 0.2 }, { 0.8, 0.3 }, { 2.5, 0.7 } } },
      none,
      -0.15, 0, 0, 0, with (9, 0.05, 0.35), absent, 0.18, -10, 0, false },
    // Howl
    { 0,
      { 2, { { 0, 0 }, { 0.5, 0.7 } } },
      { 3, { { 0, -5 }, { 0.6, 0 }, { 1.2, 2 } } },
      { 2, { { 0, 0.3 }, { 0.6, 0.6 } } },
      one (0.03),
      none,
      0, 0, 0, 0, with (4, 0.04, 0.3), absent, 1.0, -7, 0, false },
    // Pant-hoot
    { 0, none, none, none, one (0.2), none,
      0, 0, 0, 0, absent, absent, 0.3, -6, 0, true },
    // Hiss
    { 0,
      { 2, { { 0, 0 }, { 0.08, 0.8 } } },
      one (0), one (0.22), none, none,
      1, 0, 0, 1, absent, absent, 0.3, 0, 0, false },
    // Rumble
    { 0,
      { 2, { { 0, 0 }, { 0.3, 0.28 } } },
      one (-7), one (0.04), none, one (1),
      -0.1, 0, 0, 0, with (0.6, 0.15, 0.3), absent, 0.4, -2, 0, false },
    // Chuff
    { 0.35,
      { 4, { { 0, 0 }, { 0.03, 0.9 }, { 0.25, 0.6 }, { 0.35, 0 } } },
      one (-3), one (0.3), none, none,
      0.55, 0, 1, 0, absent, absent, 0, 0, 0, false },
    // Whine
    { 0,
      { 2, { { 0, 0 }, { 0.15, 0.35 } } },
      { 3, { { 0, 0 }, { 0.4, 5 }, { 1, 3 } } },
      one (0.14), one (0.02), none,
      -0.1, 0, 0, 0, with (5.5, 0.08, 0.4), absent, 0.35, -5, 0, false },
    // Bellow
    { 0,
      { 2, { { 0, 0 }, { 0.6, 1 } } },
      { 3, { { 0, 0 }, { 0.5, -7 }, { 1.5, -5 } } },
      { 2, { { 0, 0.1 }, { 1.2, 0.9 } } },
      one (0.3), one (0.3),
      0, 0, 0, 0, absent, absent, 0.7, -4, 0.6, false },
    // Death rattle
    { 0,
      { 3, { { 0, 0 }, { 0.05, 0.8 }, { 2.5, 0.18 } } },
      { 2, { { 0, 0 }, { 3, -12 } } },
      { 2, { { 0, 0.5 }, { 2.5, 0.2 } } },
      one (0.7), one (0.6),
      0, 1, 0, 0, absent, absent, 0.6, -4, 0, false },
};

double env (const Envelope& e, double time) noexcept
{
    // A time at or before the first point, including a negative time, returns the first value.
    if (time <= e.pts[0].time)
        return e.pts[0].value;

    // Looks for the first point that lies later than time, and interpolates between that point and
    // the one before it.
    for (int k = 1; k < e.n; ++k)
    {
        if (time < e.pts[k].time)
        {
            const auto& a = e.pts[k - 1];
            const auto& b = e.pts[k];
            // The denominator is never zero. Reaching this point means a.time ≤ time < b.time,
            // because the first check or an earlier pass has already handled smaller times.
            // Example: Roar's P at 0.3 s lies between (0.08, 0.9) and (0.5, 1.1), giving 0.9 + 0.2
            // · 0.22 / 0.42 ≈ 1.005.
            return a.value + (b.value - a.value) * (time - a.time) / (b.time - a.time);
        }
    }

    // A time at or past the last point holds the last value, and a one-point envelope always ends
    // here for times after 0.
    return e.pts[e.n - 1].value;
}
} // namespace voice
