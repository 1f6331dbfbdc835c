#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise found by a fuzz target: say which and stop, so the fuzzer keeps the input.
#define GORRAKIN_FUZZ_CHECK(condition, what)                                        \
    do                                                                               \
    {                                                                                \
        if (! (condition))                                                           \
        {                                                                            \
            std::fprintf (stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                            \
        }                                                                            \
    } while (false)
