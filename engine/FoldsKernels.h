#pragma once

#include "Folds.h"
#include "VoiceLanes.h"
#include "VoiceMath.h"
#include "VoiceTables.h"

#include <limits>

// One fold row's per-sub-step work, for a row of `count` slices (0: the row's
// own n), W slices side by side. The sample loop steps all rows together
// (FoldLanes.h); these serve a single row on its own.
namespace voice
{
// The gap areas of four slices side by side; the smaller of the two as minOf
// gives it (NaN when either is NaN, -0 below +0), summed in slice order.
template <int W, int count>
VOICE_INLINE double areaOfRow (Folds& row, double a0) noexcept
{
    using L = lanes::Ops<W>;
    using Lanes = typename L::Lanes;
    using Bits = typename L::Bits;
    constexpr int width = W;
    const int n = count > 0 ? count : row.n;
    const Lanes notANumber = L::splat (std::numeric_limits<double>::quiet_NaN());

    for (int b = 0; b < n; b += width)
    {
        const Lanes a1 = a0 + LG * (L::load (row.x.lane[0] + 1 + b) + L::load (row.x.lane[2] + 1 + b));
        const Lanes a2 = a0 + LG * (L::load (row.x.lane[1] + 1 + b) + L::load (row.x.lane[3] + 1 + b));

        const Bits eitherNaN = (a1 != a1) | (a2 != a2);
        const Bits a1Negative = (Bits) a1 < (int64_t) 0;
        Lanes m = L::select (a1 == a2, L::select (a1Negative, a1, a2), L::select (a1 < a2, a1, a2));
        m = L::select (eitherNaN, notANumber, m);
        m = L::select (m < L::splat (0.0), L::splat (0.0), m);

        L::store (row.a1s + b, a1);
        L::store (row.a2s + b, a2);
        L::store (row.ams + b, m);
    }

    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += row.ams[i];

    row.amin = sum / n;
    return row.amin;
}

// The velocities of all slices are independent of each other (they read the
// positions of before the step), so they are computed four slices side by side;
// lanes beyond the last slice compute values that are never stored.
template <int W, int count>
VOICE_INLINE void stepRow (Folds& row, double dt, double Q, double Pup, double dP, double nz) noexcept
{
    using L = lanes::Ops<W>;
    using Lanes = typename L::Lanes;
    using Bits = typename L::Bits;
    constexpr int width = W;
    const int n = count > 0 ? count : row.n;

    double draws[Folds::laneSlots];
    for (int i = 0; i < n; ++i)
        draws[i] = row.rng.next(); // one per slice, in slice order
    for (int i = n; i < Folds::laneSlots; ++i)
        draws[i] = 0.5;

    const double P2 = Pup - dP;
    const double f2 = LG * D2 * P2;
    const double nzShared = nz * (1 - row.nzk);
    const double nzOwn = nz * row.nzk;

    Lanes newX[Folds::laneSlots / width][4], newV[Folds::laneSlots / width][4];

    for (int b = 0; b < n; b += width)
    {
        const Lanes A1 = L::load (row.a1s + b), A2 = L::load (row.a2s + b), AM = L::load (row.ams + b);

        const Lanes r = AM / A1;
        const Lanes P1 = L::select (A1 <= L::splat (0.0), L::splat (0.0), L::select (AM <= L::splat (0.0), L::splat (Pup), Pup - dP * (r * r)));
        const Lanes f1 = LG * D1 * P1;

        const Lanes c1 = L::select (A1 < L::splat (0.0), 3 * K1 * A1 / (2 * LG), L::splat (0.0));
        const Lanes c2 = L::select (A2 < L::splat (0.0), 3 * K2 * A2 / (2 * LG), L::splat (0.0));

        Lanes X[4], t[4];
        for (int c = 0; c < 4; ++c)
        {
            const double* xc = row.x.lane[c] + 1 + b;
            X[c] = L::load (xc);
            t[c] = L::load (xc - 1) + L::load (xc + 1) - 2.0 * X[c];
        }

        const Lanes dl = X[0] - X[1];
        const Lanes dr = X[2] - X[3];
        const Lanes k = L::load (row.ksl + b);
        const Lanes k1 = K1 * k, k2 = K2 * k, kc = KC * k;

        Lanes eddy = L::load (row.nzl + b);
        eddy += ((L::load (draws + b) - 0.5) - eddy) * 0.2;
        L::store (row.nzl + b, eddy);
        const Lanes nzi = nzShared + nzOwn * eddy * row.nzg;

        Lanes V[4];
        for (int c = 0; c < 4; ++c)
            V[c] = L::load (row.v.lane[c] + 1 + b);
        V[0] += dt * ((f1 - RR * V[0] - k1 * X[0] - c1 - kc * dl + row.kl * t[0]) / M1 + nzi);
        V[1] += dt * (f2 - RR * V[1] - k2 * X[1] - c2 + kc * dl + 0.4 * row.kl * t[1]) / M2;
        V[2] += dt * ((f1 - RR * V[2] - Q * (k1 * X[2] + c1 + kc * dr - row.kl * t[2])) * Q / M1 - nzi);
        V[3] += dt * (f2 - RR * V[3] - Q * (k2 * X[3] + c2 - kc * dr - 0.4 * row.kl * t[3])) * Q / M2;

        // Positions move with the new velocities (stored after every slice's
        // velocity is known: the next group reads this group's old positions
        // as neighbours); beyond the limits they stop there.
        for (int c = 0; c < 4; ++c)
        {
            Lanes xc = X[c] + dt * V[c];
            const Bits high = xc > L::splat (2.0);
            const Bits low = xc < L::splat (-1.0);
            X[c] = L::select (high, L::splat (2.0), L::select (low, L::splat (-1.0), xc));
            V[c] = L::select (high | low, L::splat (0.0), V[c]);
        }

        newX[b / width][0] = X[0]; newX[b / width][1] = X[1]; newX[b / width][2] = X[2]; newX[b / width][3] = X[3];
        newV[b / width][0] = V[0]; newV[b / width][1] = V[1]; newV[b / width][2] = V[2]; newV[b / width][3] = V[3];
    }

    // Stored only now: every group reads the positions of before the step as neighbours.
    for (int b = 0; b < n; b += width)
    {
        Bits real;
        for (int l = 0; l < width; ++l)
            real[l] = b + l < n ? -1 : 0;
        for (int c = 0; c < 4; ++c)
        {
            double* xc = row.x.lane[c] + 1 + b;
            double* vc = row.v.lane[c] + 1 + b;
            L::store (xc, L::select (real, newX[b / width][c], L::load (xc)));
            L::store (vc, L::select (real, newV[b / width][c], L::load (vc)));
        }
    }
}
} // namespace voice
