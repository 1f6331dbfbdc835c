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
        }

        const double rowQ[3] { Q, 0.82, 0.94 * Q };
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

// Where a slot lies: its row (0 main, 1 false folds, 2 second row; -1 for the
// spare slot), its place in the row and the row's length. Fixed by the layout,
// so every mask built from it is a constant of the kernel.
struct SlotPlace
{
    int row, index, length;
};

constexpr SlotPlace slotPlace (int s) noexcept
{
    if (s < FoldLanes::firstFalse)
        return { 0, s, NSL };
    if (s < FoldLanes::firstSecond)
        return { 1, s - FoldLanes::firstFalse, NSL2 };
    if (s < FoldLanes::used)
        return { 2, s - FoldLanes::firstSecond, NSL2 };
    return { -1, 0, 0 };
}

// Mulberry32's numbers for four states side by side, as the integers r whose
// draws are r * 2^-32 (the same steps as Mulberry32::next, lane by lane).
using DrawWords = uint32_t __attribute__ ((vector_size (16)));

VOICE_INLINE DrawWords mulberryWords (DrawWords state) noexcept
{
    DrawWords t = state;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return t ^ (t >> 14);
}

// Lanes first .. first + W - 1 of four words (first 0, or 2 with two lanes) as
// draws: each word exactly as a double (shifted into the signed range and back,
// both exact), times 2^-32 as next() does it.
template <int W>
VOICE_INLINE typename lanes::Ops<W>::Lanes drawsOf (DrawWords r, int first) noexcept
{
    using SignedWords = int32_t __attribute__ ((vector_size (16)));
    const SignedWords centred = (SignedWords) (r ^ 0x80000000u);
    if constexpr (W == 4)
    {
        (void) first;
        return (__builtin_convertvector (centred, typename lanes::Pack<4>::Doubles) + 2147483648.0) * 2.3283064365386963e-10;
    }
    else
    {
        using TwoWords = int32_t __attribute__ ((vector_size (8)));
        const TwoWords half = first == 0 ? __builtin_shufflevector (centred, centred, 0, 1)
                                         : __builtin_shufflevector (centred, centred, 2, 3);
        return (__builtin_convertvector (half, typename lanes::Pack<2>::Doubles) + 2147483648.0) * 2.3283064365386963e-10;
    }
}

// The mean of one row's openings, summed in slice order from the row's first slot.
template <int W, int first, int count, typename Lanes>
VOICE_INLINE double rowMean (const Lanes* openings) noexcept
{
    double sum = openings[first / W][first % W];
    VOICE_UNROLL
    for (int i = first + 1; i < first + count; ++i)
        sum += openings[i / W][i % W];
    return sum / count;
}

