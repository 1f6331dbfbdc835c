#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <set>

class Engine;
class GorrakinProcessor;

// The native side of the page's "toPlugin" events and of the page's life in the web view: whether
// the page has said hello, which state version it was served with, and the notes it holds.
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

    // When the host has restored a session since the page was served: takes the new version,
    // releases the page's notes and waits for the reloaded page's hello. True when the page must
    // be reloaded.
    bool takeRestore();

    // Releases the notes the page left sounding (the page is going away).
    void releasePageNotes();

    bool isReady() const noexcept { return helloReceived; }
    int getSeenStateVersion() const noexcept { return seenStateVersion; }

private:
    bool pageStateIsCurrent() const;

    GorrakinProcessor& processor;
    SaveRequest save;
    bool helloReceived = false;
    bool reloadPending = false;   // reloaded after a restore; the old page's state is not taken until hello
    int seenStateVersion;
    std::set<int> pageKeys;       // keys the page holds down

    JUCE_DECLARE_NON_COPYABLE (PageEvents)
};
