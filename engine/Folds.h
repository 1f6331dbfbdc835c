#pragma once

#include "Mulberry32.h"

// One row of vocal-fold slices, each an asymmetric two-mass pair (left and
// right, lower and upper mass). Capacity 5 slices; all rows draw from their
// engine's generator.
struct Folds
{
    static constexpr int maxSlices = 5;
    static constexpr int laneSlots = 8; // slices rounded up to whole groups of four lanes

    // Four values per slice, read and written as [4 * slice + component] (mass 1
    // left, mass 2 left, mass 1 right, mass 2 right) but stored by component, so
    // that the slices of one component lie side by side, with a resting value (0)
    // before the first slice and after the last.
    struct SliceValues
    {
        double lane[4][laneSlots + 4] {};

        double& operator[] (int m) noexcept { return lane[m & 3][1 + (m >> 2)]; }
        const double& operator[] (int m) const noexcept { return lane[m & 3][1 + (m >> 2)]; }
    };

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
    SliceValues x;
    SliceValues v;
    double a1s[laneSlots] {};
    double a2s[laneSlots] {};
    double ams[laneSlots] {};
    double ksl[laneSlots];
    double nzl[laneSlots] {};
    double nzg;
    double kl = 0;
    double nzk = 0;
    double amin = 0.05;
    Mulberry32& rng;
};