// The sub-steps of one sample for all rows that step: the gap areas, the flow
// through the glottis, and the rows' step with its draws (main row, second row,
// false folds, in that order). besides (0) and besides (1) run, once each, work
// of the caller's that is independent of the folds, at the ends of the first two
// sub-steps, where it runs while the next sub-step's chain waits (there are
// always at least two sub-steps).
template <int W, bool second, bool grow, typename Besides>
VOICE_INLINE void stepFolds (FoldLanes& f, Mulberry32& rng, FoldSample& io, Besides&& besides) noexcept
{
    using L = lanes::Ops<W>;
    using Lanes = typename L::Lanes;
    using Bits = typename L::Bits;
    constexpr int pad = FoldLanes::pad;
    constexpr int G = ((second ? FoldLanes::used : FoldLanes::firstSecond) + W - 1) / W;
    constexpr int blocks = (G * W + 3) / 4; // four slots' draws at a time
    constexpr int drawnCount = NSL + (second ? NSL2 : 0) + (grow ? NSL2 : 0);

    // The slots of rows that step, and each slot's draw within a sub-step
    // (main row, then the second row, then the false folds; -1 for none)
    constexpr auto isLive = [] (int s)
    {
        const int row = slotPlace (s).row;
        return row == 0 || (row == 1 && grow) || (row == 2 && second);
    };
    constexpr auto drawIndex = [isLive] (int s)
    {
        const SlotPlace at = slotPlace (s);
        if (! isLive (s))
            return -1;
        if (at.row == 0)
            return at.index;
        if (at.row == 2)
            return NSL + at.index;
        return NSL + (second ? NSL2 : 0) + at.index;
    };
    // A group holding only slices of rows that step needs no masked updates.
    constexpr auto allLive = [isLive] (int g)
    {
        for (int s = g * W; s < (g + 1) * W; ++s)
            if (! isLive (s))
                return false;
        return true;
    };
    const auto isFalseSlot = [] (int s) { return slotPlace (s).row == 1; };
    const auto isSecondSlot = [] (int s) { return slotPlace (s).row == 2; };
    const auto hasLeftSlot = [] (int s) { return slotPlace (s).row >= 0 && slotPlace (s).index > 0; };
    const auto hasRightSlot = [] (int s) { return slotPlace (s).row >= 0 && slotPlace (s).index < slotPlace (s).length - 1; };

    const Lanes zero = L::splat (0.0);
    const Lanes notANumber = L::splat (std::numeric_limits<double>::quiet_NaN());

    // Per sample, per slot
    Lanes dtV[G], nzShared[G], nzOwn[G], a0V[G];
    VOICE_UNROLL
    for (int g = 0; g < G; ++g)
    {
        const Bits isFalse = L::maskOf (g * W, isFalseSlot), isSecond = L::maskOf (g * W, isSecondSlot);
        dtV[g] = L::select (isFalse, L::splat (io.dtF), L::select (isSecond, L::splat (io.dt2), L::splat (io.dt)));
        const Lanes nzV = L::select (isSecond, L::splat (-io.nz), L::splat (io.nz));
        nzShared[g] = nzV * L::load (f.nzKept + g * W);
        nzOwn[g] = nzV * L::load (f.nzk + g * W);
        a0V[g] = L::select (isFalse, L::splat (io.a0False), L::splat (io.a0));
    }

    // How far ahead of the generator's state each slot's draw lies in a sub-step
    DrawWords ahead[blocks];
    VOICE_UNROLL
    for (int b = 0; b < blocks; ++b)
        VOICE_UNROLL
        for (int l = 0; l < 4; ++l)
            ahead[b][l] = drawIndex (4 * b + l) < 0 ? 0u : (uint32_t) (drawIndex (4 * b + l) + 1) * 0x6D2B79F5u;
    const uint32_t firstState = rng.state;
    constexpr uint32_t perSubStep = (uint32_t) drawnCount * 0x6D2B79F5u;

    const double Lg = io.Lg, Bq = io.Bq, dP0 = io.dP0, Pup = io.Pup, im = io.im, dt = io.dt;
    double smoothedArea = io.smoothedArea, flow = io.flow, sum = 0;
    double amin[3] { f.amin[0], f.amin[1], f.amin[2] };

    // Positions, velocities and eddies kept in registers through the sub-steps;
    // the neighbours' positions are the groups' lanes shifted by one
    Lanes X[G][4], V[G][4], E[G];
    VOICE_UNROLL
    for (int g = 0; g < G; ++g)
    {
        VOICE_UNROLL
        for (int c = 0; c < 4; ++c)
        {
            X[g][c] = L::load (f.x[c] + pad + g * W);
            V[g][c] = L::load (f.v[c] + pad + g * W);
        }
        E[g] = L::load (f.eddy + g * W);
    }

    // Each sub-step is written in the order its work can run: first the serial
    // chain from the positions to the flow (gap areas, row sums, the flow
    // solve), then everything that needs only the positions and velocities of
    // before the step (it runs while the chain waits on its divisions), then
    // the step's terms that wait for the flow. Every value keeps its own
    // arithmetic; only the order of independent work changes.
    for (int s = 0; s < io.ns; ++s)
    {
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

        amin[0] = rowMean<W, 0, NSL> (AM);
        double ag = amin[0];
        if constexpr (second)
        {
            amin[2] = rowMean<W, FoldLanes::firstSecond, NSL2> (AM);
            ag += io.level2 * amin[2];
        }
        smoothedArea += (ag - smoothedArea) * 0.05;

        double af = 10.0;
        if constexpr (grow)
        {
            amin[1] = rowMean<W, FoldLanes::firstFalse, NSL2> (AM);
            af = amin[1];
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


        // Draws, one per slice of every row that steps; 0.5 in the other slots
        Lanes drawn[G];
        {
            const uint32_t before = firstState + (uint32_t) s * perSubStep;
            DrawWords words[blocks];
            VOICE_UNROLL
            for (int b = 0; b < blocks; ++b)
                words[b] = mulberryWords (before + ahead[b]);
            VOICE_UNROLL
            for (int g = 0; g < G; ++g)
            {
                const Bits isDrawn = L::maskOf (g * W, [drawIndex] (int slot) { return drawIndex (slot) >= 0; });
                drawn[g] = L::select (isDrawn, drawsOf<W> (words[g * W / 4], g * W % 4), L::splat (0.5));
            }
        }

        // The step's terms that need only the positions and velocities of
        // before the step (every slot reads its neighbours' old positions)
        struct Early
        {
            Lanes rr, c1, c2, nzi;
            Lanes friction[4];              // RR * v
            Lanes spring0, spring1;         // k1 * x0, k2 * x1
            Lanes coupling;                 // kc * (x0 - x1)
            Lanes along0, along1;           // kl * t0, kl4 * t1
            Lanes inner2, inner3;           // the right masses' bracketed terms, times Q
        } early[G];
        VOICE_UNROLL
        for (int g = 0; g < G; ++g)
        {
            const int o = g * W;
            Early& e = early[g];
            const Lanes r = AM[g] / A1[g];
            e.rr = r * r;

            // Contact forces where a gap is closed (computed for every lane: a branch on
            // whether any gap is closed mispredicts when the folds touch irregularly)
            const Bits closed1 = A1[g] < zero, closed2 = A2[g] < zero;
            e.c1 = L::select (closed1, 3 * K1 * A1[g] / (2 * LG), zero);
            e.c2 = L::select (closed2, 3 * K2 * A2[g] / (2 * LG), zero);

            const Bits hasLeft = L::maskOf (o, hasLeftSlot), hasRight = L::maskOf (o, hasRightSlot);
            Lanes t[4];
            VOICE_UNROLL
            for (int c = 0; c < 4; ++c)
            {
                const Lanes left = L::fromLeft (g > 0 ? X[g - 1][c] : zero, X[g][c]);
                const Lanes right = L::fromRight (X[g][c], g + 1 < G ? X[g + 1][c] : zero);
                t[c] = L::keep (hasLeft, left) + L::keep (hasRight, right) - 2.0 * X[g][c];
            }

            const Lanes* Xg = X[g];
            const Lanes dl = Xg[0] - Xg[1];
            const Lanes dr = Xg[2] - Xg[3];
            const Lanes k1 = L::load (f.k1 + o), k2 = L::load (f.k2 + o), kc = L::load (f.kc + o);
            const Lanes kl = L::load (f.kl + o), kl4 = L::load (f.kl4 + o), Q = L::load (f.q + o);

            const Bits live = L::maskOf (o, isLive);
            Lanes eddy = E[g];
            eddy += ((drawn[g] - 0.5) - eddy) * 0.2;
            e.nzi = nzShared[g] + nzOwn[g] * eddy * L::load (f.nzg + o);
            E[g] = allLive (g) ? eddy : L::select (live, eddy, E[g]);

            VOICE_UNROLL
            for (int c = 0; c < 4; ++c)
                e.friction[c] = RR * V[g][c];
            e.spring0 = k1 * Xg[0];
            e.spring1 = k2 * Xg[1];
            e.coupling = kc * dl;
            e.along0 = kl * t[0];
            e.along1 = kl4 * t[1];
            e.inner2 = Q * (k1 * Xg[2] + e.c1 + kc * dr - kl * t[2]);
            e.inner3 = Q * (k2 * Xg[3] + e.c2 - kc * dr - kl4 * t[3]);
        }

        // The step's terms that wait for the flow
        VOICE_UNROLL
        for (int g = 0; g < G; ++g)
        {
            const int o = g * W;
            const Early& e = early[g];
            const Bits isFalse = L::maskOf (o, isFalseSlot);
            const Lanes PupV = L::select (isFalse, L::splat (Pup - dPg), L::splat (Pup));
            const Lanes dP = L::select (isFalse, L::splat (dPf), L::splat (dPg));

            const Lanes P1 = L::select (A1[g] <= zero, zero, L::select (AM[g] <= zero, PupV, PupV - dP * e.rr));
            const Lanes f1 = LG * D1 * P1;
            const Lanes P2 = PupV - dP;
            const Lanes f2 = LG * D2 * P2;

            const Lanes Q = L::load (f.q + o);
            const Lanes dtg = dtV[g];
            Lanes v[4];
            VOICE_UNROLL
            for (int c = 0; c < 4; ++c)
                v[c] = V[g][c];
            v[0] += dtg * ((f1 - e.friction[0] - e.spring0 - e.c1 - e.coupling + e.along0) / M1 + e.nzi);
            v[1] += dtg * (f2 - e.friction[1] - e.spring1 - e.c2 + e.coupling + e.along1) / M2;
            v[2] += dtg * ((f1 - e.friction[2] - e.inner2) * Q / M1 - e.nzi);
            v[3] += dtg * (f2 - e.friction[3] - e.inner3) * Q / M2;

            // Positions move with the new velocities; beyond the limits they stop there
            const Bits live = L::maskOf (o, isLive);
            VOICE_UNROLL
            for (int c = 0; c < 4; ++c)
            {
                const Lanes xc = X[g][c] + dtg * v[c];
                const Bits high = xc > L::splat (2.0);
                const Bits low = xc < L::splat (-1.0);
                const Lanes movedX = L::select (high, L::splat (2.0), L::select (low, L::splat (-1.0), xc));
                const Lanes movedV = L::select (high | low, zero, v[c]);
                // (a group's new positions are written only after every group has
                // read the old ones as neighbours: those reads are all done above)
                X[g][c] = allLive (g) ? movedX : L::select (live, movedX, X[g][c]);
                V[g][c] = allLive (g) ? movedV : L::select (live, movedV, V[g][c]);
            }
        }

        if (s < 2)
            besides (s);
    }

    VOICE_UNROLL
    for (int g = 0; g < G; ++g)
    {
        VOICE_UNROLL
        for (int c = 0; c < 4; ++c)
        {
            L::store (f.x[c] + pad + g * W, X[g][c]);
            L::store (f.v[c] + pad + g * W, V[g][c]);
        }
        L::store (f.eddy + g * W, E[g]);
    }
    f.amin[0] = amin[0];
    f.amin[1] = amin[1];
    f.amin[2] = amin[2];
    rng.state = firstState + (uint32_t) io.ns * perSubStep;
    rng.draws += (uint64_t) io.ns * (uint64_t) drawnCount;

    io.smoothedArea = smoothedArea;
    io.flow = flow;
    io.sum = sum;
}
} // namespace voice
