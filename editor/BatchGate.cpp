/*
 * Sends a frame only when it differs from the stored copy of what the page last got: offer asks
 * teleRedraws and plain equality, and otherwise counts quiet ticks until a refresh is due.
 * Non-finite numbers count as the page's null, so two NaNs are equal. While a resting throat stays
 * within its wobble band, the stored copy keeps its older areas, so slow drift is measured from
 * what was drawn.
 */
#include "editor/BatchGate.h"

#include <algorithm>
#include <cmath>

namespace
{
// The page gets numbers through JSON, where anything not finite is null.
bool same (double a, double b) noexcept
{
    const bool fa = std::isfinite (a), fb = std::isfinite (b);
    // Both finite compare plainly; otherwise they are equal only when both are non-finite.
    return fa && fb ? a == b : fa == fb;
}

// The page's number for a value in arithmetic (null reads as 0).
double pageNumber (double x) noexcept { return std::isfinite (x) ? x : 0.0; }

// NaN or infinite pressure counts as resting.
bool live (const Telemetry& t) noexcept { return std::isfinite (t.ps) && t.ps > 0.0005; }

template <size_t N>
bool sameList (const float (&a)[N], const float (&b)[N]) noexcept
{
    for (size_t i = 0; i < N; ++i)
        if (! same (a[i], b[i]))
            return false;
    return true;
}

template <typename Array>
bool sameList (const Array& a, const Array& b) noexcept
{
    for (size_t i = 0; i < a.size(); ++i)
        if (! same (a[i], b[i]))
            return false;
    return true;
}

// The resting walls' wobble, each area within a factor 1 -+ 0.16 (1 - stiffness) (0.5 + 0.5 effort).
constexpr double wallWobble = 0.16;
} // namespace

bool BatchGate::areaMoved (const float* old, const float* now, double eff, double stiffness)
{
    // Effort is clamped to [0, 1]; a negative or NaN stiffness gives the full wobble.
    const double e = eff > 0 ? std::min (eff, 1.0) : 0.0;
    const double w = wallWobble * (stiffness >= 0 ? 1 - std::min (stiffness, 1.0) : 1.0) * (0.5 + 0.5 * e);
    // Widest ratio between two areas each within 1 ± w of one rest value, with slack so rounding
    // at the edge is not movement. Example: stiffness 0 and effort 1 give w = 0.16 and band = 1.16
    // / 0.84 ≈ 1.381.
    const double band = (1 + w) / (1 - w) * (1 + 1e-9);

    for (int i = 0; i < voice::NSEG; ++i)
    {
        const double a = old[i], b = now[i];

        if (same (a, b))
            continue;

        // A zero or null old area gives an infinite or NaN ratio, which fails the test below, so
        // any change from zero counts as movement.
        const double r = pageNumber (b) / pageNumber (a);

        if (! (r <= band && r * band >= 1))
            return true;
    }

    return false;
}

bool BatchGate::teleRedraws (const Telemetry& old, const std::array<float, OutgoingBatch::strobeFrames * 11>& oldStrobe,
                             const Telemetry& now, const std::array<float, OutgoingBatch::strobeFrames * 11>& nowStrobe,
                             double stiffness)
{
    const bool isLive = live (now), wasLive = live (old);

    if (isLive || wasLive)
    {
        // While the throat is or was live, any change in areas or strobe redraws; the band applies
        // only at rest.
        if (! sameList (now.area, old.area) || ! sameList (nowStrobe, oldStrobe))
            return true;
    }
    else if (areaMoved (old.area, now.area, std::max (pageNumber (now.eff), pageNumber (old.eff)), stiffness))
    {
        return true;
    }

    if (! same (now.lung, old.lung) || ! same (now.inh, old.inh) || ! same (now.ps, old.ps) || ! same (now.growl, old.growl))
        return true;

    // Going live or resting always redraws; effort counts only while live.
    return isLive != wasLive || (isLive && ! same (now.eff, old.eff));
}

BatchGate::Send BatchGate::offer (const OutgoingBatch::Frame& f, int ticks)
{
    const bool changed = fresh
                      || teleRedraws (page.tele, page.strobe, f.tele, f.strobe, f.stiffness)
                      || f.spectrum != page.spectrum
                      || ! same (f.sampleRate, page.sampleRate)
                      || f.held != page.held;

    // The count grows only on unchanged frames, by at least one; on reaching refreshTicks the
    // frame goes as a refresh.
    if (! changed && (quietTicks += std::max (1, ticks)) < refreshTicks)
        return Send::no;

    // The page keeps the areas it drew while the throat rests within its wobble.
    const bool keepAreas = ! fresh && ! live (f.tele) && ! live (page.tele)
                        && ! areaMoved (page.tele.area, f.tele.area,
                                        std::max (pageNumber (f.tele.eff), pageNumber (page.tele.eff)), f.stiffness);
    // Saved before page = f overwrites them.
    float areas[voice::NSEG];
    std::copy (std::begin (page.tele.area), std::end (page.tele.area), areas);

    page = f;

    if (keepAreas)
        std::copy (std::begin (areas), std::end (areas), page.tele.area);

    fresh = false;
    quietTicks = 0;
    return changed ? Send::changed : Send::refresh;
}
