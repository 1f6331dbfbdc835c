#pragma once

#include <juce_core/juce_core.h>

// The session state block: "GK1", a NUL, the page state as one-line JSON in UTF-8, a NUL.
namespace SessionState
{
    // Blocks larger than this are refused unread.
    constexpr int maxBlockBytes = 4 * 1024 * 1024;

    // JSON that nests arrays and objects deeper than this is refused unparsed.
    constexpr int maxNesting = 64;

    void write (const juce::var& pageState, juce::MemoryBlock& dest);

    // The page state held by a block, or a void value when the block is refused: no exact mark,
    // too large, nested too deep, JSON that is not an object (an array counts as one), or a state
    // whose own saved block would be refused in turn (so whatever is taken loads again).
    juce::var read (const void* data, int sizeInBytes);

    // Whether the arrays and objects of a JSON text nest no deeper than maxDepth. Strings are skipped
    // exactly where JUCE's parser reads them as strings; the scan never reads past the terminating NUL.
    bool nestingWithin (const juce::String& json, int maxDepth);
}
