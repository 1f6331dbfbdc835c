#include "editor/GorrakinEditor.h"

#include <gtest/gtest.h>

// The size the editor opens at, for the usable area of the display it opens on.
TEST (EditorFirstSize, FitsTheDisplayWithinTheResizeLimits)
{
    struct Case { int areaW, areaH, w, h; };
    const Case cases[] = {
        { 1920, 1200, 1600, 1000 },  // room to spare: the usual size
        { 3840, 2160, 1600, 1000 },  // never larger than the usual size
        { 1616, 1080, 1600, 1000 },  // just room for it with its window's frame
        { 1600, 1000, 1584,  920 },  // the usual size itself leaves no room for a frame
        { 1366,  768, 1350,  688 },
        { 1280,  720, 1264,  640 },
        { 1024,  600, 1008,  640 },  // never below the smallest size
        {  800,  480, 1000,  640 },
        {    0,    0, 1600, 1000 },  // no display known
    };

    for (const auto& c : cases)
    {
        const auto size = GorrakinEditor::firstSize ({ 0, 0, c.areaW, c.areaH });
        EXPECT_EQ (size.toString(), juce::Point<int> (c.w, c.h).toString()) << c.areaW << " x " << c.areaH;
    }

    // Only the area's size counts, not where the display sits.
    EXPECT_EQ (GorrakinEditor::firstSize ({ 1920, 24, 1366, 744 }).toString(), "1350, 664");
}
