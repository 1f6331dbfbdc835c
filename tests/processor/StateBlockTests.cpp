/*
 * Tests the saved-state block: the three-byte mark "GK1", a NUL, the page snapshot as one-line
 * JSON, and a closing NUL. Each block that is taken raises stateVersion, even when its content is
 * the same as before. A refused block leaves the processor exactly as it was. Blocks are refused
 * for a wrong mark, a missing NUL, broken or scalar JSON, nesting that is too deep, or too many
 * bytes. Further tests cover how kbShift values are converted and clamped, the nesting scan that
 * skips strings, and takePageSnapshot refusing any state whose block would not load again.
 */
#include "ProcessorTestAccess.h"

#include "processor/DefaultPageState.h"
#include "processor/SessionState.h"

namespace
{
juce::MemoryBlock savedBlock (GorrakinProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

void restore (GorrakinProcessor& p, const juce::MemoryBlock& b) { p.setStateInformation (b.getData(), (int) b.getSize()); }
} // namespace

TEST (StateBlock, FreshProcessorSavesMarkAndOneLineDefault)
{
    GorrakinProcessor p;
    const auto b = savedBlock (p);
    // Passing true to toString gives the one-line form that the block holds.
    const auto json = juce::JSON::toString (juce::JSON::parse (defaultPageState), true);
    const auto utf8 = json.toStdString();
    // Four bytes for the mark and its NUL, plus one closing NUL, gives the + 5.
    ASSERT_EQ (b.getSize(), utf8.size() + 5);
    const auto* d = static_cast<const char*> (b.getData());
    EXPECT_EQ (std::string (d, 3), "GK1");
    EXPECT_EQ (d[3], '\0');
    EXPECT_EQ (std::string (d + 4, utf8.size()), utf8);
    EXPECT_EQ (d[b.getSize() - 1], '\0');
    EXPECT_EQ (utf8.find ('\n'), std::string::npos);
    EXPECT_NE (utf8.find ("\"name\": \"Wyvern\""), std::string::npos);
}

TEST (StateBlock, RoundTripReproducesStateAndBumpsTheVersion)
{
    GorrakinProcessor a;
    auto s = juce::JSON::parse (defaultPageState);
    s.getDynamicObject()->setProperty ("kbShift", 12);
    s["params"].getDynamicObject()->setProperty ("pitch", 222.5);
    s["place"].getDynamicObject()->setProperty ("sel", "Crypt");
    s.getDynamicObject()->setProperty ("name", juce::String::fromUTF8 ("Dr\xc3\xa4k"));
    a.takePageSnapshot (s, juce::var());
    const auto saved = savedBlock (a);

    GorrakinProcessor b;
    restore (b, saved);
    // A fresh processor is at version 1, so taking this block makes it 2.
    EXPECT_EQ (b.stateVersion.load(), 2);
    EXPECT_EQ (b.kbShift.load(), 12);
    EXPECT_EQ (b.getPlace().sel, "Crypt");
    EXPECT_EQ (TA::engine (b).p[1], 222.5);
    // Saving again gives a byte-identical block, so a load followed by a save changes nothing.
    EXPECT_EQ (savedBlock (b), saved);

    restore (b, saved);   // same again still counts
    EXPECT_EQ (b.stateVersion.load(), 3);
}

TEST (StateBlock, RefusedBlocksChangeNothing)
{
    const std::string json = R"({"kbShift":12,"place":{"sel":"Crypt"}})";
    // In order: empty, mark only, mark without its NUL, lower-case mark, a leading byte, a space
    // before the NUL, JSON without the NUL, cut-off JSON, four scalar tops, and three nesting
    // bombs.
    const std::string cases[] = {
        "",
        std::string ("GK1\0", 4),
        "GK1",
        std::string ("gk1\0", 4) + json + std::string (1, '\0'),
        std::string ("XGK1\0", 5) + json,
        std::string ("GK1 \0", 5) + json,
        "GK1" + json,
        std::string ("GK1\0", 4) + "{\"kbShift\":",
        std::string ("GK1\0", 4) + "12",
        std::string ("GK1\0", 4) + "\"text\"",
        std::string ("GK1\0", 4) + "true",
        std::string ("GK1\0", 4) + "null",
        std::string ("GK1\0", 4) + std::string (100000, '['),
        std::string ("GK1\0", 4) + "{\"a\":" + std::string (200, '[') + std::string (200, ']') + "}",
        // the parser takes single-quoted values: a double quote inside one must not hide the bomb
        std::string ("GK1\0", 4) + "{\"a\":'\"',\"b\":" + std::string (100000, '['),
    };

    for (const auto& c : cases)
    {
        GorrakinProcessor p;
        const auto before = savedBlock (p);
        p.setStateInformation (c.data(), (int) c.size());
        // The version staying at 1 shows that a refused block is not counted.
        EXPECT_EQ (p.stateVersion.load(), 1) << c.substr (0, 40);
        EXPECT_EQ (p.kbShift.load(), 0);
        EXPECT_EQ (p.getPlace().sel, "Pine Forest");
        EXPECT_EQ (savedBlock (p), before);
    }

    GorrakinProcessor p;
    // Null data with a non-zero size is refused.
    p.setStateInformation (nullptr, 10);
    // The string alone is maxBlockBytes long, so with the mark, braces and NUL the block exceeds
    // the limit.
    std::string big = std::string ("GK1\0", 4) + "{\"x\":\"" + std::string (SessionState::maxBlockBytes, 'a') + "\"}";
    big.push_back ('\0');
    p.setStateInformation (big.data(), (int) big.size());
    EXPECT_EQ (p.stateVersion.load(), 1);
}

TEST (StateBlock, TakenBlocksIncludeArraysAndTrailingBytes)
{
    {
        GorrakinProcessor p;
        // Bytes after the NUL that ends the JSON are ignored, and the block is still taken.
        const std::string b = std::string ("GK1\0", 4) + R"({"kbShift":-12,"place":{"sel":"Crypt","on":false}})"
                            + std::string ("\0garbage\0\xff", 10);
        p.setStateInformation (b.data(), (int) b.size());
        EXPECT_EQ (p.stateVersion.load(), 2);
        EXPECT_EQ (p.kbShift.load(), -12);
        EXPECT_FALSE (p.getPlace().on);
    }
    {
        GorrakinProcessor p;
        p.kbShift = 12;
        const std::string b = std::string ("GK1\0", 4) + "[1,2,[3,[4]]]";   // no NUL at the end either
        p.setStateInformation (b.data(), (int) b.size());
        EXPECT_EQ (p.stateVersion.load(), 2);
        // An array top is taken as the snapshot, and because it carries no kbShift or place, both
        // return to their defaults.
        EXPECT_EQ (p.kbShift.load(), 0);
        EXPECT_EQ (p.getPlace().sel, "Pine Forest");
        EXPECT_TRUE (p.getSnapshot().isArray());
    }
    {
        // nesting within the limit is taken
        GorrakinProcessor p;
        // 50 real levels stay within the limit, and the brackets and escaped quote inside the
        // string are not counted.
        const std::string b = std::string ("GK1\0", 4) + "{\"a\":" + std::string (50, '[') + std::string (50, ']')
                            + ",\"s\":\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\\\"\"}";
        p.setStateInformation (b.data(), (int) b.size());
        EXPECT_EQ (p.stateVersion.load(), 2);
    }
}

TEST (StateBlock, KeyboardShiftConversions)
{
    struct Case { juce::var v; int expected; };
    auto obj = juce::var (new juce::DynamicObject());
    // Fractions truncate toward zero and numeric strings are parsed. Booleans give 1 or 0.
    // Objects, arrays, null, text, NaN, infinity and an overflowing string give 0. Finite values
    // beyond ±64 are clamped to ±64.
    const Case cases[] = {
        { 12.9, 12 }, { -12.9, -12 }, { "24", 24 }, { true, 1 }, { false, 0 }, { juce::var(), 0 },
        { obj, 0 }, { juce::var (juce::Array<juce::var> { 5 }), 0 }, { 24, 24 }, { (juce::int64) 1 << 40, 64 },
        { -1e300, -64 }, { std::nan (""), 0 }, { HUGE_VAL, 0 }, { "1e999", 0 }, { 64.9, 64 }, { "x", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (GorrakinProcessor::kbShiftFromVar (c.v), c.expected) << juce::JSON::toString (c.v);

    GorrakinProcessor p;
    // A huge value inside a loaded block is clamped the same way, giving 64.
    const std::string b = std::string ("GK1\0", 4) + R"({"kbShift":1e30})";
    p.setStateInformation (b.data(), (int) b.size());
    EXPECT_EQ (p.kbShift.load(), 64);
}

TEST (StateBlock, NestingScanSkipsStrings)
{
    // The scan reports whether the depth is at most n: three levels fit a limit of 3 and four do
    // not.
    EXPECT_TRUE (SessionState::nestingWithin ("[[[]]]", 3));
    EXPECT_FALSE (SessionState::nestingWithin ("[[[[]]]]", 3));
    // Brackets inside the string and the escaped quote are skipped, so only the object's brace
    // counts, for a depth of 1.
    EXPECT_TRUE (SessionState::nestingWithin (R"({"a":"[[[[[[\"[[[[["})", 1));
    // "\\" is an escaped backslash, so the string closes at the next quote and the brace plus
    // three brackets gives a depth of 4.
    EXPECT_FALSE (SessionState::nestingWithin (R"({"a":"\\",[[[]]]})", 3));

    // single-quoted values are strings too, closed only by a single quote
    EXPECT_FALSE (SessionState::nestingWithin (R"({"a":'"',"b":[[[[]]]]})", 3));
    // The escaped single quote does not close the single-quoted string, and the double quote
    // inside it is plain text.
    EXPECT_TRUE (SessionState::nestingWithin (R"({"a":'[[[[\'"[[[[',"b":[]})", 2));
    // An apostrophe inside a double-quoted string opens nothing.
    EXPECT_TRUE (SessionState::nestingWithin (R"({"a":"it's [[[[","b":[]})", 2));
}

// A page state that would save into a block the next load refuses is not taken at all.
TEST (StateBlock, SnapshotsThatWouldNotLoadAgainAreNotTaken)
{
    GorrakinProcessor p;
    // The default snapshot as text, which every refused state must leave unchanged.
    const auto before = juce::JSON::toString (p.getSnapshot(), true);

    juce::String deep;
    // 70 levels nest deeper than a load accepts.
    for (int i = 0; i < 70; ++i)
        deep << "[";
    for (int i = 0; i < 70; ++i)
        deep << "]";
    const auto nested = juce::JSON::parse ("{\"name\":\"Deep\",\"params\":{},\"x\":" + deep + "}");
    ASSERT_TRUE (nested.isObject());

    juce::String big;
    // About 5 MiB of name, enough for the saved block to be refused on load.
    big.preallocateBytes (5 << 20);
    for (int i = 0; i < (5 << 20) / 8; ++i)
        big << "abcdefgh";
    auto* large = new juce::DynamicObject();
    large->setProperty ("name", big);
    large->setProperty ("params", new juce::DynamicObject());

    for (const auto& state : { nested, juce::var (large) })
    {
        // Each refused state keeps the previous snapshot, and the block saved afterwards still
        // loads in a fresh processor.
        p.takePageSnapshot (state, juce::var());
        EXPECT_EQ (juce::JSON::toString (p.getSnapshot(), true), before);
        const auto b = savedBlock (p);
        GorrakinProcessor fresh;
        restore (fresh, b);
        EXPECT_EQ (juce::JSON::toString (fresh.getSnapshot(), true), before) << "the saved session loads";
    }

    // An ordinary state is still taken.
    auto ok = juce::JSON::parse (R"({"name":"Fine","params":{"pitch":200},"kbShift":0})");
    p.takePageSnapshot (ok, juce::var());
    EXPECT_EQ (p.getSnapshot()["name"].toString(), "Fine");
}
