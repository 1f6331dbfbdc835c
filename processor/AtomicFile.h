#pragma once

#include <juce_core/juce_core.h>

// Whole-file replacement that never leaves a file half written.
namespace AtomicFile
{
    // The file that writing to file changes: file itself, or, when it is a symbolic link, the
    // file its chain of links ends at (which may not exist yet). A loop of links gives nothing.
    std::optional<juce::File> throughLinks (const juce::File& file);

    // Writes bytes to a temporary file beside the file that file names (through its links),
    // checks that every write, the sync and the close succeeded, and only then renames it over
    // that file; on any failure the old file stays exactly as it was and the temporary file is
    // removed. A link stays a link. The folder must exist.
    juce::Result replace (const juce::File& file, const juce::MemoryBlock& bytes);

    // The bytes of a text file: UTF-8 without a byte-order mark, line feeds written as a carriage
    // return and a line feed.
    juce::MemoryBlock textBytes (const juce::String& text);
}
