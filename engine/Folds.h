#pragma once

#include "Mulberry32.h"

// One row of vocal-fold slices, each an asymmetric two-mass pair (left and
// right, lower and upper mass). Capacity 5 slices; all rows draw from their
// engine's generator.
struct Folds
{
    static constexpr int maxSlices = 5;

    Folds (int numSlices, Mulberry32& generator) noexcept;

    Folds (const Folds&) = delete;
    Folds& operator= (const Folds&) = delete;

    // Stores the gap areas of every slice for a resting gap a0; returns amin.
    double area (double a0) noexcept;

    // One time step (model ms); draws one number per slice.
    void step (double dt, double Q, double Pup, double dP, double nz) noexcept;

    // Lets an idle row sink back to rest.
    void settle() noexcept;

    // A shove to the lower masses; draws one number per slice.
    void kick (double a, double b) noexcept;

    int n;
    double x[4 * maxSlices] {};
    double v[4 * maxSlices] {};
    double a1s[maxSlices] {};
    double a2s[maxSlices] {};
    double ams[maxSlices] {};
    double ksl[maxSlices];
    double nzl[maxSlices] {};
    double nzg;
    double kl = 0;
    double nzk = 0;
    double amin = 0.05;
    Mulberry32& rng;
};
