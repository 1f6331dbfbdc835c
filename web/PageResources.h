#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <optional>

class GorrakinProcessor;

// Serves the page files compiled into the program, and inserts the start-up script into the page.
namespace PageResources
{
    using Resource = juce::WebBrowserComponent::Resource;

    // What the start-up script hands the page as window.__GK__.
    struct StartupValues
    {
        double sampleRate = 48000.0;
        bool standalone = false;
        juce::var saved;
        juce::String userText;   // empty for none
        int load = 0;            // the editor's number for this page load; 0 (not written) for none
    };

    // A stored page file by its name ("index.html", "app.js", ...), or nothing.
    std::optional<juce::MemoryBlock> storedFile (const juce::String& name);

    // Replaces the stored files, for tests; an empty function restores them.
    void setFileSourceForTests (std::function<std::optional<juce::MemoryBlock> (const juce::String&)>);

    // A JSON text made safe to stand inside a script element: "</" becomes "<\/", every other "<"
    // becomes \u003c and the line and paragraph separators are escaped. Read as JavaScript it gives
    // the same value. Takes time linear in the length of json.
    juce::String scriptSafe (const juce::String& json);

    // The two script elements inserted into the page. The saved state reaches the page through
    // JSON.parse of its exact JSON text, so it holds the same members and doubles as here.
    juce::String startupScript (const StartupValues&);

    // The page text with the start-up text after its first "<head>", or in front when it has none.
    juce::String insertStartup (const juce::String& pageText, const juce::String& startup);

    // Answers a request for path; valuesForPage is asked only when the page itself is served.
    std::optional<Resource> serve (const juce::String& path, const std::function<StartupValues()>& valuesForPage);

    // The web view's resource provider: serve() with the processor's values of this moment; serving
    // the page refreshes the processor's user-presets text from the file and takes the page's load
    // number from loadForPage.
    std::optional<Resource> serveResource (GorrakinProcessor&, const juce::String& path,
                                           const std::function<int()>& loadForPage = {});
}
