#include "Engine.h"
#include "EngineThroat.h"
#include "FoldLanes.h"
#include "SampleSteps.h"
#include "VoiceMath.h"

#include <algorithm>
#include <cmath>

using namespace voice;

template <int W>
VOICE_INLINE void Engine::renderLanes (float* L, float* R, int n) noexcept
{
    // Constant through the call: the rate and the parameters (set between calls)
    const double msPerSample = 1000 / sr;
    const double couple = param (Param::couple);
    const double snap = param (Param::snap);
    const double edge = param (Param::edge);
    const double noise = param (Param::noise);
    const ThroatCall throatCall { 1 + 7 * maxOf (0, edge), param (Param::chest), param (Param::trim), param (Param::gain) };

    // The fold rows side by side from one tick to the next
    FoldLanes folds;
    bool foldsTaken = false;

    // What of a sample does not lead to the next sample's folds runs during
    // them: its stroboscope frame, its breath noise, the glottal end and the rest
    // of its throat (before the next control tick, when there is one, and after
    // the call's last sample)
    struct Pending
    {
        bool due = false;
        int index = 0;
        double w = 0, un = 0, a0s = 0, RG = 0, pr0 = 0;
    } last;
    int outIndex = -1;
    double outDrive = 0;
    const auto restOfLast = [&] () VOICE_INLINE_LAMBDA
    {
        if (! last.due)
            return;
        last.due = false;

        // 7. Stroboscope (the folds' positions are still those after that sample)
        float* frame = stB.data() + (size_t) stW * strobeValues;
        for (int k = 0; k < NSL; ++k)
        {
            frame[2 * k] = (float) ((folds.position (k, 0) + folds.position (k, 1)) / 2);
            frame[2 * k + 1] = (float) ((folds.position (k, 2) + folds.position (k, 3)) / 2);
        }
        frame[10] = (float) last.a0s;
        stW = (stW + 1) % stN;

        // 9. Breath noise, inhale and edge
        const double w = last.w, un_ = last.un;
        nlp += (w - nlp) * cN;
        nlp2 += (nlp - nlp2) * cN;
        wn1 += (w - wn1) * cW;
        wn2 += (wn1 - wn2) * cW;
        frLo += frF * frBd;
        frBd += frF * (w - frLo - 1.2 * frBd);
        inhA += (inhAT - inhA) * 0.002;

        const double au = std::abs (un_);
        udc += (un_ - udc) * cDC;
        const double ua = un_ - udc;
        elp += (ua - elp) * cE;

        const double uin = ua + edge * 7 * (ua - elp)
                           + nlp2 * noise * 1.5 * un_ * au / (1 + au)
                           + wn2 * inhA * 9;
        const double lipIn = frBd * fricG * au * 0.4;

        // 10. and 11.
        throatGlottalEnd (uin, last.RG);
        outIndex = last.index;
        outDrive = throatRest<W> (lipIn, last.pr0, throatCall);
    };
    // The output stage's saturation, run outside the folds (a library call)
    const auto writeOut = [&] () VOICE_INLINE_LAMBDA
    {
        if (outIndex < 0)
            return;
        const float out = (float) std::tanh (outDrive);
        L[outIndex] = out;
        R[outIndex] = out;
        outIndex = -1;
    };
    // While the folds step: the rest of the last sample's throat, then this sample's sections
    const auto besideFolds = [&] (int part) VOICE_INLINE_LAMBDA
    {
        if (part == 0)
            restOfLast();
        else
            throatSections<W>();
    };

    // The folds' time scale of each sample up to the next tick (never past it),
    // worked out in one pass when the folds first need it: between two ticks it
    // depends only on the glide and on values the tick sets, so the sample loop
    // never waits for its exp and divisions. Samples planFrom to planTo - 1.
    struct TimeScale
    {
        double S, dt, dtF, Bq;
        int ns;
    };
    TimeScale plan[CT];
    int planFrom = 0, planTo = 0;
    // One sample's step of the pitch glide (the sample loop's and the plan's)
    const auto glideOn = [&] (double from) VOICE_INLINE_LAMBDA { return from + (lfT - from) * cGl; };
    const double KZ = 2 * maxOf (0, couple) * PUNIT;
    const double Lg = 0.0005 + 0.03 * maxOf (0, snap);
    const auto planTimeScales = [&] (int from) VOICE_INLINE_LAMBDA
    {
        if (! (Q == cachedQ))
        {
            cachedQ = Q;
            cachedPowQ = std::pow (Q, 0.85);
        }
        const int count = std::min ({ cc, n - from, CT });
        double glide = lf; // this sample's, then the glide of each sample after it
        for (int k = 0; k < count; ++k)
        {
            if (k > 0)
                glide = glideOn (glide);
            TimeScale& t = plan[k];
            t.S = std::exp (glide) / FMODEL / cachedPowQ / slS;
            const double mx = (v2 > 0.01 && r2 > 1) ? t.S * r2 : t.S;
            t.ns = foldSubSteps (mx);
            t.dt = msPerSample * t.S / t.ns;
            t.dtF = msPerSample * Sf / t.ns;
            t.Bq = Lg / t.dt + KZ;
        }
        planFrom = from;
        planTo = from + count;
    };

    for (int i = 0; i < n; ++i)
    {
        // 1. Control countdown
        if (--cc <= 0)
        {
            restOfLast();
            writeOut();
            if (foldsTaken)
                folds.scatter();
            foldsTaken = false;
            cc = CT;
            tick();
        }
        if (! foldsTaken)
        {
            folds.gather (g1, ff, g2, Q, v2 > 0.01, growlS > 0.02);
            foldsTaken = true;
        }

        // 2. Lung pressure
        const double cP = PT > Pl ? cPa : cPr;
        Pl += (PT - Pl) * cP;
        if (PT < Pl)
        {
            Pl -= linR;
            if (Pl < PT)
                Pl = PT;
        }

        // 3. Pitch glide
        lf = glideOn (lf);

        // 4. Flow fade
        const double ufT = Pl > 2e-5 ? 1.0 : Pl / 2e-5;
        uf += (ufT - uf) * (ufT > uf ? 0.05 : 0.002);

        // 5. Folds
        double U = 0;
        if (Pl > 0 || uf > 1e-4)
        {
            // Time scale and sub-steps
            if (i >= planTo)
                planTimeScales (i);
            const TimeScale& scale = plan[i - planFrom];
            const double S = scale.S;
            const int ns = scale.ns;
            const double dt = scale.dt;
            const double dtF = scale.dtF;

            // Throat feedback; couple and snap below 0 would let the flow's
            // denominator reach 0
            const double Pb = clamp (couple * PUNIT * pbRaw, -0.8 * Pl, 0.8 * Pl);
            const double Pup = PsE;
            const double dP0 = Pup - Pb;

            a0s += (a0g - a0s) * 0.03;

            // Shared turbulence
            const double rn = draw();
            nzs += ((rn - 0.5) - nzs) * minOf (1, 0.012 * S);
            const double nz = chaosK * minOf (2, Pl / 0.008) * nzs * 22;

            // Mucus bubbles
            double im = 0;
            if (bub > 0)
            {
                const double bp = 1 - bub / bubLen;
                const double sb = std::sin (PI * bp);
                im = sb * sb * bubK;
                bub -= 1;
            }
            else if (wetS > 0.01 && Pl > 0.003)
            {
                const double rb = draw();
                if (rb < wetS * (3 + 14 * std::abs (un)) / sr)
                {
                    const double r1 = draw();
                    bub = bubLen = std::floor ((0.005 + 0.022 * r1) * ts * sr + 0.5);
                    const double r2b = draw();
                    bubK = 8 + 220 * r2b * wetS;
                }
            }

            FoldSample io { ns, dt, dt * r2, dtF, a0s, a0f, v2, Lg, scale.Bq, dP0, Pup, im, nz, agS, Up, 0 };
            if (folds.second)
            {
                if (folds.grow)
                    stepFolds<W, true, true> (folds, rng, io, besideFolds);
                else
                    stepFolds<W, true, false> (folds, rng, io, besideFolds);
            }
            else if (folds.grow)
                stepFolds<W, false, true> (folds, rng, io, besideFolds);
            else
                stepFolds<W, false, false> (folds, rng, io, besideFolds);

            writeOut();
            agS = io.smoothedArea;
            Up = io.flow;
            U = (io.sum / ns) * uf;
        }
        else
        {
            besideFolds (0);
            besideFolds (1);
            writeOut();
            folds.settle<W>();
            Up = 0;
        }

        // 6.
        un = 2 * U;

        // 8. Windpipe
        PsE += ((Pl - RSUB * U) - PsE) * 0.5;
        if (PsE < 0)
            PsE = 0;

        // 9. to 11.: the breath noise's draw and the pressure on the folds now, the
        // rest beside the next sample's folds
        last.w = 2 * draw() - 1;
        last.un = un;
        last.a0s = a0s;
        last.RG = glottalReflection();
        last.pr0 = throatPressure (last.RG, throatCall);
        last.index = i;
        last.due = true;
    }

    restOfLast();
    writeOut();
    if (foldsTaken)
        folds.scatter();
}

// Two lanes everywhere, four where the processor has AVX2, chosen once (the
// arithmetic is the same: AVX2 brings no fused operations). Eight lanes of
// AVX-512 measured slower than four.
void Engine::renderTwoLanes (float* L, float* R, int n) noexcept
{
    renderLanes<2> (L, R, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__ ((target ("avx2"))) void Engine::renderFourLanes (float* L, float* R, int n) noexcept
{
    renderLanes<4> (L, R, n);
}

int Engine::widestLanes() noexcept
{
    static const int widest = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") ? 4 : 2;
    }();
    return widest;
}
#else
void Engine::renderFourLanes (float* L, float* R, int n) noexcept
{
    renderLanes<2> (L, R, n);
}

int Engine::widestLanes() noexcept
{
    return 2;
}
#endif

void Engine::renderWith (int lanes, float* L, float* R, int n) noexcept
{
    const int width = lanes < widestLanes() ? lanes : widestLanes();
    if (width >= 4)
        renderFourLanes (L, R, n);
    else
        renderTwoLanes (L, R, n);
}

void Engine::render (float* L, float* R, int n) noexcept
{
    renderWith (widestLanes(), L, R, n);
}
