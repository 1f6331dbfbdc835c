#pragma once

#include "editor/OutgoingBatch.h"

// Decides which of the timer's frames go to the page: only those that would change what the page
// draws or shows, by the page's own rules for new telemetry, spectrum and held notes. It keeps the
// telemetry as the page keeps it (a resting throat's wobble is not taken).
class BatchGate
{
public:
    // Quiet ticks after which the frame goes anyway: a batch dropped on a full pipe is made good.
    static constexpr int refreshTicks = 30;

    // A new page load: the next frame goes.
    void restart() noexcept { fresh = true; }

    enum class Send { no, changed, refresh };

    // Whether the frame is to be sent, and why; a frame sent is then taken as the page's. ticks: how
    // many ticks this offer stands for (a resting editor ticks seldom).
    Send offer (const OutgoingBatch::Frame&, int ticks = 1);

    // What the page draws from telemetry that follows old: throat or pads change.
    static bool teleRedraws (const Telemetry& old, const std::array<float, OutgoingBatch::strobeFrames * 11>& oldStrobe,
                             const Telemetry& now, const std::array<float, OutgoingBatch::strobeFrames * 11>& nowStrobe,
                             double stiffness);

    // Whether a resting throat's areas moved beyond its wobble, as the page tells.
    static bool areaMoved (const float* old, const float* now, double eff, double stiffness);

private:
    bool fresh = true;
    int quietTicks = 0;
    OutgoingBatch::Frame page;
};
