#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <set>

class Engine;
class GorrakinProcessor;

// The native side of the page's "toPlugin" events and of the page's life in the web view: which page
// load was served last and with which state version, whether that load has said hello, and the notes
// the page holds.
class PageEvents
{
public:
    using SaveRequest = std::function<void (const juce::String& name, const juce::String& text)>;

    PageEvents (GorrakinProcessor&, SaveRequest);

    // One "toPlugin" event.
    void handle (const juce::var& payload);

    // One engine message, applied under the engine lock.
    void engineMessage (const juce::var& m);

    // Applies an engine message to an engine; the caller holds the engine lock.
    static void applyEngineMessage (Engine&, const juce::var& m);

    // The page itself is being served: a new load number, which the page echoes on its hello, snap
    // and place. Only the load served last, with the state version of now, may change the state.
    int pageServed();

    // When the host has restored a session since the page was served: takes the new version,
    // releases the page's notes and waits for the reloaded page's hello. True when the page must
    // be reloaded.
    bool takeRestore();

    // Releases the keys the page left down that the host's MIDI does not hold (the page is going away).
    void releasePageNotes();

    bool isReady() const noexcept { return helloReceived; }
    int getSeenStateVersion() const noexcept { return seenStateVersion; }
    int getServedLoad() const noexcept { return servedLoad; }

private:
    // The message comes from the load served last, and no restore came after that load was served.
    bool fromCurrentLoad (const juce::var& payload) const;

    GorrakinProcessor& processor;
    SaveRequest save;
    bool helloReceived = false;
    int seenStateVersion;
    int servedLoad = 0;           // the number of the page load served last
    int servedVersion = 0;        // the state version that load was served with
    std::set<int> pageKeys;       // keys the page holds down

    JUCE_DECLARE_NON_COPYABLE (PageEvents)
};
