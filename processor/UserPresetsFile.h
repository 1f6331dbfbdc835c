#pragma once

#include <juce_core/juce_core.h>

// The user-presets file shared by every instance: <application data>/Gorrakin/UserPresets.json.
namespace UserPresetsFile
{
    // A file larger than this is not a real presets file; it is left alone.
    constexpr juce::int64 maxBytes = 8 * 1024 * 1024;

    // The location, computed afresh at every call.
    juce::File location();

    enum class Kind { absent, usable, unusable };

    // absent: nothing there; usable: a regular file within maxBytes; unusable: anything else
    // (a folder, a device or pipe, an oversized file), which is never read, replaced or deleted.
    Kind classify (const juce::File& file);

    // The whole text of a usable file; empty otherwise.
    juce::String read (const juce::File& file);

    // Stores text (creating the folder), or deletes the file when text is empty. False when the text
    // did not reach the file; an unusable file counts as failure to store and as nothing to delete.
    bool write (const juce::File& file, const juce::String& text);
}

// The location of the user-presets file.
inline juce::File getUserPresetsFile() { return UserPresetsFile::location(); }
