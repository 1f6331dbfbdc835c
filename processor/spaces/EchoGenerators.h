#pragma once

#include "processor/spaces/Spaces.h"

#include <vector>

// The two generators the stored echo lists were made with. These use the platform's pow, so a value
// may differ from the stored (correctly rounded) one in its last bit.

// A run of repeats between two walls.
std::vector<Echo> flutter (double start, double per, int n, double g0, double k, double pan, double top);

// A cluster of tiny scatterers, drawn from its own Park-Miller generator.
std::vector<Echo> scatter (double t0, double t1, int n, double g, double top, int seed);
