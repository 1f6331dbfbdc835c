#include "editor/GorrakinEditor.h"

#include "editor/OutgoingBatch.h"
#include "editor/WindowShown.h"
#include "processor/GorrakinProcessor.h"
#include "web/PageResources.h"

namespace
{
constexpr int minWidth = 1000, minHeight = 640, openWidth = 1600, openHeight = 1000;

// Room left around the editor for its window's frame and title bar and a host's tool bar.
constexpr int frameWidth = 16, frameHeight = 80;

// The usable area of the display the window opens on: the standalone window is centred on the
// main display, a host's window opens where the user is working.
juce::Rectangle<int> displayArea (bool standalone)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = standalone ? displays.getPrimaryDisplay()
                                     : displays.getDisplayForPoint (juce::Desktop::getMousePosition());

    if (display == nullptr)
        display = displays.getPrimaryDisplay();

    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}
} // namespace

GorrakinEditor::GorrakinEditor (GorrakinProcessor& p)
    : AudioProcessorEditor (p),
      processorRef (p),
      pageEvents (p, [this] (const juce::String& name, const juce::String& text) { save (name, text); }),
      self (std::make_shared<GorrakinEditor*> (this))
{
    // The web view comes with the first tick that finds the editor on screen: an editor that a
    // host only builds to ask whether there is one starts no web view.
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, 3000, 2000);

    const auto size = firstSize (displayArea (processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone));
    setSize (size.x, size.y);
    startTimer (timerPeriodMs);

   #if JUCE_LINUX || JUCE_BSD
    if (processorRef.editorWake.fd() >= 0)
    {
        processorRef.editorWake.clear();
        juce::LinuxEventLoop::registerFdCallback (processorRef.editorWake.fd(), [this] (int)
        {
            processorRef.editorWake.clear();
            tickAtRest (false);
        });
        wakeWatched = true;
    }
   #endif
}

juce::Point<int> GorrakinEditor::firstSize (juce::Rectangle<int> usableArea)
{
    if (usableArea.isEmpty())
        return { openWidth, openHeight };

    return { juce::jlimit (minWidth, openWidth, usableArea.getWidth() - frameWidth),
             juce::jlimit (minHeight, openHeight, usableArea.getHeight() - frameHeight) };
}

namespace
{
// The web view, with the editor's background until the helper's window covers it.
struct PageView final : public juce::WebBrowserComponent
{
    using juce::WebBrowserComponent::WebBrowserComponent;

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (GorrakinEditor::backgroundColour)); }
};
}

void GorrakinEditor::createBrowser()
{
    // The page is served with the processor's current state: a restore before now needs no reload.
    pageEvents.takeRestore();

    browser = std::make_unique<PageView> (browserOptions());
    addAndMakeVisible (*browser);
    browser->setBounds (getLocalBounds());
    browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
}

juce::WebBrowserComponent::Options GorrakinEditor::browserOptions()
{
    using Options = juce::WebBrowserComponent::Options;
    auto options = Options();

   #if JUCE_WINDOWS
    options = options.withBackend (Options::Backend::webview2);
   #endif
    // The Linux web view (patched JUCE) maps these onto WebKitGTK's data folders and background.
    options = options.withWinWebView2Options (Options::WinWebView2()
                         .withUserDataFolder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                                  .getChildFile ("Gorrakin WebView2"))
                         .withBackgroundColour (juce::Colour (backgroundColour)));

    const bool inDaw = processorRef.wrapperType != juce::AudioProcessor::wrapperType_Standalone;
    std::weak_ptr<GorrakinEditor*> weakSelf = self;

    // Inside a host the computer keyboard stays the host's, but for the page's text fields.
    if (inDaw)
        options = options.withKeyboardOnlyForTextFields();

    return options.withNativeIntegrationEnabled()
                  .withInitialisationData ("inDaw", inDaw)
                  .withKeepPageLoadedWhenBrowserIsHidden()
                  .withResourceProvider ([weakSelf] (const juce::String& path) -> std::optional<PageResources::Resource>
                  {
                      if (auto s = weakSelf.lock(); s != nullptr && *s != nullptr)
                          return PageResources::serveResource ((*s)->processorRef, path,
                                                               [&events = (*s)->pageEvents] { return events.pageServed(); });

                      return std::nullopt;
                  })
                  .withEventListener ("toPlugin", [weakSelf] (juce::var payload)
                  {
                      auto s = weakSelf.lock();

                      if (s == nullptr || *s == nullptr)
                          return;

                      auto& editor = **s;
                      ++editor.insideBrowserCallback;
                      editor.pageEvents.handle (payload);
                      editor.tickAtRest (false);

                      if (auto hook = editor.afterPageEvent)
                          hook();

                      // The handler may have closed the editor (its destructor clears *s).
                      if (*s != nullptr)
                          --editor.insideBrowserCallback;
                  });
}

GorrakinEditor::~GorrakinEditor()
{
    stopTimer();

   #if JUCE_LINUX || JUCE_BSD
    if (wakeWatched)
        juce::LinuxEventLoop::unregisterFdCallback (processorRef.editorWake.fd());
   #endif

    *self = nullptr;
    exporter.close();
    pageEvents.releasePageNotes();

    if (browser == nullptr)
        return;

    removeChildComponent (browser.get());

    // A web view must not be destroyed from inside its own event callback: hand it to the message
    // loop, which deletes it once the callback has returned.
    if (insideBrowserCallback > 0)
        juce::MessageManager::callAsync ([b = std::shared_ptr<juce::WebBrowserComponent> (std::move (browser))] {});
    else
        browser.reset();
}

void GorrakinEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
    painted = true;
}

void GorrakinEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}

void GorrakinEditor::timerCallback()
{
    const bool onScreen = isReallyOnScreen (*this);

    if (browser == nullptr)
    {
        // Once the editor has painted (or after a few ticks on screen): the helper's start then does
        // not compete with that first full-window paint for the CPU.
        if (onScreen && (painted || ++ticksOnScreen >= 3))
            createBrowser();

        return;
    }

    // A browser that is not on screen hides the helper's window too: the page then knows it is hidden.
    if (browser->isVisible() != onScreen)
        browser->setVisible (onScreen);

    if (pageEvents.takeRestore())
    {
        tickAtRest (false);
        browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
        return;
    }

    // Nothing goes to a page whose window is hidden or unmapped, nor what would change nothing there.
    if (! pageEvents.isReady() || ! onScreen)
    {
        tickAtRest (false);
        return;
    }

    if (gateLoad != pageEvents.getServedLoad())
    {
        gateLoad = pageEvents.getServedLoad();
        gate.restart();
    }

    // Read before the frame is taken: a change after this notifies the wake.
    const bool still = wakeWatched && processorRef.isStill();
    const auto frame = OutgoingBatch::collectFrame (processorRef);

    if (gate.offer (frame, resting ? BatchGate::refreshTicks : 1) != BatchGate::Send::no)
        browser->emitEventIfBrowserIsVisible ("fromPlugin", OutgoingBatch::makeBatch (frame));

    // The page now has the still frame: until something changes, only its refresh is due.
    tickAtRest (still);
}

void GorrakinEditor::tickAtRest (bool rest)
{
    if (rest == resting)
        return;

    resting = rest;
    startTimer (rest ? restingPeriodMs : timerPeriodMs);
}

void GorrakinEditor::save (const juce::String& name, const juce::String& text)
{
    exporter.save (name, text);
}
