#include "editor/WindowShown.h"

// The X11 declarations of JUCE's window system (only on X11 platforms).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

bool isReallyOnScreen (const juce::Component& c)
{
    // Visible up to the window. JUCE's isShowing would also ask the X server whether the window is
    // minimised, a second round trip every tick (each waits behind the web view's drawing); a
    // minimised window is unmapped, which the map state below shows.
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (! p->isVisible())
            return false;

    auto* peer = c.getPeer();

    if (peer == nullptr)
        return false;

   #if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return false;

    XWindowAttributes attributes {};
    juce::XWindowSystemUtilities::ScopedXLock lock;

    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (windowSystem->getDisplay(),
                                                                (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(),
                                                                &attributes) == 0)
        return false;

    return attributes.map_state == IsViewable;
   #else
    return c.isShowing();
   #endif
}
