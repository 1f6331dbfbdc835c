/*
 * Tells whether every scalar state, every fold row's slice positions and velocities, and the
 * throat and control arrays are finite. It adds each value times 0 into one running sum.
 */
#include "Engine.h"

#include <initializer_list>

namespace
{
// x * 0 is 0 for every finite x and NaN for an infinity or a NaN, so one sum
// over the products tells whether every value is finite.
template <typename T, int N>
double zeroSum (const T (&values)[N], int count = N) noexcept
{
    double sum = 0;
    for (int i = 0; i < count; ++i)
        sum += (double) values[i] * 0.0;
    return sum;
}
} // namespace

bool Engine::stateIsFinite() const noexcept
{
    double sum = 0;
    for (double x : { Pl, PT, PsE, uf, vol, lf, lfT, cPa, cPr, linR, cGl, cDC, Up, un, agS, a0s, a0g, a0f, Q,
                      nzs, chaosK, growlS, v2, r2, Sf, wetS, slS, bub, bubK, udc, elp, inhA, inhAT, fricG, nlp,
                      nlp2, wn1, wn2, frLo, frBd, pbS, pbRaw, lipLP, lipCS, lipC, chG, segD, dc1, dc2, dl1, dl2,
                      jawS, gP, gPit, gateS, scoop, wander, trillS, trillPh, vibPh, warPh, shakePh, drift, driftP,
                      jit, r2W, keyPit })
        sum += x * 0.0;

    for (const Folds* row : { &g1, &g2, &ff })
    {
        // Each row's positions and velocities are read flat, 4 * n values of each.
        for (int m = 0; m < 4 * row->n; ++m)
            sum += row->x[m] * 0.0 + row->v[m] * 0.0;
        // Only the row's first n slice coefficients take part.
        sum += zeroSum (row->ksl, row->n);
        sum += row->kl * 0.0 + row->nzk * 0.0;
    }

    sum += zeroSum (apF) + zeroSum (apB) + zeroSum (hF) + zeroSum (hB) + zeroSum (wF) + zeroSum (wB)
           + zeroSum (gL) + zeroSum (gH) + zeroSum (area) + zeroSum (refl) + zeroSum (reflS) + zeroSum (oF)
           + zeroSum (oB) + zeroSum (ch1) + zeroSum (ch2) + zeroSum (ms) + zeroSum (wob) + zeroSum (slW);
    // A single infinity or NaN makes its product NaN, and the sum stays NaN, since NaN plus
    // anything is NaN. NaN == 0 is false, so the whole check fails.
    return sum == 0;
}
