#include "HostXErrors.h"

// The X11 declarations of JUCE's window system.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

void* hostx::hostJuceDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? (void*) windowSystem->getDisplay() : nullptr;
}
