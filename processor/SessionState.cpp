#include "processor/SessionState.h"

namespace SessionState
{
void write (const juce::var& pageState, juce::MemoryBlock& dest)
{
    juce::MemoryOutputStream out (dest, false);
    out.writeString ("GK1");
    out.writeString (juce::JSON::toString (pageState, true));
}

juce::var read (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || sizeInBytes > maxBlockBytes)
        return {};

    juce::MemoryInputStream in (data, (size_t) sizeInBytes, false);

    if (in.readString() != "GK1")
        return {};

    const auto text = in.readString();

    if (! nestingWithin (text, maxNesting))
        return {};

    auto parsed = juce::JSON::parse (text);
    return parsed.isObject() ? parsed : juce::var();
}

bool nestingWithin (const juce::String& json, int maxDepth)
{
    // JUCE's parser also takes single-quoted string values, so both quote characters open a string
    // that only the same character closes.
    int depth = 0;
    juce::juce_wchar quote = 0;
    bool escaped = false;

    for (auto p = json.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    return true;
}
} // namespace SessionState
