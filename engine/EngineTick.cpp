/*
 * Runs the engine's control tick, with each tick counting as 32 samples. It smooths the modifier
 * inputs, lets the newest call shape the voice while older calls only age, and combines held keys,
 * the call shape and parameters into effort, lung volume, pressure and pitch targets, and the
 * coefficients the sample loop reads. tickFolds then turns these into fold rest areas, growl and
 * second-voice settings, jaw and throat areas, reflections, per-slice fold tensions and wall-loss
 * gains. Terms that depend only on slowly changing inputs are cached and recomputed only when
 * those inputs change. evalGesture runs inside tick after G is reset, because it writes the call
 * shape that the rest of the tick reads.
 */
#include "Engine.h"
#include "VoiceMath.h"

#include <cmath>

using namespace voice;

namespace
{
// Per-slice tension offsets along the fold, scaled in tickFolds by a spread that grows with
// flexibility.
constexpr double PROF[NSL] = { 0.16, 0.03, -0.07, -0.04, 0.1 };

// Lowest growl rate in Hz; keeps the logarithm of the rate finite.
constexpr double minGrowlRate = 0.01;

float toFloat (double x) noexcept { return (float) x; }
} // namespace

double Engine::expLf() noexcept
{
    // Negated equality, so a NaN lf never matches the cache and is recomputed; otherwise exp runs
    // only when lf has changed.
    if (! (lf == cachedLf))
    {
        cachedLf = lf;
        cachedExpLf = std::exp (lf);
    }
    return cachedExpLf;
}

// One-pole coefficient for a time constant of x seconds, cached per caller; e.g. x 0.01 at sr
// 48000 gives 1 - exp(-1/480), about 0.00208.
double Engine::rateFactor (RateFactor& cache, double x) noexcept
{
    if (! (x == cache.x && sr == cache.sr))
    {
        cache.x = x;
        cache.sr = sr;
        cache.value = 1 - std::exp (-1 / (x * sr));
    }
    return cache.value;
}

