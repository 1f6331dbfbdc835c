#pragma once

#include <juce_core/juce_core.h>

// The user-presets file shared by every instance: <application data>/Gorrakin/UserPresets.json.
namespace UserPresetsFile
{
    // The size limit for reading and for writing alike: a text whose file would be larger is not
    // written, and a larger file is not a real presets file and is left alone.
    constexpr juce::int64 maxBytes = 8 * 1024 * 1024;

    // The location, computed afresh at every call.
    juce::File location();

    enum class Kind
    {
        absent,      // nothing there
        usable,      // a regular file within maxBytes that can be opened for reading
        unusable,    // a folder, a device or pipe, an oversized file
        unreadable   // a regular file that cannot be opened or read
    };

    // Neither an unusable nor an unreadable file is ever read, replaced or deleted.
    Kind classify (const juce::File& file);

    struct ReadResult
    {
        Kind kind = Kind::absent;
        juce::String text;      // the whole text of a usable file that was read in full
        juce::String problem;   // why nothing could be read from a file that is there
    };

    ReadResult read (const juce::File& file);

    // The bytes that text is stored as: UTF-8 without a byte-order mark, line feeds written as a
    // carriage return and a line feed.
    juce::MemoryBlock encode (const juce::String& text);

    // Stores text, or deletes the file when text is empty. Writing creates the folder, writes a
    // temporary file beside the target, checks that every write, the sync and the close succeeded
    // and only then renames it over the target; on any failure the old file stays exactly as it was
    // and the temporary file is removed. A text larger than maxBytes once encoded is refused.
    juce::Result write (const juce::File& file, const juce::String& text);
}

// The location of the user-presets file.
inline juce::File getUserPresetsFile() { return UserPresetsFile::location(); }
