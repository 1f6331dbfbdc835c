/*
 * Runs one row of fold slices: the constructor sets the slice count, a noise gain of 6·sqrt(n) and
 * a stiffness scale of 1 for every slot. area and step hand off to the lane kernels, which have
 * fixed-count versions for 3 and 5 slices and otherwise read n. area must run before step, because
 * step reads the a1s, a2s and ams that area stores.
 */
#include "Folds.h"
#include "FoldsKernels.h"
#include "VoiceMath.h"
#include "VoiceTables.h"

#include <cmath>
#include <limits>

using namespace voice;

Folds::Folds (int numSlices, Mulberry32& generator) noexcept
    : n (numSlices), nzg (6 * std::sqrt ((double) numSlices)), rng (generator)
{
    for (auto& k : ksl)
        k = 1;
}

double Folds::area (double a0) noexcept
{
    switch (n)
    {
        case 3: return areaOfRow<2, 3> (*this, a0);
        case 5: return areaOfRow<2, 5> (*this, a0);
        default: return areaOfRow<2, 0> (*this, a0);
    }
}

void Folds::step (double dt, double Q, double Pup, double dP, double nz) noexcept
{
    switch (n)
    {
        case 3: return stepRow<2, 3> (*this, dt, Q, Pup, dP, nz);
        case 5: return stepRow<2, 5> (*this, dt, Q, Pup, dP, nz);
        default: return stepRow<2, 0> (*this, dt, Q, Pup, dP, nz);
    }
}

void Folds::settle() noexcept
{
    // Covers all four components of each slice through the [4 * slice + component] indexing.
    for (int m = 0; m < 4 * n; ++m)
    {
        x[m] *= 0.995;
        v[m] *= 0.99;
    }
}

void Folds::kick (double a, double b) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        // Weights slices by a half sine across the row: with 5 slices, the middle one gets
        // sin(π/2) = 1 and each end gets sin(π/10) ≈ 0.31.
        const double w = std::sin (PI * (i + 0.5) / n);
        const double r = rng.next();
        // The draw scales the lower-left push to between 0.8 and 1.2 times a·w, while the
        // lower-right push b·w stays unscaled.
        v[4 * i] += a * w * (0.8 + 0.4 * r);
        v[4 * i + 2] += b * w;
    }
}