void Engine::tick() noexcept
{
    clearTinyStates();

    // 1. Time base
    const double dt = 32 / sr;
    // Each 1 - exp(-dt / tau) moves a value that fraction of the way to its target per tick; at sr
    // 48000 and ts 1, dt is about 0.667 ms and k40 about 0.0165. All are rebuilt together when sr
    // or ts change; scoop is a decay factor, not a step.
    TickFactors& tf_ = tickFactors;
    if (! (sr == tf_.sr && ts == tf_.ts))
    {
        tf_.sr = sr;
        tf_.ts = ts;
        tf_.k40 = 1 - std::exp (-dt / (0.04 * ts));
        tf_.k15 = 1 - std::exp (-dt / 0.015);
        tf_.kg = 1 - std::exp (-dt / (0.03 * ts));
        tf_.drift = 1 - std::exp (-dt / (0.14 * ts));
        tf_.driftP = 1 - std::exp (-dt / (0.08 * ts));
        tf_.jit = 1 - std::exp (-dt / 0.012);
        tf_.scoop = std::exp (-dt / (0.08 * ts));
        tf_.r2W = 1 - std::exp (-dt / (0.1 * ts));
        tf_.jaw = 1 - std::exp (-dt / (0.03 * ts));
        tf_.wob = 1 - std::exp (-dt / (0.09 * ts));
        tf_.tension = 1 - std::exp (-dt / (0.05 * ts));
    }
    const double k40 = tf_.k40;
    const double k15 = tf_.k15;

    // 2. Modifiers
    for (int i = 0; i < numMods; ++i)
    {
        // Modifiers 4 and 5, which become the octave-up and fifth-down pitch offsets, glide at
        // half rate.
        const double k = (i == 4 || i == 5) ? 0.5 * k40 : k40;
        ms[i] = toFloat ((double) ms[i] + ((double) mod[i] - (double) ms[i]) * k);
    }

    // 3. Reset the call shape
    G = CallShape();

    // 4. Calls: older ones only run their clocks, the newest shapes the voice
    double extra = 0;
    // Every call but the last only ages, adds 0.12 effort and is dropped once released; only the
    // last is evaluated and writes G. i advances only when nothing was erased.
    for (size_t i = 0; i < gs.size();)
    {
        if (i + 1 < gs.size())
        {
            extra += 0.12;
            gs[i].t += dt / ts;
            if (gs[i].rel)
                gs.erase (gs.begin() + (std::ptrdiff_t) i);
            else
                ++i;
        }
        else
        {
            if (evalGesture (gs[i], dt))
                gs.erase (gs.begin() + (std::ptrdiff_t) i);
            else
                ++i;
        }
    }

    // 5. Shape hold
    if (G.active)
    {
        H.present = true;
        H.pit = G.pit;
        H.abd = G.abd;
        H.rough = G.rough;
        H.growl = G.growl;
        H.wet = G.wet;
        H.live = true;
    }
    else if (H.present && H.live)
    {
        // With no keys and pressure still above 0.0003, the released call's colour persists while
        // the sound dies away; once this fails, live stays false until a call is active again.
        if (vk.empty() && Pl > 0.0003)
        {
            G.pit = H.pit;
            G.abd = H.abd;
            G.rough = H.rough;
            G.growl = H.growl;
            G.wet = H.wet;
        }
        else
        {
            H.live = false;
        }
    }

    // 6. Call smoothing
    const double kg = tf_.kg;
    // The call's pressure and pitch are smoothed after the hold so calls do not jump in or out,
    // and G takes the smoothed values.
    gP += (G.P - gP) * kg;
    gPit += (G.pit - gPit) * kg;
    G.P = gP;
    G.pit = gPit;

    // 7. Voice keys
    const int nV = (int) vk.size();
    double effK = 0, spread = 0;

    if (nV > 0)
    {
        const VoiceKey last = vk.back();
        double maxV = 0;
        int lo = 999, hi = -999;
        for (const auto& k : vk)
        {
            if (k.v > maxV) maxV = k.v;
            if (k.n < lo) lo = k.n;
            if (k.n > hi) hi = k.n;
        }

        // The last key sets pitch, in semitones relative to note 60.
        keyPit = (double) last.n - 60;
        lastVel = maxV;
        // One key at full velocity gives 0.72; at velocity 0.5, (0.3 + 0.175) * 0.72 = 0.342; each
        // further key adds 0.14.
        effK = (0.3 + 0.7 * (maxV * maxV)) * 0.72 + 0.14 * (nV - 1);
        spread = (double) hi - (double) lo;

        wanderClock -= dt;
        if (nV > 1 && wanderClock <= 0)
        {
            const double r1 = draw();
            const double r2w = draw();
            const int pick = (int) std::floor (r1 * nV);
            // Pulls pitch 0.35 of the way toward a randomly picked held note: with keys 60 and 67,
            // 67 last, picking 60 gives -2.45 semitones.
            wanderT = 0.35 * ((double) vk[(size_t) pick].n - (double) last.n);
            wanderClock = (0.05 + 0.15 * r2w) * ts;
        }
        else if (nV == 1)
        {
            wanderT = 0;
        }
    }
    else
    {
        wanderT = 0;
    }

    wander += (wanderT - wander) * k40;

    // 8. Effort and gate
    const bool active = nV > 0 || G.active;
    // Capped at 1.6 but not floored; the wheel counts only while something sounds.
    const double effort = minOf (1.6, effK + G.P + extra + (active ? 0.6 * limitParam (wheel) : 0.0));
    gateS += ((active ? 1.0 : 0.0) - gateS) * k40;

    // 9. Lungs
    const double abdT = clamp (param (Param::press) + G.abd + 0.6 * (double) ms[11] - 0.06 * effort, 0, 1.2);
    double inh = G.inh;
    double lungF = 1;

    // Below 29.5 the breath model runs; from 29.5 up the lungs never empty.
    if (param (Param::lungs) < 29.5)
    {
        if (active)
        {
            // Drain per second is (0.25 + 0.75 * min(1, effort)) * (1 + abdT) / (lungs * ts);
            // lungs 10, ts 1, effort 1 and abdT 0.5 give 0.15, so a full lung lasts about 6.7 s.
            vol -= dt * (0.25 + 0.75 * minOf (1, effort)) * (1 + abdT) / (param (Param::lungs) * ts);
            if (vol < 0)
                vol = 0;
            inhT = 0;
        }
        else if (vol < 1 && Pl < 0.0008)
        {
            // The deficit is fixed when a breath starts so its duration does not shrink as vol
            // rises; a deficit of 0.5 takes 0.56 s at ts 1. Pressure above 0.0008 pauses the
            // refill with inhT kept.
            if (inhT == 0)
                def0 = 1 - vol;
            const double dur = (0.25 + 0.9 * def0) * ts * 0.8;
            inhT += dt;
            const double pr = minOf (1, inhT / dur);
            vol = (1 - def0) + def0 * pr;
            // Only breaths deeper than 0.12 are audible, as a half sine over the breath.
            if (def0 > 0.12)
                inh = param (Param::inhale) * std::sqrt (def0) * std::sin (PI * pr) * 1.2;
            if (pr >= 1)
            {
                vol = 1;
                inhT = 0;
            }
        }

        const double x = clamp (vol / 0.22, 0, 1);
        // Smoothstep of vol / 0.22: full power above 22% volume, vol 0.11 gives 0.5, empty gives
        // 0.
        lungF = x * x * (3 - 2 * x);
    }
    else
    {
        vol = 1;
    }

    inhAT = inh;

    // 10. Wander clocks and phases
    dClk -= dt;
    // Each wander target is a fresh value held for a random time; the drift clocks scale with ts,
    // the jitter clock does not.
    if (dClk <= 0)
    {
        driftT = 2 * draw() - 1;
        dClk = (0.1 + 0.35 * draw()) * ts;
    }
    dPClk -= dt;
    if (dPClk <= 0)
    {
        driftPT = 2 * draw() - 1;
        dPClk = (0.06 + 0.2 * draw()) * ts;
    }
    jClk -= dt;
    if (jClk <= 0)
    {
        jitT = 2 * draw() - 1;
        jClk = 0.012 + 0.03 * draw();
    }

    drift += (driftT - drift) * tf_.drift;
    driftP += (driftPT - driftP) * tf_.driftP;
    jit += (jitT - jit) * tf_.jit;
    // Phases grow without wrapping and are read only through sin.
    vibPh += dt * param (Param::vibRate) / ts;
    warPh += dt * 11 / ts;
    shakePh += dt * 6.5 / ts;
    const double shake = (double) ms[8] * std::sin (TP * shakePh);

    // 11. Pressure (a negative wheel can make the effort negative)
    PT = active ? (0.0038 + 0.03 * param (Param::power) * std::pow (maxOf (0, effort), 1.4)) * lungF
                      * (1 + 0.3 * shake) * (1 + 0.25 * param (Param::drift) * driftP)
                : 0.0;
    // lastVel keeps the last key's velocity after release; 0.7 applies only while it is 0.
    const double vel = lastVel != 0 ? lastVel : 0.7;
    // During a call attack is 0.02 ts; otherwise soft keys attack slower: velocity 1 gives attack
    // * ts, velocity 0.5 gives 4 * attack * ts.
    const double tauA = G.active ? 0.02 * ts : param (Param::attack) * (5 - 4 * (vel * vel)) * ts;
    cPa = rateFactor (attackFactor, maxOf (0.002, tauA));
    cPr = rateFactor (releaseFactor, maxOf (0.01, param (Param::release) * ts));
    // Per-sample linear release step that covers 0.004 over the release time.
    linR = 0.004 / (maxOf (0.01, param (Param::release) * ts) * sr);

    // 12. Pitch
    scoop *= tf_.scoop;
    double offset = keyPit;
    offset += limitParam (bend) * param (Param::bend);
    offset += G.pit;
    offset += wander;
    offset += (double) (12.0f * ms[4]);
    offset += (double) -(7.0f * ms[5]);
    offset += 1.6 * (double) ms[7] * std::sin (TP * warPh);
    offset += param (Param::vibDepth) * std::sin (TP * vibPh) * gateS;
    offset += param (Param::drift) * 1.1 * drift;
    offset += param (Param::chaos) * 0.35 * jit;
    offset += 0.7 * shake;
    offset += param (Param::pitchFollow) * (minOf (1.3, effort) - 0.6);
    offset += -param (Param::scoop) * scoop;
    // When silent, pitch sags by up to 1.2 semitones as the gate closes.
    if (! active)
        offset += -1.2 * (1 - gateS);

    // Target log frequency, clamped to 4 Hz .. 0.2 sr; pitch 110 with pf 1 and offset 12 gives
    // log(220).
    lfT = std::log (clamp (param (Param::pitch) * pf * std::pow (2.0, offset / 12), 4, 0.2 * sr));
    cGl = rateFactor (glideFactor, maxOf (0.003, param (Param::glide) * ts));
    // Uses the current lf through expLf, not the new target lfT.
    cDC = 1 - std::exp (-TP * 0.3 * expLf() / sr);

    // 13. to 21.
    tickFolds (dt, k40, k15, nV, spread, effort, active, shake, inh, abdT);

    // 22. Telemetry
    for (int i = 0; i < NSEG; ++i)
        tele.area[i] = area[i];
    tele.jaw = jawS;
    tele.lung = vol;
    tele.ps = Pl;
    tele.f0 = expLf();
    tele.amin = g1.amin;
    tele.eff = effort;
    tele.growl = growlS;
    tele.inh = inh;
}

