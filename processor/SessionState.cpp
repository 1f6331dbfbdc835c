#include "processor/SessionState.h"

#include "processor/Utf8Text.h"

#include <cstring>

namespace SessionState
{
namespace
{
constexpr char mark[] = { 'G', 'K', '1', 0 };

// The checks on a block as it comes in, without the check of its own saved form.
juce::var parseBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < (int) sizeof (mark) || sizeInBytes > maxBlockBytes)
        return {};

    // The mark is compared as bytes: an overlong encoding of one of its letters is not the mark.
    const auto* bytes = static_cast<const char*> (data);

    if (std::memcmp (bytes, mark, sizeof (mark)) != 0)
        return {};

    // The text runs to the next NUL, or to the end of the data.
    const auto* text = bytes + sizeof (mark);
    const auto* end = bytes + sizeInBytes;
    const auto* nul = static_cast<const char*> (std::memchr (text, 0, (size_t) (end - text)));
    const auto json = Utf8Text::fromBytes (text, (size_t) ((nul != nullptr ? nul : end) - text));

    if (! nestingWithin (json, maxNesting))
        return {};

    auto parsed = juce::JSON::parse (json);
    return parsed.isObject() ? parsed : juce::var();
}
} // namespace

void write (const juce::var& pageState, juce::MemoryBlock& dest)
{
    juce::MemoryOutputStream out (dest, false);
    out.writeString ("GK1");
    // As many decimal places as each double needs to read back as itself (JUCE's default of 15
    // would cut 1/3 short, and round the largest double up to infinity).
    out.writeString (juce::JSON::toString (pageState, true, 0));
}

juce::var read (const void* data, int sizeInBytes)
{
    auto state = parseBlock (data, sizeInBytes);

    if (! state.isObject())
        return {};

    // What is taken is saved again as JUCE writes it (which may be longer); that block must pass the
    // same checks, or the session would load now and be refused the next time.
    juce::MemoryBlock saved;
    write (state, saved);

    if (saved.getSize() > (size_t) maxBlockBytes || ! parseBlock (saved.getData(), (int) saved.getSize()).isObject())
        return {};

    return state;
}

bool nestingWithin (const juce::String& json, int maxDepth)
{
    // Characters are read as the parser reads them (getAndAdvance, which stops at the NUL). The
    // parser takes single-quoted string values too, so both quote characters open a string that only
    // the same character closes; a backslash in a string takes the next character with it.
    int depth = 0;
    juce::juce_wchar quote = 0;

    for (auto p = json.getCharPointer();;)
    {
        const auto c = p.getAndAdvance();

        if (c == 0)
            return true;

        if (quote != 0)
        {
            if (c == '\\')
            {
                if (p.getAndAdvance() == 0)
                    return true;
            }
            else if (c == quote)
            {
                quote = 0;
            }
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
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }
}
} // namespace SessionState
