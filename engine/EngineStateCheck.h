#pragma once

class Engine;

// True when the voice's running state is made of numbers: the lungs (pressure, target, supply and
// flow), the glottal flow and the fold rows' amplitudes. A state that has gone non-finite can leave
// the output at exactly 0, so the owner's safety net asks this as well as looking at the samples.
bool engineStateIsFinite (const Engine& engine) noexcept;
