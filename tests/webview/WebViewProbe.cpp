// Shows a page served by a resource provider; the page reports back through a native event.
// Prints "PAGE LOADED" when the event arrives. Without --hold it then quits with 0; it quits with 1
// if nothing arrives within 30 seconds.
#include <juce_gui_extra/juce_gui_extra.h>
#include <iostream>

namespace
{
// The load handler sends the probe event with ok set to true through the native integration's
// backend object, which is what the event listener below waits for.
const char* pageHtml = R"(<!doctype html><html><body>probe<script>
window.addEventListener('load', () => window.__JUCE__.backend.emitEvent('probe', { ok: true }));
</script></body></html>)";

class ProbeWindow : public juce::DocumentWindow, private juce::Timer
{
public:
    explicit ProbeWindow (bool holdAfterLoad)
        : DocumentWindow ("webview_probe", juce::Colours::black, 0), hold (holdAfterLoad)
    {
        // The provider ignores the requested path and answers every request with pageHtml as
        // text/html, so the resource provider root and any later request get the same page.
        auto options = juce::WebBrowserComponent::Options()
                           .withNativeIntegrationEnabled()
                           .withResourceProvider ([] (const juce::String&) -> std::optional<juce::WebBrowserComponent::Resource>
                           {
                               juce::WebBrowserComponent::Resource r;
                               const auto len = std::strlen (pageHtml);
                               for (size_t i = 0; i < len; ++i)
                                   r.data.push_back ((std::byte) pageHtml[i]);
                               r.mimeType = "text/html";
                               return r;
                           })
                           .withEventListener ("probe", [this] (const juce::var& v)
                           {
                               // Only a truthy ok member counts as a load; an event without it
                               // leaves the timeout running.
                               if ((bool) v["ok"])
                                   loaded();
                           });

        browser = std::make_unique<juce::WebBrowserComponent> (options);
        browser->setSize (400, 300);
        // Passing true resizes the window to fit the browser's 400 by 300.
        setContentNonOwned (browser.get(), true);
        setVisible (true);
        browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
        // The 30-second timeout. loaded() restarts it at 500 ms, and timerCallback tells a timeout
        // from a finished load by pageLoaded.
        startTimer (30000);
    }

    void closeButtonPressed() override { juce::JUCEApplication::quit(); }

private:
    // With --hold the constructor's 30-second timer is left running, so the window stays until it
    // fires and the program then quits with 0.
    void loaded()
    {
        std::cout << "PAGE LOADED" << std::endl;
        pageLoaded = true;

        // Let the web view's pending messages arrive before it is torn down.
        if (! hold)
            startTimer (500);
    }

    void timerCallback() override
    {
        if (pageLoaded)
        {
            stopTimer();
            juce::JUCEApplication::quit();
            return;
        }

        std::cout << "NO PAGE" << std::endl;
        // The return value is set before quit, so a missing page ends the process with 1.
        juce::JUCEApplication::getInstance()->setApplicationReturnValue (1);
        juce::JUCEApplication::quit();
    }

    bool hold, pageLoaded = false;
    std::unique_ptr<juce::WebBrowserComponent> browser;
};
} // namespace

class WebViewProbeApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "webview_probe"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    // Returning true lets several probes run at once.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        // --hold is matched as a substring anywhere in the command line.
        window = std::make_unique<ProbeWindow> (commandLine.contains ("--hold"));
    }

    void shutdown() override { window = nullptr; }

private:
    std::unique_ptr<ProbeWindow> window;
};

START_JUCE_APPLICATION (WebViewProbeApp)
