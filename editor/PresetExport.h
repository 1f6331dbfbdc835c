#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The "Save this beast" dialog: writes a preset text the page exports to the file the user chooses.
// At most one dialog is live; a new request replaces the one still open.
class PresetExport
{
public:
    // Opens the dialog for the suggested file name and returns at once.
    void save (const juce::String& suggestedName, const juce::String& text);

    // The file the dialog starts at: the suggestion's legal file name inside the documents folder.
    static juce::File initialFile (const juce::String& suggestedName);

    juce::FileChooser* getChooser() const noexcept { return chooser.get(); }

    // Closes a dialog still open; nothing is written.
    void close() { chooser.reset(); }

    static constexpr int flags = juce::FileBrowserComponent::saveMode
                               | juce::FileBrowserComponent::canSelectFiles
                               | juce::FileBrowserComponent::warnAboutOverwriting;

private:
    std::unique_ptr<juce::FileChooser> chooser;
};
