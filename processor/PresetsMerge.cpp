/*
 * Merges one writer's JSON preset array into the array stored now, using three texts: the base it
 * started from, the stored text and its own. elementTexts cuts the raw array so each record keeps
 * its exact text, and recordsOf pairs those texts with JUCE's parse and keys each record. merge
 * then finds what this writer added, changed or deleted and replays that onto the stored order.
 */
#include "processor/PresetsMerge.h"

#include <algorithm>
#include <map>
#include <set>
#include <optional>
#include <vector>

namespace PresetsMerge
{
namespace
{
// key is "n:" plus the name for an object with a string name, else "v:" plus the value's JSON,
// then "#" and the occurrence; the second record named a gets "n:a#1".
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

            // An empty element is kept only where a comma shows one was there. "[]" gives no
            // elements, while "[1,]" gives "1" and an empty text, and the count check in recordsOf
            // then decides.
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

    // The cut must agree with JUCE's parse element for element, or texts could not be matched to
    // values.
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

std::map<juce::String, const Record*> byKey (const std::vector<Record>& list)
{
    std::map<juce::String, const Record*> out;

    for (const auto& r : list)
        out.emplace (r.key, &r);

    return out;
}
} // namespace

juce::String merge (const juce::String& base, const juce::String& stored, const juce::String& mine)
{
    // Nobody else wrote since base, so mine already holds every change.
    if (stored == base)
        return mine;

    const auto mineRecords = recordsOf (mine);
    const auto storedRecords = recordsOf (stored);

    if (! mineRecords.has_value() || ! storedRecords.has_value())
        return mine;

    // An unreadable base counts as empty, so every record of mine is taken as added.
    const auto baseRecords = recordsOf (base).value_or (std::vector<Record>());

    // What this writer changed: records added or changed, and records deleted.
    const auto baseByKey = byKey (baseRecords);
    const auto mineByKey = byKey (*mineRecords);
    std::map<juce::String, const Record*> put;
    std::vector<const Record*> putInOrder;

    for (const auto& r : *mineRecords)
    {
        const auto before = baseByKey.find (r.key);

        // Values are compared in JUCE's written form, so a change of whitespace or layout alone is
        // not a change.
        if (before == baseByKey.end() || before->second->value != r.value)
        {
            put.emplace (r.key, &r);
            putInOrder.push_back (&r);
        }
    }

    juce::StringArray result;
    std::set<juce::String> placed;

    for (const auto& r : *storedRecords)
    {
        const auto changed = put.find (r.key);

        if (changed != put.end())
        {
            result.add (changed->second->text);
            placed.insert (r.key);
        }
        else if (baseByKey.count (r.key) == 0 || mineByKey.count (r.key) != 0)
        {
            // Kept unless this writer deleted it.
            result.add (r.text);
        }
    }

    // Changes whose key the stored list lacks, such as added records, go at the end in mine's
    // order.
    for (const auto* m : putInOrder)
        if (placed.count (m->key) == 0)
            result.add (m->text);

    if (result.isEmpty() && mine.isEmpty())
        return {};

    return "[" + result.joinIntoString (",") + "]";
}
} // namespace PresetsMerge