void Engine::tickFolds (double dt, double k40, double k15, int nV, double spread, double effort,
                        bool active, double shake, double inh, double abdT) noexcept
{
    // fl is 0 at full stiffness and 1 at none.
    const double fl = 1 - clamp (param (Param::stiffness), 0, 1);

    // 13. Fold settings
    if (! (abdT == cachedAbdT))
    {
        cachedAbdT = abdT;
        // Rest opening grows with abdomen: abdT 0 gives 0.012, abdT 1 about 0.655.
        cachedA0T = 0.012 * std::exp (4 * abdT);
    }
    const double a0T = cachedA0T;
    a0g += (a0T - a0g) * k40;

    const double r = clamp (0.6 * param (Param::rough) + 0.55 * (double) ms[1] + 0.45 * G.rough + 0.5 * limitParam (touch)
                                + 0.05 * maxOf (0, nV - 1) + 0.01 * spread,
                            0, 1);
    // Q falls from 1 to 0.5 as roughness rises; the fold step multiplies the right masses' forces
    // by it.
    Q += ((1 - 0.5 * r) - Q) * k40;
    chaosK = param (Param::chaos) * 0.03 * (1 + 2 * r);

    const double gr = clamp (param (Param::growl) + (double) ms[0] + G.growl, 0, 1);
    const double ra = 0.75 * r;
    const double ad = gr > ra ? gr : ra;
    // Roughness share of the growl mix: growl 0.3 and roughness 0.4 give ra 0.3 and wr about 0.5;
    // the 1e-6 makes both-zero give 0 rather than 0/0.
    const double wr = ra / (gr + ra + 1e-6);
    growlS += (ad - growlS) * k40;
    if (! (growlS == cachedGrowlS))
    {
        cachedGrowlS = growlS;
        // False-fold rest area shrinks with growl: 1.5 at growlS 0, about 0.03 at 1.
        cachedA0f = 1.5 * std::exp (-3.9 * growlS);
    }
    a0f = cachedA0f;

    // 14. Second voice
    v2 = clamp (param (Param::voice2) + (double) ms[9], 0, 1);
    r2Clk -= dt;
    if (r2Clk <= 0)
    {
        r2WT = 2 * draw() - 1;
        r2Clk = (0.07 + 0.3 * draw()) * ts;
    }
    r2W += (r2WT - r2W) * tickFactors.r2W;
    // The ratio wobbles by up to 0.004 + 0.02 * fl either side of its parameter.
    r2 = param (Param::ratio2) * (1 + (0.004 + 0.02 * fl) * r2W);

    // 15. False folds and wetness
    const double f0n = expLf();
    const double fg = maxOf (minGrowlRate, minOf (param (Param::growlHz) * pf, 0.6 * f0n));
    // Log-linear blend by wr between fg and 0.47 f0, so wr 0.5 gives their geometric mean; fg is
    // floored for a finite log and capped at 0.6 f0.
    Sf = std::exp (std::log (fg) + (std::log (0.47 * f0n) - std::log (fg)) * wr) / FMODEL;
    wetS = clamp (param (Param::wet) + (double) ms[10] + G.wet, 0, 1.5);

    // 16. Jaw
    double jawT = G.jaw >= 0 ? G.jaw : clamp (param (Param::jaw) + minOf (1.2, effort) * param (Param::jawFollow), 0, 1);
    // Modifier 2 opens the jaw toward 1, modifier 3 closes it toward 0.02, before shake and the
    // inhale floor of 0.35.
    jawT += (1 - jawT) * (double) ms[2];
    jawT += (0.02 - jawT) * (double) ms[3];
    jawT = clamp (jawT + 0.25 * shake, 0, 1);
    if (inh > 0.02 && jawT < 0.35)
        jawT = 0.35;
    // The rest jaw is held within 0..1 so that the lip area stays positive
    if (! active && inh <= 0.02)
        jawT = Pl > 0.0006 ? jawS : minOf (jawT, clamp (param (Param::jaw), 0, 1));
    jawS += (jawT - jawS) * tickFactors.jaw;

    // 17. Lip and tongue flutter
    const double tr = clamp ((double) ms[6] + G.trill, 0, 1);
    trillS += (tr - trillS) * k15;
    trillPh += dt * param (Param::trillRate) / ts;
    const double flapBase = 0.5 + 0.5 * std::sin (TP * trillPh);
    const double flap = flapBase * flapBase;
    // At full trill the lip area drops to 7% at each flap peak; squaring keeps the lips near open
    // for longer.
    const double lipMul = 1 - 0.93 * trillS * flap;

    // 18. Throat areas
    const double wobK = tickFactors.wob;
    for (int i = 0; i < NSEG; ++i)
    {
        double m = 1;
        // Segments 4 to 7 open with the jaw, the lips (7) most steeply and also scaled by the
        // trill.
        if (i == 4) m = 0.6 + 0.6 * jawS;
        else if (i == 5) m = 0.08 + 1.6 * jawS;
        else if (i == 6) m = 0.05 + 1.9 * jawS;
        else if (i == 7) m = (0.03 + 2.2 * jawS) * lipMul;

        area[i] = toFloat (sh[i] * m);

        wobClk[i] -= dt;
        if (wobClk[i] <= 0)
        {
            wobT[i] = 2 * draw() - 1;
            wobClk[i] = (0.08 + 0.25 * draw()) * ts;
        }
        wob[i] += (wobT[i] - wob[i]) * wobK;
        // A negative effort (a negative wheel) must not turn the wobble into a sign flip
        area[i] = toFloat ((double) area[i] * (1 + 0.16 * fl * wob[i] * (0.5 + 0.5 * minOf (1, maxOf (0, effort)))));
    }

    // 19. Reflections, lips, chest, frication, length
    for (int i = 0; i < NSEG - 1; ++i)
    {
        const double a = area[i], b = area[i + 1];
        refl[i] = toFloat ((a - b) / (a + b));
    }

    const double size = param (Param::size);
    const double radSquared = (double) area[7] * (size * size) / PI;
    const double rad = std::sqrt (maxOf (0, radSquared));
    // Lip cutoff 5460 / rad, clamped to 60 Hz .. 0.45 sr; closed lips give rad 0 and an infinite
    // cutoff, which the clamp caps.
    lipC = 1 - std::exp (-TP * clamp (5460 / rad, 60, 0.45 * sr) / sr);

    const double open = (double) area[7] / sh[7];
    chG += ((0.6 + 0.8 * clamp (1 - open, 0, 1)) - chG) * k40;
    // Frication rises as lips close: open 1 gives 0.5 / 1.15, about 0.43; closed gives 3.3, capped
    // at 1.5.
    fricG = param (Param::hiss) * (0.03 + 2 * G.fric + 1.2 * (double) ms[11]) * minOf (1.5, 0.5 / (open + 0.15));
    segD += (segDT - segD) * k40;

    // 20. Fold-slice tensions
    slClk -= dt;
    if (slClk <= 0)
    {
        for (auto& target : slWT)
            target = 2 * draw() - 1;
        slClk = (0.04 + 0.16 * draw()) * ts;
    }

    const double kw = tickFactors.tension;
    const double spr = 0.3 + 1.2 * fl;
    const double wd = 0.02 + 0.1 * fl;

    for (int i = 0; i < NSL; ++i)
    {
        slW[i] += (slWT[i] - slW[i]) * kw;
        // Stiffness is floored at 0.4; the false folds read every other profile entry and the
        // wobbles reversed, the second row the profile shifted by one with opposite wobble.
        g1.ksl[i] = maxOf (0.4, 1 + spr * PROF[i] + wd * slW[i]);
        if (i < NSL2)
        {
            g2.ksl[i] = maxOf (0.4, 1 + spr * PROF[i + 1] - wd * slW[i + 2]);
            ff.ksl[i] = maxOf (0.4, 1 + 1.5 * spr * PROF[2 * i] + 2 * wd * slW[4 - i]);
        }
    }

    // Coupling along the fold: 1.4 KLONG at fl 0, 0.76 KLONG at fl 1.
    g1.kl = g2.kl = KLONG * (1.4 - fl) * (1 + 0.9 * fl);
    ff.kl = KLONG * 0.5 * (1.4 - fl);
    slS = 1 + 0.055 * fl;
    // Share of each slice's own eddy noise against the shared noise: 0.3 at fl 0, 0.42 at 0.5,
    // 0.36 at 1.
    g1.nzk = g2.nzk = ff.nzk = (0.3 + 0.6 * fl) * (1 - 0.6 * fl);

    // 21. Wall losses
    const double flesh = clamp (param (Param::flesh), 0, 1);
    WallLosses& w = wallLosses;
    // Each gain is exp(-PI * bandwidth * segment time), with at least 1.4 samples per segment and
    // capped at loss.
    if (! (segD == w.segD && sr == w.sr && loss == w.loss && flesh == w.flesh))
    {
        w.segD = segD;
        w.sr = sr;
        w.loss = loss;
        w.flesh = flesh;
        const double BL = 6 + 36 * flesh;
        const double BH = 6 + 24 * flesh;
        for (int i = 0; i < NSEG; ++i)
        {
            const double tsec = maxOf (1.4, segD * SEGW[i]) / sr;
            gL[i] = minOf (loss, std::exp (-PI * BL * tsec));
            gH[i] = minOf (loss, std::exp (-PI * BH * tsec));
        }
    }
}

