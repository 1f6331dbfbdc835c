#include "processor/Utf8Text.h"

#include <cstring>

namespace Utf8Text
{
namespace
{
// Reads from a NUL-terminated buffer: getAndAdvance stops at any byte that does not continue a
// sequence, the NUL included, so it never passes the end.
juce::String reencode (const char* terminated, size_t sizeHint)
{
    juce::MemoryOutputStream out (sizeHint + 1);

    for (juce::CharPointer_UTF8 p (terminated);;)
    {
        const auto c = p.getAndAdvance();

        if (c == 0)
            break;

        // An encoded surrogate or a code point beyond U+10FFFF is no character: neither the page
        // nor JUCE's JSON writer can hold it.
        const auto scalar = c <= 0x10ffff && ! juce::CharacterFunctions::isSurrogate (c);
        out.appendUTF8Char (scalar ? c : (juce::juce_wchar) 0xfffd);
    }

    return out.toUTF8();
}
} // namespace

juce::String fromBytes (const char* bytes, size_t size)
{
    if (bytes == nullptr || size == 0)
        return {};

    juce::HeapBlock<char> terminated (size + 1);
    std::memcpy (terminated.get(), bytes, size);
    terminated[size] = 0;
    return reencode (terminated.get(), size);
}

juce::String clean (const juce::String& text)
{
    const auto* raw = text.toRawUTF8();
    return reencode (raw, std::strlen (raw));
}
} // namespace Utf8Text
