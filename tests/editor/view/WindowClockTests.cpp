// A window's vertical-blank clock rests while nothing is painted and nobody listens: a repaint and a
// listener added later must still get it going again.
#include "ViewTestUtil.h"

#include <gtest/gtest.h>

namespace
{
struct CountingPaints : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::darkgrey);
        ++paints;
    }

    int paints = 0;
};

// Longer than the 3 s after which an idle window lets its back buffer go and its clock rest.
constexpr int restMs = 3600;
}

TEST (WindowClock, AWindowAtRestStillPaintsARepaintAndCallsANewListener)
{
    CountingPaints c;
    c.setSize (240, 120);
    c.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    c.setVisible (true);
    ASSERT_TRUE (viewtest::pumpUntil ([&] { return c.paints > 0; }, 5000)) << "the window never painted";

    for (int round = 0; round < 2; ++round)
    {
        viewtest::pump (restMs);
        const auto before = c.paints;
        c.repaint();
        EXPECT_TRUE (viewtest::pumpUntil ([&] { return c.paints > before; }, 3000))
            << "a repaint after " << restMs << " ms of rest was never painted (round " << round << ")";
    }

    viewtest::pump (restMs);
    int calls = 0;
    {
        juce::VBlankAttachment listener { &c, [&] { ++calls; } };
        EXPECT_TRUE (viewtest::pumpUntil ([&] { return calls >= 3; }, 3000))
            << "a listener added to a window at rest was called " << calls << " times";
    }

    c.removeFromDesktop();
}
