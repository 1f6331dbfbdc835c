/*
 * Synthesises a stereo reverb impulse response from a space record. Each channel gets a noise tail
 * whose click density builds up and whose three bands decay at their own rates. The early echoes
 * are added as filtered noise bursts, then width is applied in mid/side and the level is
 * normalised. One Park-Miller sequence seeded from the name feeds every step in a fixed order
 * (left tail, right tail, each echo), so reordering the calls changes the output.
 */
#include "processor/spaces/ImpulseResponse.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int64_t parkMillerModulus = 2147483647;

// The Park-Miller minimal standard generator; products stay below 2^46, so this is exact.
struct ParkMiller
{
    int64_t seed;

    double next() noexcept
    {
        seed = (seed * 16807) % parkMillerModulus;
        return (double) seed / 2147483647.0;
    }
};

// Coefficient of a one-pole low-pass at f Hz, f capped at 0.45 sr.
double lpC (double f, double sr)
{
    // For example f = 350 Hz at 48 kHz gives 1 - e^(-0.0458), about 0.0448.
    return 1 - std::exp (-6.283185307 * std::min (f, 0.45 * sr) / sr);
}

double roundHalfUp (double x)
{
    return std::floor (x + 0.5);
}

bool usableFactor (double x)
{
    return std::isfinite (x) && x > 0;
}

void addTail (float* out, int64_t n, int64_t pre, const SpaceRecord& sp, double sr, ParkMiller& rng,
              double buildTime, double kLo, double kMid, double kHi,
              double cLo, double cHi, double cTop, double cBot, double fade)
{
    double a = 0, b = 0, h1 = 0, h2 = 0, lc = 0;

    for (int64_t i = pre; i < n; ++i)
    {
        const int64_t j = i - pre;
        const double t = (double) j / sr;
        const double ramp = t / buildTime;
        // Density moves from d0 to d1 on a square-law curve and holds d1 from buildTime on;
        // halfway through it has covered a quarter of the way.
        const double dens = sp.d0 + (sp.d1 - sp.d0) * std::min (1.0, ramp * ramp);
        const double p = dens / sr;

        const double r = rng.next();
        double x = 0;

        // At a click or more per sample every sample is noise; otherwise a click comes with
        // probability p, its size 0.58/sqrt(p) keeping the average power near the uniform noise's
        // 1/3.
        if (p >= 1)
        {
            x = r * 2 - 1;
        }
        else if (r < p)
        {
            const double r2 = rng.next();
            x = (r2 < 0.5 ? -1.0 : 1.0) / std::sqrt (p) * 0.58;
        }

        a += (x - a) * cLo;
        b += (x - b) * cHi;
        // Low-passes at 350 Hz and 3.2 kHz split x into three bands that sum back to x.
        const double low = a, mid = b - a, high = x - b;

        double y = low * std::exp (kLo * t) + mid * std::exp (kMid * t) + high * std::exp (kHi * t);

        if ((double) j < fade)
            y = y * ((double) j / fade);

        h1 += (y - h1) * cTop;
        h2 += (h1 - h2) * cTop;
        // Two low-passes at top, minus a low-pass at bot, make a band-pass.
        lc += (h2 - lc) * cBot;

        out[i] = (float) ((h2 - lc) * sp.tail);
    }
}

void addEcho (float* left, float* right, int64_t n, const Echo& e, double sr, double size, double bright,
              ParkMiller& rng)
{
    // Kept in doubles until known to lie inside the arrays.
    const double at = roundHalfUp (e.time / 1000 * size * sr);
    const double len = std::max (2.0, roundHalfUp (e.smear / 1000 * size * sr));

    if (! (at < (double) n))
        return;

    const int64_t start = (int64_t) at;
    // Constant-power pan; the 1.41 brings the centre (pan 0) to about unity on each side.
    const double gl = std::sqrt (0.5 * (1 - e.pan)) * 1.41;
    const double gr = std::sqrt (0.5 * (1 + e.pan)) * 1.41;
    const double c = lpC (e.top * std::sqrt (bright), sr);
    const double amp = e.gain * 6 / std::sqrt (len);

    double lp = 0, lp2 = 0, lp3 = 0;

    // A burst lasts 4·len samples: a quarter-sine rise over len, then a decay with time constant
    // 0.6·len.
    for (int64_t j = 0; (double) j < 4 * len && start + j < n; ++j)
    {
        const double jd = (double) j;
        const double env = jd < len ? std::sin (1.5707963267948966 * jd / len)
                                    : std::exp (-(jd - len) / (len * 0.6));

        const double r1 = rng.next();
        lp += ((r1 * 2 - 1) - lp) * c;
        lp2 += (lp - lp2) * c;
        lp3 += (lp2 - lp3) * c;

        const double v = lp3 * env * amp * 2.2;

        // A fresh factor between 0.9 and 1.1 for each sample and channel sets the channels apart.
        const double r2 = rng.next();
        left[start + j] = (float) ((double) left[start + j] + v * gl * (0.9 + 0.2 * r2));

        const double r3 = rng.next();
        right[start + j] = (float) ((double) right[start + j] + v * gr * (0.9 + 0.2 * r3));
    }
}
} // namespace

