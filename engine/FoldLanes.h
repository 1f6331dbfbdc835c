#pragma once

#include "Folds.h"
#include "Mulberry32.h"
#include "VoiceLanes.h"
#include "VoiceMath.h"
#include "VoiceTables.h"

#include <cmath>
#include <cstring>
#include <limits>

// The engine's three fold rows side by side, for the sample loop: the main row
// in slots 0-4, the false folds in 5-7 and the second voice's row in 8-10, so
// that W slots of any rows are computed together. Taken from the rows when a run
// of samples between two control ticks begins and given back when it ends (the
// rows' own values that change only at a tick are constants here). Each slot
// computes exactly what its row's own step would.
namespace voice
{
struct FoldLanes
{
    static constexpr int firstFalse = NSL;
    static constexpr int firstSecond = NSL + NSL2;
    static constexpr int used = NSL + 2 * NSL2;
    static constexpr int slots = 12; // whole groups of up to four
    static constexpr int pad = 4;    // slots before the first and after the last (never read as neighbours)

    // Positions and velocities by component (mass 1 left, mass 2 left, mass 1
    // right, mass 2 right), slot s at [c][pad + s].
    alignas (64) double x[4][pad + slots + pad];
    alignas (64) double v[4][pad + slots + pad];
    alignas (64) double eddy[slots];

    // Per slot, fixed between ticks.
    alignas (64) double k1[slots], k2[slots], kc[slots], kl[slots], kl4[slots], q[slots];
    alignas (64) double nzg[slots], nzk[slots], nzKept[slots];
    // Masks (all ones or 0): a slice of a row that steps now; a slice with a
    // neighbour on its left or right in its row; a slot of the false folds or
    // of the second row.
    alignas (64) int64_t live[slots], hasLeft[slots], hasRight[slots], isFalse[slots], isSecond[slots];

    double amin[3]; // main, false, second
    bool second = false, grow = false;

    Folds* rows[3];
    int first[3] { 0, firstFalse, firstSecond };

    void gather (Folds& main, Folds& falseFolds, Folds& secondRow, double Q, bool withSecond, bool withGrowl) noexcept
    {
        rows[0] = &main;
        rows[1] = &falseFolds;
        rows[2] = &secondRow;
        second = withSecond;
        grow = withGrowl;
        std::memset (x, 0, sizeof (x));
        std::memset (v, 0, sizeof (v));
        for (int s = 0; s < slots; ++s)
        {
            eddy[s] = 0;
            k1[s] = k2[s] = kc[s] = kl[s] = kl4[s] = nzg[s] = nzk[s] = nzKept[s] = 0;
            q[s] = 1;
            live[s] = hasLeft[s] = hasRight[s] = isFalse[s] = isSecond[s] = 0;
        }

        const double rowQ[3] { Q, 0.82, 0.94 * Q };
        const bool rowLive[3] { true, withGrowl, withSecond };
        for (int r = 0; r < 3; ++r)
        {
            const Folds& row = *rows[r];
            amin[r] = row.amin;
            for (int i = 0; i < row.n; ++i)
            {
                const int s = first[r] + i;
                for (int c = 0; c < 4; ++c)
                {
                    x[c][pad + s] = row.x[4 * i + c];
                    v[c][pad + s] = row.v[4 * i + c];
                }
                eddy[s] = row.nzl[i];
                const double k = row.ksl[i];
                k1[s] = K1 * k;
                k2[s] = K2 * k;
                kc[s] = KC * k;
                kl[s] = row.kl;
                kl4[s] = 0.4 * row.kl;
                q[s] = rowQ[r];
                nzg[s] = row.nzg;
                nzk[s] = row.nzk;
                nzKept[s] = 1 - row.nzk;
                live[s] = rowLive[r] ? -1 : 0;
                hasLeft[s] = i > 0 ? -1 : 0;
                hasRight[s] = i < row.n - 1 ? -1 : 0;
                isFalse[s] = r == 1 ? -1 : 0;
                isSecond[s] = r == 2 ? -1 : 0;
            }
        }
    }

