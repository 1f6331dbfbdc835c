#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Text from outside (a state block, a file) as a juce::String whose every character is encoded in
// full. JUCE keeps the bytes of a UTF-8 string as they come, and some of its code steps over a
// sequence cut short (a lead byte without its continuation bytes) by the length the lead byte
// claims, past the character after it or past the end of the text. Each character is decoded the way
// JUCE's own reading decodes it and written again whole, so valid UTF-8 stays byte for byte the same;
// what decodes to no Unicode scalar value (a surrogate, a code point above U+10FFFF) becomes U+FFFD.
namespace Utf8Text
{
    // The characters of bytes[0, size) up to the first one that decodes as NUL.
    juce::String fromBytes (const char* bytes, size_t size);

    // The same for a string that may hold such bytes.
    juce::String clean (const juce::String& text);
}
