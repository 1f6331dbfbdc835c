/*
 * Holds the voice engine's note and controller handling and the values derived from its
 * parameters. The constructor fills the parameters with defaults, sizes the buffers and calls
 * updateDerived. updateDerived recomputes the shape areas and the coefficients from p, shapeName,
 * customAreas and sr. Notes are split by range: 72–83 set mod slots, 36–47 start or release
 * gestures, and every other note joins the voice-key list.
 */
#include "Engine.h"
#include "VoiceMath.h"

#include <algorithm>
#include <cmath>

using namespace voice;

namespace
{
// Every MIDI note fits without the voice-key list growing.
constexpr size_t voiceKeyCapacity = 256;
}

Engine::Engine (double sampleRate, uint32_t seed)
    : sr (sampleRate),
      rng (seed),
      g1 (NSL, rng),
      g2 (NSL2, rng),
      ff (NSL2, rng)
{
    for (int i = 0; i < numParams; ++i)
        p[i] = paramDefaults[i];

    vk.reserve (voiceKeyCapacity);
    gs.reserve (numGestures); // each call key at most once

    tf.assign ((size_t) NSEG * lineStride, 0.0f);
    tb.assign ((size_t) NSEG * lineStride, 0.0f);
    stB.assign ((size_t) stN * strobeValues, 0.0f);
    stW = 0;

    updateDerived();
}

void Engine::updateDerived() noexcept
{
    // Custom areas are sanitised in place: 0 or NaN becomes 1, then the value is clamped to
    // 0.05..20. For example, 25 becomes 20 and 0.01 becomes 0.05.
    if (customShape)
    {
        for (int i = 0; i < NSEG; ++i)
        {
            double a = customAreas[i];
            if (a == 0 || std::isnan (a)) a = 1;
            if (a > 20) a = 20;
            if (a < 0.05) a = 0.05;
            customAreas[i] = a;
            sh[i] = a;
        }
    }
    else
    {
        int row = findShape (shapeName);
        // An unknown shape name falls back to row 0, and the name is rewritten so later calls find
        // it.
        if (row < 0)
        {
            shapeName = SHAPES[0].name;
            row = 0;
        }
        for (int i = 0; i < NSEG; ++i)
            sh[i] = SHAPES[row].areas[i];
    }

    // With size clamped to 0.1..8, ts = √s and fs = 1/ts. For example, s = 4 gives ts 2 and fs
    // 0.5, which halves every frequency scaled by fs below.
    const double s = clamp (param (Param::size), 0.1, 8);
    ts = std::sqrt (s);
    fs = 1 / ts;
    pf = std::pow (s, -0.8);

    segDT = clamp (param (Param::tract) * s / 34300 * sr / 8, 1.5, 3144.6153846153843);
    // segD takes the target only on the first call; later calls change only segDT.
    if (! segInit)
    {
        segD = segDT;
        segInit = true;
    }

    // Each frequency is clamped before it becomes a coefficient. For example, fs 0.5 gives 190,
    // which is inside 60..2000 and left as it is.
    cWall = 1 - std::exp (-TP * clamp (380 * fs, 60, 2000) / sr);
    hfC = 1 - std::exp (-TP * 2800 / sr);
    // flesh beyond 0..1 would give the throat walls a gain above 1
    const double flesh = clamp (param (Param::flesh), 0, 1);
    loss = 1 - (0.004 + 0.02 * flesh);
    hfM = 0.03 + 0.12 * flesh;
    cN = 1 - std::exp (-TP * clamp (3200 * fs, 300, 0.4 * sr) / sr);
    cW = 1 - std::exp (-TP * clamp (380 * fs, 60, 2000) / sr);
    frF = 2 * std::sin (PI * clamp (4200 * fs, 800, 0.14 * sr) / sr);
    cE = 1 - std::exp (-TP * clamp (700 * fs, 80, 0.3 * sr) / sr);
    chF1 = 2 * std::sin (PI * clamp (param (Param::chestHz) * fs, 15, 2000) / sr);
    chF2 = 2 * std::sin (PI * clamp (param (Param::chestHz) * fs * 2.3, 30, 4000) / sr);

    // Distance 0 gives gDist 1. Distance 1 gives gDist 1/3.5 ≈ 0.29 and scales the 17000 in cDist
    // by exp (-2.2) ≈ 0.11.
    const double d = clamp (param (Param::distance), 0, 1);
    cDist = 1 - std::exp (-TP * 17000 * std::exp (-2.2 * d) / sr);
    if (cDist > 1)
        cDist = 1;
    gDist = 1 / (1 + 2.5 * d);
}

//==============================================================================
void Engine::noteOn (int note, double velocity)
{
    // Velocity 127 gives 1; velocity 0 gives the floor 0.01.
    const double v = clamp (velocity / 127, 0.01, 1);

    if (note >= 72 && note <= 83)
    {
        mod[note - 72] = (float) v;
        return;
    }

    if (note >= 36 && note <= 47)
    {
        // Striking a gesture key again replaces its earlier gesture, so each key has at most one.
        gs.erase (std::remove_if (gs.begin(), gs.end(), [note] (const Gesture& g) { return g.key == note; }),
                  gs.end());
        // The two draws are taken in this order, so a given seed always yields the same rate and
        // pitch pair.
        const double rateDraw = draw();
        const double pitchDraw = draw();
        Gesture g;
        g.key = note;
        g.id = note - 36;
        g.v = v;
        g.t = 0;
        g.rel = false;
        g.tr = 0;
        g.ph = 0;
        g.n = 0;
        // For draws in 0..1, rt lies in 0.86..1.14 and rp in −0.9..0.9.
        g.rt = 0.86 + 0.28 * rateDraw;
        g.rp = (pitchDraw - 0.5) * 1.8;
        gs.push_back (g);
        onset();
        return;
    }

    // A repeated note moves to the end of the list instead of appearing twice.
    vk.erase (std::remove_if (vk.begin(), vk.end(), [note] (const VoiceKey& k) { return k.n == note; }),
              vk.end());
    // scoop is set only for a note that starts from silence: no voice key held and G inactive.
    if (vk.empty() && ! G.active)
        scoop = 1;
    vk.push_back ({ note, v });
    onset();
}

void Engine::noteOff (int note) noexcept
{
    if (note >= 72 && note <= 83)
    {
        mod[note - 72] = 0;
        return;
    }

    if (note >= 36 && note <= 47)
    {
        // A released gesture is only marked rel, not removed from gs.
        for (auto& g : gs)
            if (g.key == note)
                g.rel = true;
        return;
    }

    vk.erase (std::remove_if (vk.begin(), vk.end(), [note] (const VoiceKey& k) { return k.n == note; }),
              vk.end());
}

void Engine::allOff() noexcept
{
    // Voice keys are dropped at once, while gestures are only marked released, as in noteOff.
    vk.clear();
    for (auto& g : gs)
        g.rel = true;
    for (auto& m : mod)
        m = 0;
}

void Engine::setCtl (std::string_view name, double value) noexcept
{
    // Any other name is ignored.
    if (name == "wheel")
        wheel = value;
    else if (name == "bend")
        bend = value;
    else if (name == "touch")
        touch = value;
}

void Engine::onset() noexcept
{
    if (Pl < 0.001)
    {
        g1.kick (0.03, -0.015);
        g2.kick (0.02, 0);
        ff.kick (0.02, 0);
    }
}
