/*
 * Sets the voice's decaying states to exactly 0 once they fall below voice::tinyState, grouped as
 * the sample loop, the fold rows, the throat and the control tick. It runs as the first step of
 * each control tick, so these values never linger at tiny magnitudes between ticks.
 */
#include "Engine.h"
#include "VoiceMath.h"

#include <initializer_list>

using namespace voice;

namespace
{
template <typename T, int N>
void flushAll (T (&values)[N], int count = N) noexcept
{
    // Only the first count entries are flushed; by default that is the whole array.
    for (int i = 0; i < count; ++i)
        values[i] = flushTiny (values[i]);
}
} // namespace

void Engine::clearTinyStates() noexcept
{
    // Sample loop
    uf = flushTiny (uf);
    PsE = flushTiny (PsE);
    inhA = flushTiny (inhA);
    udc = flushTiny (udc);
    elp = flushTiny (elp);

    // Folds
    for (Folds* row : { &g1, &g2, &ff })
        for (Folds::SliceValues* values : { &row->x, &row->v })
            for (auto& component : values->lane)
                for (int i = 1; i <= row->n; ++i) // the slices, between their resting ends
                    component[i] = flushTiny (component[i]);

    // Throat
    flushAll (apF);
    flushAll (apB);
    flushAll (hF);
    flushAll (hB);
    flushAll (wF);
    flushAll (wB);
    flushAll (reflS);
    pbS = flushTiny (pbS);
    lipLP = flushTiny (lipLP);
    flushAll (ch1);
    flushAll (ch2);
    dc1 = flushTiny (dc1);
    dc2 = flushTiny (dc2);
    dl1 = flushTiny (dl1);
    dl2 = flushTiny (dl2);

    // Control tick
    flushAll (ms);
    // The control tick's smoothed call, gate, glide and shape values.
    gP = flushTiny (gP);
    gPit = flushTiny (gPit);
    gateS = flushTiny (gateS);
    scoop = flushTiny (scoop);
    wander = flushTiny (wander);
    growlS = flushTiny (growlS);
    jawS = flushTiny (jawS);
    trillS = flushTiny (trillS);
}
