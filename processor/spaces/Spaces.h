#pragma once

#include <string_view>

// One discrete reflection: time (ms from the start of the response), gain, pan (-1 left to 1 right),
// smear (ms, the rise of the burst) and top (Hz, the low-pass of the burst).
struct Echo
{
    double time, gain, pan, smear, top;
};

// The echoes of one space, stored as constant data.
struct EchoList
{
    int count;
    const Echo* echoes;

    const Echo* begin() const noexcept { return echoes; }
    const Echo* end() const noexcept   { return echoes + count; }
    const Echo& operator[] (int i) const noexcept { return echoes[i]; }
};

// One generated reverb space.
struct SpaceRecord
{
    const char* name;
    const char* group;
    double rt;      // mid-band decay to -60 dB, seconds
    double lo;      // low-band multiplier of rt
    double hi;      // high-band multiplier of rt
    double d0;      // click density at the start of the tail, per second
    double d1;      // click density once built up, per second
    double build;   // build-up time of the density, seconds
    double pre;     // pre-delay of the tail, ms
    double tail;    // level of the tail
    double top;     // air roll-off of the tail, Hz
    double bot;     // low cut of the tail, Hz
    double width;   // stereo width, 0 to 1
    EchoList er;
};

constexpr int numSpaces = 26;

// The 26 spaces, in menu order (SpaceTable.cpp).
extern const SpaceRecord SPACES[numSpaces];

// Index (0 to 25) of the space whose name matches exactly, or -1; an empty name matches nothing.
int findSpace (std::string_view name) noexcept;
