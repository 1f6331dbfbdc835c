#include "processor/PresetsMerge.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace PresetsMerge
{
namespace
{
struct Record
{
    juce::String key;      // name and occurrence
    juce::String text;     // as it stands in its list
    juce::String value;    // as JUCE writes it, for comparing
};

// The texts of the elements of a JSON array, or nothing when text is not one. Strings are skipped
// as JUCE's parser reads them (either quote, a backslash takes the next character).
std::optional<juce::StringArray> elementTexts (const juce::String& text)
{
    juce::StringArray out;
    auto p = text.getCharPointer().findEndOfWhitespace();

    if (*p != '[')
        return std::nullopt;

    ++p;
    auto start = p;
    int depth = 0;
    juce::juce_wchar quote = 0;

    for (;;)
    {
        const auto here = p;
        const auto c = p.getAndAdvance();

        if (c == 0)
            return std::nullopt;

        if (quote != 0)
        {
            if (c == '\\')
            {
                if (p.getAndAdvance() == 0)
                    return std::nullopt;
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
            ++depth;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
        else if (depth == 0 && (c == ',' || c == ']'))
        {
            const auto element = juce::String (start, here).trim();

            if (element.isNotEmpty() || c == ',' || out.size() > 0)
                out.add (element);

            if (c == ']')
                break;

            start = p;
        }
    }

    return out;
}

std::optional<std::vector<Record>> recordsOf (const juce::String& text)
{
    std::vector<Record> out;

    if (text.trim().isEmpty())
        return out;

    const auto parsed = juce::JSON::parse (text);
    const auto texts = elementTexts (text);

    if (! parsed.isArray() || ! texts.has_value() || texts->size() != parsed.size())
        return std::nullopt;

    std::map<juce::String, int> seen;

    for (int i = 0; i < texts->size(); ++i)
    {
        const auto& v = parsed[i];
        const auto name = v.getDynamicObject() != nullptr && v["name"].isString() ? "n:" + v["name"].toString()
                                                                                   : "v:" + juce::JSON::toString (v, true, 0);
        const auto k = seen[name]++;
        out.push_back ({ name + "#" + juce::String (k), (*texts)[i], juce::JSON::toString (v, true, 0) });
    }

    return out;
}

const Record* find (const std::vector<Record>& list, const juce::String& key)
{
    for (const auto& r : list)
        if (r.key == key)
            return &r;

    return nullptr;
}
} // namespace

juce::String merge (const juce::String& base, const juce::String& stored, const juce::String& mine)
{
    if (stored == base)
        return mine;

    const auto mineRecords = recordsOf (mine);
    const auto storedRecords = recordsOf (stored);

    if (! mineRecords.has_value() || ! storedRecords.has_value())
        return mine;

    const auto baseRecords = recordsOf (base).value_or (std::vector<Record>());

    // What this writer changed: records added or changed, and records deleted.
    std::vector<const Record*> put;
    std::vector<juce::String> deleted;

    for (const auto& r : *mineRecords)
    {
        const auto* before = find (baseRecords, r.key);

        if (before == nullptr || before->value != r.value)
            put.push_back (&r);
    }

    for (const auto& r : baseRecords)
        if (find (*mineRecords, r.key) == nullptr)
            deleted.push_back (r.key);

    juce::StringArray result;
    std::vector<juce::String> placed;

    for (const auto& r : *storedRecords)
    {
        if (std::find (deleted.begin(), deleted.end(), r.key) != deleted.end())
            continue;

        const auto changed = std::find_if (put.begin(), put.end(), [&] (const Record* m) { return m->key == r.key; });

        if (changed != put.end())
        {
            result.add ((*changed)->text);
            placed.push_back (r.key);
        }
        else
        {
            result.add (r.text);
        }
    }

    for (const auto* m : put)
        if (std::find (placed.begin(), placed.end(), m->key) == placed.end())
            result.add (m->text);

    if (result.isEmpty() && mine.isEmpty())
        return {};

    return "[" + result.joinIntoString (",") + "]";
}
} // namespace PresetsMerge