    void scatter() noexcept
    {
        for (int r = 0; r < 3; ++r)
        {
            Folds& row = *rows[r];
            row.amin = amin[r];
            for (int i = 0; i < row.n; ++i)
            {
                const int s = first[r] + i;
                for (int c = 0; c < 4; ++c)
                {
                    row.x[4 * i + c] = x[c][pad + s];
                    row.v[4 * i + c] = v[c][pad + s];
                }
                row.nzl[i] = eddy[s];
            }
        }
    }

    // Lets every row sink back to rest.
    template <int W>
    VOICE_INLINE void settle() noexcept
    {
        using L = lanes::Ops<W>;
        for (int c = 0; c < 4; ++c)
            for (int b = 0; b < used; b += W)
            {
                L::store (x[c] + pad + b, L::load (x[c] + pad + b) * 0.995);
                L::store (v[c] + pad + b, L::load (v[c] + pad + b) * 0.99);
            }
    }

    double position (int slice, int c) const noexcept { return x[c][pad + slice]; }
};

// What the sub-steps of one sample take and give.
struct FoldSample
{
    int ns;
    double dt, dt2, dtF;
    double a0, a0False, level2;
    double Lg, Bq, dP0, Pup, im, nz;
    double smoothedArea, flow; // in and out
    double sum;                // out: the flows summed over the sub-steps
};

// The sub-steps of one sample for all rows that step: the gap areas, the flow
// through the glottis, and the rows' step with its draws (main row, second row,
// false folds, in that order).
template <int W, bool second, bool grow>
VOICE_INLINE void stepFolds (FoldLanes& f, Mulberry32& rng, FoldSample& io) noexcept
{
    using L = lanes::Ops<W>;
    using Lanes = typename L::Lanes;
    using Bits = typename L::Bits;
    constexpr int pad = FoldLanes::pad;
    constexpr int G = ((second ? FoldLanes::used : FoldLanes::firstSecond) + W - 1) / W;
    constexpr int drawnCount = NSL + (second ? NSL2 : 0) + (grow ? NSL2 : 0);

    // A group holding only slices of rows that step needs no masked stores.
    constexpr auto allLive = [] (int g)
    {
        for (int s = g * W; s < (g + 1) * W; ++s)
        {
            const bool isLive = s < FoldLanes::firstFalse || (s < FoldLanes::firstSecond && grow)
                                || (s < FoldLanes::used && s >= FoldLanes::firstSecond && second);
            if (! isLive)
                return false;
        }
        return true;
    };

    const Lanes zero = L::splat (0.0);
    const Lanes notANumber = L::splat (std::numeric_limits<double>::quiet_NaN());

    // Per sample, per slot
    Lanes dtV[G], nzShared[G], nzOwn[G], a0V[G];
    VOICE_UNROLL
    for (int g = 0; g < G; ++g)
    {
        const Bits isFalse = L::loadBits (f.isFalse + g * W), isSecond = L::loadBits (f.isSecond + g * W);
        dtV[g] = L::select (isFalse, L::splat (io.dtF), L::select (isSecond, L::splat (io.dt2), L::splat (io.dt)));
        const Lanes nzV = L::select (isSecond, L::splat (-io.nz), L::splat (io.nz));
        nzShared[g] = nzV * L::load (f.nzKept + g * W);
        nzOwn[g] = nzV * L::load (f.nzk + g * W);
        a0V[g] = L::select (isFalse, L::splat (io.a0False), L::splat (io.a0));
    }

    const double Lg = io.Lg, Bq = io.Bq, dP0 = io.dP0, Pup = io.Pup, im = io.im, dt = io.dt;
    double smoothedArea = io.smoothedArea, flow = io.flow, sum = 0;

    // Positions kept in registers through the sub-steps (and stored after each,
    // where the neighbours read them)
    Lanes X[G][4];
    VOICE_UNROLL
    for (int g = 0; g < G; ++g)
    {
        VOICE_UNROLL
        for (int c = 0; c < 4; ++c)
            X[g][c] = L::load (f.x[c] + pad + g * W);
    }

    for (int s = 0; s < io.ns; ++s)
    {
        // Draws, one per slice of every row that steps (they depend on nothing
        // else, so they are taken first)
        Lanes drawn[G];
        {
            double d[drawnCount];
            rng.fill (d, drawnCount);
            double slotDraws[G * W];
            int k = 0;
            VOICE_UNROLL
            for (int i = 0; i < G * W; ++i)
                slotDraws[i] = 0.5;
            VOICE_UNROLL
            for (int i = 0; i < NSL; ++i)
                slotDraws[i] = d[k++];
            if constexpr (second)
            {
                VOICE_UNROLL
                for (int i = FoldLanes::firstSecond; i < FoldLanes::firstSecond + NSL2; ++i)
                    slotDraws[i] = d[k++];
            }
            if constexpr (grow)
            {
                VOICE_UNROLL
                for (int i = FoldLanes::firstFalse; i < FoldLanes::firstFalse + NSL2; ++i)
                    slotDraws[i] = d[k++];
            }
            VOICE_UNROLL
            for (int g = 0; g < G; ++g)
            {
                VOICE_UNROLL
                for (int l = 0; l < W; ++l)
                    drawn[g][l] = slotDraws[g * W + l];
            }
        }

        // Gap areas: the smaller of the two (NaN when either is NaN), at least 0,
        // summed per row in slice order
        Lanes A1[G], A2[G], AM[G];
        VOICE_UNROLL
        for (int g = 0; g < G; ++g)
        {
            const Lanes a1 = a0V[g] + LG * (X[g][0] + X[g][2]);
            const Lanes a2 = a0V[g] + LG * (X[g][1] + X[g][3]);

            // (of two equal gaps either is taken: the sign of a zero opening
            // changes neither the rows' sums, which start from +0, nor the step,
            // which treats every opening at or below 0 alike)
            const Bits eitherNaN = (a1 != a1) | (a2 != a2);
            Lanes m = L::select (a1 < a2, a1, a2);
            m = L::select (eitherNaN, notANumber, m);
            m = L::select (m <= zero, zero, m); // +0 for either zero, so a sum may start from its first term
            A1[g] = a1;
            A2[g] = a2;
            AM[g] = m;
        }

        double mainSum = AM[0][0];
        VOICE_UNROLL
        for (int i = 1; i < NSL; ++i)
            mainSum += AM[i / W][i % W];
        f.amin[0] = mainSum / NSL;
        double ag = f.amin[0];
        if constexpr (second)
        {
            constexpr int b = FoldLanes::firstSecond;
            double secondSum = AM[b / W][b % W];
            VOICE_UNROLL
            for (int i = b + 1; i < b + NSL2; ++i)
                secondSum += AM[i / W][i % W];
            f.amin[2] = secondSum / NSL2;
            ag += io.level2 * f.amin[2];
        }
        smoothedArea += (ag - smoothedArea) * 0.05;

        double af = 10.0;
        if constexpr (grow)
        {
            constexpr int b = FoldLanes::firstFalse;
            double falseSum = AM[b / W][b % W];
            VOICE_UNROLL
            for (int i = b + 1; i < b + NSL2; ++i)
                falseSum += AM[i / W][i % W];
            f.amin[1] = falseSum / NSL2;
            af = f.amin[1];
        }

        // Flow through the glottis
        const double ig = 1 / (ag * ag + 1e-7);
        const double iff = 1 / (af * af + 1e-7);
        const double tot = ig + iff + im;
        const double A2t = 0.5 * RHO * tot;

        const double Cq = dP0 + Lg * flow / dt;
        const double Us = 2 * Cq / (Bq + std::sqrt (Bq * Bq + 4 * A2t * std::abs (Cq)));
        flow = Us;
        sum += Us;

        const double dPt = A2t * Us * std::abs (Us);
        const double dPg = dPt * ig / tot;
        const double dPf = dPt * iff / tot;

        // The rows' step: every slot reads the positions of before the step
        Lanes newX[G][4], newV[G][4];
        VOICE_UNROLL
        for (int g = 0; g < G; ++g)
        {
            const int o = g * W;
            const Bits isFalse = L::loadBits (f.isFalse + o);
            const Lanes PupV = L::select (isFalse, L::splat (Pup - dPg), L::splat (Pup));
            const Lanes dP = L::select (isFalse, L::splat (dPf), L::splat (dPg));

            const Lanes r = AM[g] / A1[g];
            const Lanes P1 = L::select (A1[g] <= zero, zero, L::select (AM[g] <= zero, PupV, PupV - dP * (r * r)));
            const Lanes f1 = LG * D1 * P1;
            const Lanes P2 = PupV - dP;
            const Lanes f2 = LG * D2 * P2;

            // Contact forces where a gap is closed (none while every gap of the group is open)
            const Bits closed1 = A1[g] < zero, closed2 = A2[g] < zero;
            const Lanes c1 = L::any (closed1) ? L::select (closed1, 3 * K1 * A1[g] / (2 * LG), zero) : zero;
            const Lanes c2 = L::any (closed2) ? L::select (closed2, 3 * K2 * A2[g] / (2 * LG), zero) : zero;

            const Bits hasLeft = L::loadBits (f.hasLeft + o), hasRight = L::loadBits (f.hasRight + o);
            Lanes t[4];
            VOICE_UNROLL
            for (int c = 0; c < 4; ++c)
            {
                const double* xc = f.x[c] + pad + o;
                t[c] = L::keep (hasLeft, L::load (xc - 1)) + L::keep (hasRight, L::load (xc + 1)) - 2.0 * X[g][c];
            }

            const Lanes* Xg = X[g];
            const Lanes dl = Xg[0] - Xg[1];
            const Lanes dr = Xg[2] - Xg[3];
            const Lanes k1 = L::load (f.k1 + o), k2 = L::load (f.k2 + o), kc = L::load (f.kc + o);
            const Lanes kl = L::load (f.kl + o), kl4 = L::load (f.kl4 + o), Q = L::load (f.q + o);

            const Bits live = L::loadBits (f.live + o);
            const Lanes eddyOld = L::load (f.eddy + o);
            Lanes eddy = eddyOld;
            eddy += ((drawn[g] - 0.5) - eddy) * 0.2;
            L::store (f.eddy + o, allLive (g) ? eddy : L::select (live, eddy, eddyOld));
            const Lanes nzi = nzShared[g] + nzOwn[g] * eddy * L::load (f.nzg + o);

            const Lanes dtg = dtV[g];
            Lanes V[4];
            VOICE_UNROLL
            for (int c = 0; c < 4; ++c)
                V[c] = L::load (f.v[c] + pad + o);
            V[0] += dtg * ((f1 - RR * V[0] - k1 * Xg[0] - c1 - kc * dl + kl * t[0]) / M1 + nzi);
            V[1] += dtg * (f2 - RR * V[1] - k2 * Xg[1] - c2 + kc * dl + kl4 * t[1]) / M2;
            V[2] += dtg * ((f1 - RR * V[2] - Q * (k1 * Xg[2] + c1 + kc * dr - kl * t[2])) * Q / M1 - nzi);
            V[3] += dtg * (f2 - RR * V[3] - Q * (k2 * Xg[3] + c2 - kc * dr - kl4 * t[3])) * Q / M2;

            // Positions move with the new velocities; beyond the limits they stop there
            VOICE_UNROLL
            for (int c = 0; c < 4; ++c)
            {
                const Lanes xc = Xg[c] + dtg * V[c];
                const Bits high = xc > L::splat (2.0);
                const Bits low = xc < L::splat (-1.0);
                const Lanes movedX = L::select (high, L::splat (2.0), L::select (low, L::splat (-1.0), xc));
                const Lanes movedV = L::select (high | low, zero, V[c]);
                newX[g][c] = allLive (g) ? movedX : L::select (live, movedX, Xg[c]);
                newV[g][c] = allLive (g) ? movedV : L::select (live, movedV, L::load (f.v[c] + pad + o));
            }
        }

        VOICE_UNROLL
        for (int g = 0; g < G; ++g)
            VOICE_UNROLL
            for (int c = 0; c < 4; ++c)
            {
                L::store (f.x[c] + pad + g * W, newX[g][c]);
                X[g][c] = newX[g][c];
                L::store (f.v[c] + pad + g * W, newV[g][c]);
            }
    }

    io.smoothedArea = smoothedArea;
    io.flow = flow;
    io.sum = sum;
}
} // namespace voice