bool Engine::evalGesture (Gesture& g, double dt) noexcept
{
    const GestureShape& d = GEST[g.id];
    // The shape is read at the time before this tick's advance.
    const double t0 = g.t;

    // 1. Clocks
    g.t += (dt / ts) * g.rt;
    // Release time advances at the plain tick rate, not the call's rate rt.
    if (g.rel)
        g.tr += dt / ts;

    // 2. Shape
    double P, pit, jaw, rough;
    if (d.pant)
    {
        // The breath period starts at 0.42 ts and loses 0.03 per breath, reaching the 0.16 floor
        // at the ninth breath.
        const double per = maxOf (0.16, 0.42 - 0.03 * g.n);
        g.ph += (dt / ts) / per;
        if (g.ph >= 1)
        {
            g.ph -= 1;
            g.n += 1;
        }

        const double n = g.n;
        if (g.n > 10)
        {
            P = 1.1;
            pit = 14 + 0.3 * std::sin (TP * 8 * t0);
            jaw = 1;
            rough = 0.6;
        }
        else
        {
            // Each breath puffs for its first 60% and inhales for the rest; pitch climbs 0.8 per
            // breath up to 12, and the jaw alternates between 0.35 and 0.8.
            const bool puff = g.ph < 0.6;
            P = puff ? std::sin (PI * g.ph / 0.6) * (0.5 + 0.05 * n) : 0.0;
            if (! puff)
                G.inh = 0.35 + 0.03 * n;
            pit = minOf (12, 0.8 * n) + (puff ? 2 * std::sin (PI * g.ph / 0.6) : 0.0);
            jaw = (g.n % 2 != 0) ? 0.35 : 0.8;
            rough = 0.1 + 0.03 * n;
        }
    }
    else
    {
        P = env (d.P, t0);
        pit = env (d.pit, t0);
        jaw = env (d.jaw, t0);
        rough = env (d.rough, t0);
    }

    // 3. The call's own pitch offset
    pit += g.rp;

    // 4. Call vibrato
    if (d.lfo.present != 0)
    {
        // v[0] is the rate, v[1] the pressure depth, v[2] the pitch depth; drift shifts the phase.
        const double l = std::sin (TP * d.lfo.v[0] * t0 + 4 * drift);
        P *= 1 + d.lfo.v[1] * l;
        pit += d.lfo.v[2] * l;
    }

    // 5. Pitch fall
    if (d.fall.present != 0 && t0 > d.fall.v[0])
        pit += maxOf (d.fall.v[2], (t0 - d.fall.v[0]) * d.fall.v[1]);

    // 6. Growl
    double grow = env (d.growl, t0);
    bool done = false;

    // 7. End of the call
    if (d.dur != 0)
    {
        // Fixed-length calls end at dur and ignore release; calls with dur 0 last until released,
        // then fade over d.rel.
        done = t0 >= d.dur;
    }
    else if (g.rel)
    {
        double r = g.tr / d.rel;
        done = r >= 1;
        r = minOf (1, r);
        // At r 0.5, 0.5^1.5, about 0.35, of the pressure remains.
        P *= std::pow (1 - r, 1.5);
        pit += d.relPit * r;
        jaw *= 1 - 0.6 * r;
        if (d.relGrowl != 0)
            grow += (d.relGrowl - grow) * r;
    }

    // 8. Hand the shape to the tick
    G.active = true;
    // Velocity scales pressure from 45% at 0 to 100% at 1.
    G.P = P * (0.45 + 0.55 * g.v);
    G.pit = pit;
    G.jaw = jaw;
    G.rough = rough;
    G.growl = grow;
    G.abd = d.abd;
    G.wet = d.wet;
    G.trill = d.trill;
    G.fric = d.fric;
    return done;
}
