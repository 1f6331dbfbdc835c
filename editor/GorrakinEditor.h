#pragma once

#include "editor/BatchGate.h"
#include "editor/PageEvents.h"
#include "editor/PresetExport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

class GorrakinProcessor;

// The plug-in's window: the page in a web view, with a timer that sends it telemetry, the spectrum
// and the held notes, and reloads it after the host restored a session.
class GorrakinEditor : public juce::AudioProcessorEditor,
                       private juce::Timer
{
public:
    explicit GorrakinEditor (GorrakinProcessor&);
    ~GorrakinEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr juce::uint32 backgroundColour = 0xff141712;
    static constexpr int timerPeriodMs = 33;

    // While the processor is still and the page has all it shows, the timer only gives the page its
    // refresh; anything that changes what it shows brings the 33 ms tick back at once.
    int restingPeriodMs = timerPeriodMs * BatchGate::refreshTicks;   // tests may lengthen it
    bool isResting() const noexcept { return resting; }

    // The size the editor opens at on a display with this usable area: 1600 x 1000 where that fits,
    // else the largest size within the resize limits that does (an empty area: 1600 x 1000).
    static juce::Point<int> firstSize (juce::Rectangle<int> usableArea);

    // For tests: the web view (none until the editor is first on screen), the page's side of the
    // protocol and the export dialog.
    juce::WebBrowserComponent* getBrowser() const noexcept { return browser.get(); }
    const PageEvents& getPageEvents() const noexcept { return pageEvents; }
    PresetExport& getPresetExport() noexcept { return exporter; }

    // Test hook: runs inside the web view's event callback after each page event.
    std::function<void()> afterPageEvent;

private:
    void timerCallback() override;
    void tickAtRest (bool rest);
    void createBrowser();
    void save (const juce::String& name, const juce::String& text);
    juce::WebBrowserComponent::Options browserOptions();

    GorrakinProcessor& processorRef;
    PageEvents pageEvents;
    PresetExport exporter;
    BatchGate gate;
    int gateLoad = 0;   // the page load the gate follows

    // The web view's callbacks reach the editor through this; it is cleared when the editor goes.
    std::shared_ptr<GorrakinEditor*> self;
    int insideBrowserCallback = 0;
    bool painted = false;
    bool resting = false;
    bool wakeWatched = false;   // the processor's wake reaches this editor's message thread
    int ticksOnScreen = 0;
    std::unique_ptr<juce::WebBrowserComponent> browser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GorrakinEditor)
};
