#pragma once

#include <juce_core/juce_core.h>

// A user-presets text whose write failed, and when to try it again: a different text is tried at
// once; the same text only after a delay that doubles with each failure in a row (1 s up to 5 min).
// Until it is written the unwritten text is what a loading page gets.
class UserPresetsRetry
{
public:
    static constexpr juce::uint32 firstDelayMs = 1000;
    static constexpr juce::uint32 longestDelayMs = 5 * 60 * 1000;

    bool hasUnwritten() const noexcept              { return pending; }
    const juce::String& unwrittenText() const noexcept { return unwritten; }
    int failuresInARow() const noexcept             { return failures; }

    // Whether writing text now is worth a try.
    bool isDue (const juce::String& text, juce::uint32 nowMs) const noexcept
    {
        return ! pending || text != unwritten || retryNow || (juce::int32) (nowMs - retryAtMs) >= 0;
    }

    void failed (const juce::String& text, juce::uint32 nowMs)
    {
        failures = (pending && text == unwritten) ? failures + 1 : 1;
        pending = true;
        unwritten = text;
        retryNow = false;
        const auto shift = juce::jmin (failures - 1, 16);
        retryAtMs = nowMs + juce::jmin (longestDelayMs, firstDelayMs << shift);
    }

    void clear()
    {
        pending = false;
        unwritten.clear();
        failures = 0;
        retryNow = false;
    }

    // The text that waits becomes text; the delay stays.
    void rebase (const juce::String& text)
    {
        if (pending)
            unwritten = text;
    }

    // Lets the next attempt through at once (for instance once the user has freed the disk).
    void allowNow() noexcept { retryNow = true; }

private:
    bool pending = false;
    juce::String unwritten;
    int failures = 0;
    juce::uint32 retryAtMs = 0;
    bool retryNow = false;
};
