#pragma once

#include "Engine.h"
#include "SampleSteps.h"
#include "VoiceLanes.h"
#include "VoiceMath.h"

#include <cmath>
#include <cstring>

// One sample of the throat, the chest, the mix and the output stage, in parts
// that the sample loop runs at different times: the sections (they read only
// what earlier samples wrote into the lines), the pressure on the folds and the
// glottal end (they need this sample's flow), and the rest (the junctions, the
// lips, the chest and the output up to its saturation, which the sample loop
// applies outside the folds). The sections W side by side.
// Included where the sample loop is built.
template <int W>
VOICE_INLINE void Engine::throatSections() noexcept
{
    using namespace voice;
    using L = lanes::Ops<W>;
    using Lanes = typename L::Lanes;
    constexpr int width = W;
    constexpr int lineMask = TB - 1;
    float* const forward = tf.data();
    float* const backward = tb.data();

    if (! (segD == cachedSegD))
    {
        cachedSegD = segD;
        for (int k = 0; k < NSEG; ++k)
        {
            const SectionDelay delay = sectionDelay (segD * SEGW[k]);
            sectionWhole[k] = delay.whole;
            sectionCoefficient[k] = delay.coefficient;
        }
    }

    // 1. Sections, W side by side (each lane the arithmetic of one section)
    VOICE_UNROLL
    for (int b = 0; b < NSEG; b += width)
    {
        // Each lane's two taps of its section, built in registers (widened exactly)
        typename L::Floats f0, f1, b0, b1;
        VOICE_UNROLL
        for (int l = 0; l < width; ++l)
        {
            const int k = b + l;
            const int di = sectionWhole[k];
            const int i0 = (tw - di) & lineMask;
            const int i1 = (tw - di - 1) & lineMask;
            const float* lf_ = forward + (size_t) k * lineStride;
            const float* lb_ = backward + (size_t) k * lineStride;
            f0[l] = lf_[i0];
            f1[l] = lf_[i1];
            b0[l] = lb_[i0];
            b1[l] = lb_[i1];
        }
        const Lanes ac = L::load (sectionCoefficient + b);

        Lanes yf = ac * (L::widen (f0) - L::load (apF + b)) + L::widen (f1);
        L::store (apF + b, yf);
        Lanes yb = ac * (L::widen (b0) - L::load (apB + b)) + L::widen (b1);
        L::store (apB + b, yb);

        Lanes hf = L::load (hF + b), hb = L::load (hB + b);
        hf += (yf - hf) * hfC;
        hb += (yb - hb) * hfC;
        L::store (hF + b, hf);
        L::store (hB + b, hb);
        yf -= hfM * (yf - hf);
        yb -= hfM * (yb - hb);

        Lanes wf = L::load (wF + b), wb = L::load (wB + b);
        wf += (yf - wf) * cWall;
        wb += (yb - wb) * cWall;
        L::store (wF + b, wf);
        L::store (wB + b, wb);

        const Lanes gh = L::load (gH + b), gl = L::load (gL + b);
        L::storeFloats (oF + b, gh * yf + (gl - gh) * wf);
        L::storeFloats (oB + b, gh * yb + (gl - gh) * wb);
    }
}

// The glottal end's reflection for the folds' smoothed area.
inline double Engine::glottalReflection() const noexcept
{
    return 0.7 - 0.45 * voice::minOf (1, agS / 0.25);
}

// 2. Glottal end
inline void Engine::throatGlottalEnd (double uin, double RG) noexcept
{
    tf[(size_t) tw] = voice::lineValue (uin + RG * (double) oB[0]);
}

// 3. Pressure on the folds; an edge below 0 would let the denominator reach 0
inline double Engine::throatPressure (double RG, const ThroatCall& call) noexcept
{
    const double pr0 = (1 + RG) * (double) oB[0];
    pbS += (pr0 - pbS) * cE;
    pbRaw = pbS + (pr0 - pbS) / call.edgeDivisor;
    return pr0;
}

