/*
 * Creates the window manager atoms, then starts JUCE's GUI before running all tests.
 */
#include "../view/ViewTestUtil.h"

int main (int argc, char** argv)
{
    viewtest::createWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juceInit;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
