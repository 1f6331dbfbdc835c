/*
 * Returns false at the first non-finite lung, flow, output or fold-amplitude value; otherwise
 * true.
 */
#include "EngineStateCheck.h"

#include "Engine.h"

#include <cmath>

bool engineStateIsFinite (const Engine& e) noexcept
{
    const double values[] = { e.Pl, e.PT, e.PsE, e.uf, e.Up, e.udc, e.lipLP, e.gP, e.vol,
                              e.g1.amin, e.g2.amin, e.ff.amin };
    for (double v : values)
        if (! std::isfinite (v))
            return false;

    return true;
}
