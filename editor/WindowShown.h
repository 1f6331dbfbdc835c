#pragma once

namespace juce { class Component; }

// Whether a component is on screen now: showing, and (on X11) its window and every window above it
// mapped. A host that keeps a closed plug-in window unmapped makes this false.
bool isReallyOnScreen (const juce::Component&);
