#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The "Save this beast" dialog: writes a preset text the page exports to the file the user chooses,
// and says so when it could not. At most one dialog is live; a new request replaces the one still open.
class PresetExport
{
public:
    // Opens the dialog for the suggested file name and returns at once.
    void save (const juce::String& suggestedName, const juce::String& text);

    // The file the dialog starts at: the suggestion's legal file name inside the documents folder.
    static juce::File initialFile (const juce::String& suggestedName);

    // Writes the text whole, as UTF-8 with CRLF line ends, or leaves the file as it was.
    static juce::Result write (const juce::File& file, const juce::String& text);

    // Tells the user that the file was not saved, in a message of its own.
    static void showFailure (const juce::File& file, const juce::String& reason);
    static constexpr const char* failureTitle = "The beast was not saved";

    juce::FileChooser* getChooser() const noexcept { return chooser.get(); }

    // Closes a dialog still open; nothing is written.
    void close() { chooser.reset(); }

    static constexpr int flags = juce::FileBrowserComponent::saveMode
                               | juce::FileBrowserComponent::canSelectFiles
                               | juce::FileBrowserComponent::warnAboutOverwriting;

private:
    std::unique_ptr<juce::FileChooser> chooser;
};
