/*
 * Runs the preset export. save opens an asynchronous save dialog at a sanitised name in the
 * documents folder; its callback writes the text through AtomicFile and shows a warning when that
 * fails. The chooser is owned here, so the dialog lives until it returns, is replaced or is
 * closed.
 */
#include "editor/PresetExport.h"

#include "processor/AtomicFile.h"

juce::File PresetExport::initialFile (const juce::String& suggestedName)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    auto name = juce::File::createLegalFileName (suggestedName);

    // Names JUCE would resolve outside the folder: "~..." is taken as the home folder, "." and ".."
    // as the folder itself or its parent.
    while (name.startsWithChar ('~'))
        name = name.substring (1);

    // A name of only dots, such as "..", becomes empty, so the dialog starts at the documents
    // folder itself.
    if (name.containsOnly ("."))
        name.clear();

    return name.isEmpty() ? documents : documents.getChildFile (name);
}

void PresetExport::save (const juce::String& suggestedName, const juce::String& text)
{
    // Replacing the chooser destroys the earlier dialog and its pending callback.
    chooser = std::make_unique<juce::FileChooser> ("Save this beast", initialFile (suggestedName), "*.json");

    // The callback captures only a copy of the text and calls static members, so it does not reach
    // this object when it runs.
    chooser->launchAsync (flags, [text] (const juce::FileChooser& fc)
    {
        const auto result = fc.getResult();

        // A cancelled dialog gives an empty File, and then nothing is written.
        if (result == juce::File())
            return;

        const auto written = write (result, text);

        if (written.failed())
            showFailure (result, written.getErrorMessage());
    });
}

juce::Result PresetExport::write (const juce::File& file, const juce::String& text)
{
    return AtomicFile::replace (file, AtomicFile::textBytes (text));
}

void PresetExport::showFailure (const juce::File& file, const juce::String& reason)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (failureTitle)
                                      .withMessage ("\"" + file.getFileName() + "\" could not be saved, and nothing was written to it.\n\n" + reason)
                                      .withButton ("OK"),
                                  nullptr);
}