int64_t spaceSeed (std::string_view name) noexcept
{
    int64_t seed = 1;

    // For example "A" (65) gives 1·31 + 65 = 96.
    for (const char ch : name)
        seed = (seed * 31 + (int64_t) (unsigned char) ch) % parkMillerModulus;

    return seed;
}

SpaceResponse build (const SpaceRecord& sp, double sr, double size, double bright)
{
    SpaceResponse out;

    if (! usableFactor (sr))
        return out;

    if (! usableFactor (size))
        size = 1;

    if (! usableFactor (bright))
        bright = 1;

    const double rt = sp.rt * size;

    double lastEcho = 0;
    for (const auto& e : sp.er)
        lastEcho = std::max (lastEcho, e.time);

    // For example pre 20 ms, rt 2 s, lo 1.5, no echoes and size 1 give 0.02 + 3.3 + 0.1 = 3.42 s;
    // anything longer is cut to 10 s.
    const double dur = std::min (10.0, sp.pre / 1000 * size + std::max (rt * sp.lo * 1.1, rt * 1.1)
                                           + lastEcho / 1000 * size + 0.1);
    const int64_t n = (int64_t) std::ceil (dur * sr);

    out.left.assign ((size_t) n, 0.0f);
    out.right.assign ((size_t) n, 0.0f);

    ParkMiller rng { spaceSeed (sp.name) };

    const double preD = roundHalfUp (sp.pre / 1000 * size * sr);
    const int64_t pre = preD < (double) n ? (int64_t) preD : n;
    const double buildTime = std::max (0.005, sp.build * size);
    // -6.9078 is ln(0.001), so each band falls by 60 dB over its own decay time.
    const double kLo = -6.9078 / std::max (0.05, rt * sp.lo);
    const double kMid = -6.9078 / std::max (0.05, rt);
    const double kHi = -6.9078 / std::max (0.03, rt * sp.hi * bright);
    const double cLo = lpC (350, sr);
    const double cHi = lpC (3200, sr);
    const double cTop = lpC (sp.top * std::sqrt (bright), sr);
    const double cBot = lpC (sp.bot, sr);
    const double fade = roundHalfUp (0.004 * sr);

    float* left = out.left.data();
    float* right = out.right.data();

    addTail (left, n, pre, sp, sr, rng, buildTime, kLo, kMid, kHi, cLo, cHi, cTop, cBot, fade);
    addTail (right, n, pre, sp, sr, rng, buildTime, kLo, kMid, kHi, cLo, cHi, cTop, cBot, fade);

    for (const auto& e : sp.er)
        addEcho (left, right, n, e, sr, size, bright, rng);

    double energy = 0;

    for (int64_t i = 0; i < n; ++i)
    {
        const double m = ((double) left[i] + (double) right[i]) * 0.5;
        // Width 1 keeps the channels as they are; width 0 gives both channels the mid.
        const double s = ((double) left[i] - (double) right[i]) * 0.5 * sp.width;
        left[i] = (float) (m + s);
        right[i] = (float) (m - s);
        energy += (double) left[i] * (double) left[i] + (double) right[i] * (double) right[i];
    }

    // Each channel's energy ends near 0.35² = 0.1225; the 1e-12 keeps an all-zero response from
    // dividing by zero.
    const double g = 1 / std::sqrt (energy / 2 + 1e-12) * 0.35;

    for (int64_t i = 0; i < n; ++i)
    {
        left[i] = (float) ((double) left[i] * g);
        right[i] = (float) ((double) right[i] * g);
    }

    return out;
}