template <int W>
VOICE_INLINE double Engine::throatRest (double lipIn, double pr0, const ThroatCall& call) noexcept
{
    using namespace voice;
    using L = lanes::Ops<W>;
    using Lanes = typename L::Lanes;
    constexpr int width = W;
    constexpr int lineMask = TB - 1;
    float* const forward = tf.data();
    float* const backward = tb.data();

    // 4. Junctions, W side by side: groups start every W junctions, the last one
    // early enough to end at the last junction (a junction in two groups gets the
    // same values from both: every group reads before any group writes)
    {
        constexpr int junctions = NSEG - 1;
        constexpr int groups = (junctions + width - 1) / width;
        Lanes smoothed[groups], wave[groups], fwd[groups], bwd[groups];
        VOICE_UNROLL
        for (int g = 0; g < groups; ++g)
        {
            const int k = g * width < junctions - width ? g * width : junctions - width;
            const Lanes forwardOut = L::loadFloats (oF + k);
            const Lanes backwardIn = L::loadFloats (oB + k + 1);
            const Lanes old = L::loadFloats (reflS + k);
            smoothed[g] = L::widen (L::narrow (old + (L::loadFloats (refl + k) - old) * 0.03));
            wave[g] = smoothed[g] * (forwardOut - backwardIn);
            fwd[g] = forwardOut + wave[g];
            bwd[g] = backwardIn + wave[g];
        }
        VOICE_UNROLL
        for (int g = 0; g < groups; ++g)
        {
            const int k = g * width < junctions - width ? g * width : junctions - width;
            const auto narrowed = L::narrow (smoothed[g]);
            std::memcpy (reflS + k, &narrowed, sizeof (narrowed));

            // The lips' own input joins the last junction's forward wave
            Lanes f = fwd[g];
            if (k + width == junctions)
                f[width - 1] += lipIn;

            // Into the lines: rounded to float, 0 when tiny
            const auto tinyF = L::abs (f) < L::splat (tinyState), tinyB = L::abs (bwd[g]) < L::splat (tinyState);
            const auto toF = L::narrow (L::select (tinyF, L::splat (0.0), f));
            const auto toB = L::narrow (L::select (tinyB, L::splat (0.0), bwd[g]));
            VOICE_UNROLL
            for (int l = 0; l < width; ++l)
            {
                if (k + l < g * width)
                    continue; // written by the group before
                forward[(size_t) (k + l + 1) * lineStride + (size_t) tw] = toF[l];
                backward[(size_t) (k + l) * lineStride + (size_t) tw] = toB[l];
            }
        }
    }

    // 5. Lips
    lipCS += (lipC - lipCS) * 0.03;
    lipLP += ((double) oF[7] - lipLP) * lipCS;
    const double rf = -0.9 * lipLP;
    backward[(size_t) 7 * lineStride + (size_t) tw] = lineValue (rf);
    const double mouth = (double) oF[7] + rf;

    // 6.
    tw = (tw + 1) & lineMask;

    // 7. Chest
    const double cin = CHK * pr0;
    ch1[0] += chF1 * ch1[1];
    ch1[1] += chF1 * (cin - ch1[0] - 0.8 * ch1[1]);
    ch2[0] += chF2 * ch2[1];
    ch2[1] += chF2 * (cin - ch2[0] - 0.9 * ch2[1]);

    // 8. Mix
    const double x = (0.5 * mouth + (ch1[1] + 0.5 * ch2[1]) * call.chest * chG) * call.trim;

    // 9. DC block
    const double y = x - dc1 + 0.9985 * dc2;
    dc1 = x;
    dc2 = y;

    // 10. Distance
    dl1 += (y - dl1) * cDist;
    dl2 += (dl1 - dl2) * cDist;

    // 11. Output: what the saturation takes
    return dl2 * gDist * 2 * call.gain;
}
