#include "Folds.h"
#include "VoiceMath.h"
#include "VoiceTables.h"

#include <cmath>

using namespace voice;

Folds::Folds (int numSlices, Mulberry32& generator) noexcept
    : n (numSlices), nzg (6 * std::sqrt ((double) numSlices)), rng (generator)
{
    for (auto& k : ksl)
        k = 1;
}

double Folds::area (double a0) noexcept
{
    double sum = 0;

    for (int i = 0; i < n; ++i)
    {
        const int j = 4 * i;
        const double a1 = a0 + LG * (x[j] + x[j + 2]);
        const double a2 = a0 + LG * (x[j + 1] + x[j + 3]);
        double m = minOf (a1, a2);

        if (m < 0)
            m = 0;

        a1s[i] = a1;
        a2s[i] = a2;
        ams[i] = m;
        sum += m;
    }

    amin = sum / n;
    return amin;
}

void Folds::step (double dt, double Q, double Pup, double dP, double nz) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const int j = 4 * i;

        double P1;
        if (a1s[i] <= 0)
            P1 = 0;
        else if (ams[i] <= 0)
            P1 = Pup;
        else
        {
            const double r = ams[i] / a1s[i];
            P1 = Pup - dP * (r * r);
        }

        const double P2 = Pup - dP;
        const double f1 = LG * D1 * P1;
        const double f2 = LG * D2 * P2;

        const double c1 = a1s[i] < 0 ? 3 * K1 * a1s[i] / (2 * LG) : 0.0;
        const double c2 = a2s[i] < 0 ? 3 * K2 * a2s[i] / (2 * LG) : 0.0;

        const double dl = x[j] - x[j + 1];
        const double dr = x[j + 2] - x[j + 3];
        const double k = ksl[i];
        const double k1 = K1 * k, k2 = K2 * k, kc = KC * k;

        double t[4];
        for (int c = 0; c < 4; ++c)
        {
            const double before = i > 0 ? x[4 * (i - 1) + c] : 0.0;
            const double after = i < n - 1 ? x[4 * (i + 1) + c] : 0.0;
            t[c] = before + after - 2 * x[j + c];
        }

        const double r = rng.next();
        nzl[i] += ((r - 0.5) - nzl[i]) * 0.2;
        const double nzi = nz * (1 - nzk) + nz * nzk * nzl[i] * nzg;

        v[j]     += dt * ((f1 - RR * v[j] - k1 * x[j] - c1 - kc * dl + kl * t[0]) / M1 + nzi);
        v[j + 1] += dt * (f2 - RR * v[j + 1] - k2 * x[j + 1] - c2 + kc * dl + 0.4 * kl * t[1]) / M2;
        v[j + 2] += dt * ((f1 - RR * v[j + 2] - Q * (k1 * x[j + 2] + c1 + kc * dr - kl * t[2])) * Q / M1 - nzi);
        v[j + 3] += dt * (f2 - RR * v[j + 3] - Q * (k2 * x[j + 3] + c2 - kc * dr - 0.4 * kl * t[3])) * Q / M2;
    }

    for (int m = 0; m < 4 * n; ++m)
    {
        x[m] += dt * v[m];

        if (x[m] > 2)
        {
            x[m] = 2;
            v[m] = 0;
        }
        else if (x[m] < -1)
        {
            x[m] = -1;
            v[m] = 0;
        }
    }
}

void Folds::settle() noexcept
{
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
        const double w = std::sin (PI * (i + 0.5) / n);
        const double r = rng.next();
        v[4 * i] += a * w * (0.8 + 0.4 * r);
        v[4 * i + 2] += b * w;
    }
}
