// Damaged and hostile session blocks: nothing crashes or reads past the data, and whatever is
// taken is saved as a block that the next instance takes again.
#include "ProcessorTestAccess.h"

#include "processor/SessionState.h"
#include "processor/Utf8Text.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
const std::string head ("GK1\0", 4);

juce::MemoryBlock savedBlock (GorrakinProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

// The block in a buffer of exactly its own size, so that a read past the end is one.
bool takes (GorrakinProcessor& p, const std::string& block)
{
    const int before = p.stateVersion.load();
    std::unique_ptr<char[]> exact (new char[block.size()]);
    std::memcpy (exact.get(), block.data(), block.size());
    p.setStateInformation (block.empty() ? nullptr : exact.get(), (int) block.size());
    return p.stateVersion.load() != before;
}

std::string bomb (size_t n = 200000) { return std::string (n, '['); }
std::string nested (int depth) { return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']'); }
} // namespace

// A string must end where JUCE's parser ends it, whatever bytes it holds, so that no nesting hides
// behind it; before, a lead byte made the scan step over the closing quote.
TEST (HostileState, NestingBehindBrokenCharactersIsRefused)
{
    const std::string cases[] = {
        "{\"a\":\"\xC3\",\"b\":" + bomb(),
        "{\"a\":\"\xE2\x82\",\"b\":" + bomb(),
        "{\"a\":\"\xF0\",\"b\":" + bomb(),
        "{\"a\":\"\xFF\",\"b\":" + bomb(),
        "{\"a\":\"\xF8\x80\",\"b\":" + bomb(),
        "{\"a\":'\xC3',\"b\":" + bomb(),
        "{\"a\":\"\\\xE2\",\"b\":" + bomb(),        // an escaped broken character
        "{\"a\":\"\\\\\",\"b\":" + bomb(),           // an escaped backslash ends nothing early
        "{\"a\":\"\xC0\xA2,\"b\":" + bomb(),         // an overlong quote closes the string for the parser
        "{\"a\":\"\xC3\",\"b\":" + nested (66),
        "[\"\xE0\"," + bomb(),
    };

    for (const auto& c : cases)
    {
        GorrakinProcessor p;
        const auto before = savedBlock (p);
        EXPECT_FALSE (takes (p, head + c)) << c.substr (0, 24);
        EXPECT_EQ (savedBlock (p), before);
    }
}

// Texts that end inside a character: with and without the closing NUL, in strings and outside.
TEST (HostileState, TextEndingInALeadByteIsReadNoFurther)
{
    for (const char* lead : { "\xC3", "\xE2", "\xE2\x82", "\xF0", "\xF0\x9F\x98", "\xFF", "\xC9", "\xE9", "\xF9" })
        for (const std::string& prefix : { std::string ("{\"a\":\""), std::string ("{\"a\":"), std::string ("["), std::string() })
            for (const bool withNul : { false, true })
            {
                GorrakinProcessor p;
                auto block = head + prefix + lead;
                if (withNul)
                    block.push_back ('\0');
                EXPECT_FALSE (takes (p, block));
            }

    // the scan alone, on strings holding such bytes as they are
    for (const char* raw : { "[\xF0", "\"\xF0", "[[\xE9", "\"\\\xF8" })
        EXPECT_TRUE (SessionState::nestingWithin (juce::String::fromUTF8 (raw, (int) std::strlen (raw)), 2)) << raw;
}

// A lone minus sign at the end of the text, and a minus sign before a quote that the parser once
// took as the number's first digit (so the scan and the parser disagreed on the string after it).
TEST (HostileState, MinusSignWithoutDigitsIsASyntaxError)
{
    for (const std::string& c : { std::string ("{\"a\":-"), std::string ("{\"a\":- "), std::string ("[-"),
                                  std::string ("[-\",") + bomb(), std::string ("[-',") + bomb(),
                                  std::string ("{\"a\":-x}"), std::string ("{\"a\":-\"1\"}") })
    {
        GorrakinProcessor p;
        EXPECT_FALSE (takes (p, head + c)) << c.substr (0, 10);
    }

    GorrakinProcessor p;
    ASSERT_TRUE (takes (p, head + "{\"kbShift\":- 12}"));
    EXPECT_EQ (p.kbShift.load(), -12);
}

// The mark is three bytes and a NUL; an overlong encoding of a letter reads as that letter in JUCE's
// string comparison, but is not the mark.
TEST (HostileState, MarkIsComparedAsBytes)
{
    const std::string json = "{\"kbShift\":12}";
    for (const std::string& mark : { std::string ("\xC1\x87K1\0", 5), std::string ("G\xC1\x8B" "1\0", 5),
                                     std::string ("GK\xC0\xB1\0", 5), std::string ("\xE0\x81\x87K1\0", 6) })
    {
        GorrakinProcessor p;
        EXPECT_FALSE (takes (p, mark + json));
        EXPECT_EQ (p.kbShift.load(), 0);
    }

    GorrakinProcessor p;
    EXPECT_TRUE (takes (p, head + json));
    EXPECT_EQ (p.kbShift.load(), 12);
}

// Whatever one instance takes, a fresh instance takes from its saved block, and saves the same bytes.
TEST (HostileState, WhatIsTakenLoadsAgain)
{
    const std::string cases[] = {
        "{\"a\":" + nested (63) + "}",
        "{\"a\":\"\xC3\",\"b\":" + nested (62) + "}",
        "{\"s\":\"caf\xE9 \xF0\x9F\x98 \xFF\xFE \xC0\xAF \xED\xA0\x80\"}",
        "{\"s\":'single \"quoted\"'}",
        "{\"s\":\"\\u0001\\u001f\\ud83d\\ude00\\/\\'\"}",
        "{\"a\":1}trailing [[[ text",
        "{\"n\":[123456789012345678901234567890, -9223372036854775808, 9223372036854775807, 1e400, -1e400, 1e-400]}",
        "{\"d\":[1.7976931348623157e308, 4.9406564584124654e-324, 2.2250738585072014e-308, 0.30000000000000004]}",
        "{\"a\":{\"a\":{\"a\":1}}, \"a\":2}",
        "[1, [2, [3]]]",
    };

    for (const auto& c : cases)
    {
        GorrakinProcessor a;
        ASSERT_TRUE (takes (a, head + c)) << c.substr (0, 40);
        const auto saved = savedBlock (a);

        GorrakinProcessor b;
        EXPECT_TRUE (takes (b, std::string (static_cast<const char*> (saved.getData()), saved.getSize()))) << c.substr (0, 40);
        EXPECT_EQ (savedBlock (b), saved) << c.substr (0, 40);
    }
}

// A block within the size limit whose saved form (", " between elements, escapes written out) is
// larger than the limit would load once and never again: it is refused at once.
TEST (HostileState, BlockWhoseSavedFormIsTooLargeIsRefused)
{
    const auto limit = (size_t) SessionState::maxBlockBytes;

    std::string ones = "{\"a\":[1";
    while (ones.size() < limit - 16)
        ones += ",1";
    ones += "]}";

    std::string controls = "{\"s\":\"" + std::string (limit - 32, '\x01') + "\"}";

    for (const auto* c : { &ones, &controls })
    {
        ASSERT_LE (head.size() + c->size() + 1, limit);
        GorrakinProcessor p;
        EXPECT_FALSE (takes (p, head + *c + std::string (1, '\0')));
    }

    // the same texts a quarter as long are taken, and load again
    std::string small = "{\"a\":[1";
    while (small.size() < limit / 4)
        small += ",1";
    small += "]}";
    GorrakinProcessor a;
    ASSERT_TRUE (takes (a, head + small));
    const auto saved = savedBlock (a);
    GorrakinProcessor b;
    EXPECT_TRUE (takes (b, std::string (static_cast<const char*> (saved.getData()), saved.getSize())));
}

// A double that is saved reads back as itself, so a value never changes from one reload to the next.
TEST (HostileState, DoublesReadBackAsThemselves)
{
    const double values[] = {
        DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN, 1e-310, 0.30000000000000004, 0.1, 1.0 / 3.0,
        2.0 / 3.0 * 1e-5, 123456.789, 999999.9999999999, 1e21, 9007199254740993.0, 150.0, 0.5, -0.0, 6.02214076e23,
        std::nextafter (1.0, 2.0), std::nextafter (1e6, 0.0), 5e-324 * 3,
    };

    for (const double v : values)
    {
        auto s = juce::JSON::parse ("{\"params\":{}}");
        s.getDynamicObject()->setProperty ("x", v);
        GorrakinProcessor a;
        a.takePageSnapshot (s, juce::var());
        const auto saved = savedBlock (a);

        GorrakinProcessor b;
        ASSERT_TRUE (takes (b, std::string (static_cast<const char*> (saved.getData()), saved.getSize()))) << v;
        const auto back = b.getSnapshot()["x"];
        EXPECT_TRUE (back.isDouble() || v == 0.0) << juce::JSON::toString (back);
        EXPECT_EQ ((double) back, v) << juce::JSON::toString (s, true);
        EXPECT_EQ (savedBlock (b), saved);
    }

    // the largest double written as the page writes it
    GorrakinProcessor p;
    ASSERT_TRUE (takes (p, head + "{\"x\":1.7976931348623157e308}"));
    EXPECT_EQ ((double) p.getSnapshot()["x"], DBL_MAX);
}

// Long integers and huge exponents: no signed overflow in the number reader (the sanitizer build
// stops at the first), and values a double can hold.
TEST (HostileState, LongNumbersAndHugeExponents)
{
    const std::string cases[] = {
        "{\"x\":123456789012345678901234567890}",
        "{\"x\":-123456789012345678901234567890}",
        "{\"x\":" + std::string (5000, '9') + "}",
        "{\"x\":1e99999999999999999999}",
        "{\"x\":1e-99999999999999999999}",
        "{\"x\":0.5e2147483648}",
        "{\"x\":" + std::string (3000, '1') + ".5e-2147483647}",
        "{\"kbShift\":\"1e99999999999999999999\"}",
        "{\"kbShift\":\"-99999999999999999999999999\", \"place\":{\"size\":\"1e-9999999999999\", \"mix\":\"7e2147483648\"}}",
        "{\"params\":{\"pitch\":\"1e99999999999\", \"jaw\":\"123456789012345678901234567890\"}}",
    };

    for (const auto& c : cases)
    {
        GorrakinProcessor p;
        EXPECT_TRUE (takes (p, head + c)) << c.substr (0, 40);
        EXPECT_NE (savedBlock (p).getSize(), 0u);
    }

    struct Case { std::string text; double expected; };
    const auto infinity = std::numeric_limits<double>::infinity();
    const Case values[] = {
        { "[123456789012345678901234567890]", 123456789012345678901234567890.0 },
        { "[-123456789012345678901234567890]", -123456789012345678901234567890.0 },
        { "[9223372036854775808]", 9223372036854775808.0 },
        { "[1e99999999999999999999]", infinity },
        { "[1e-99999999999999999999]", 0.0 },
        { "[1e-320]", 1e-320 },
        // a thousand digits and more past the eighteenth: once read as about 1e18
        { "[" + std::string (1100, '9') + "]", infinity },
        { "[-" + std::string (5000, '9') + "]", -infinity },
        { "[1" + std::string (400, '0') + "]", infinity },
    };
    for (const auto& v : values)
        EXPECT_EQ ((double) juce::JSON::parse (v.text)[0], v.expected) << v.text.substr (0, 40);

    EXPECT_EQ (juce::JSON::parse ("[9223372036854775807]")[0], juce::var ((juce::int64) std::numeric_limits<juce::int64>::max()));
    EXPECT_TRUE (juce::JSON::parse ("[9223372036854775807]")[0].isInt64());
}

TEST (HostileState, CleanTextKeepsValidUtf8AndWholesBrokenCharacters)
{
    const std::string valid = "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC";
    EXPECT_EQ (Utf8Text::fromBytes (valid.data(), valid.size()).toStdString(), valid);

    struct Case { std::string in, out; };
    const Case cases[] = {
        { "a\xC3\"b", "a\x03\"b" },          // a lead byte without its continuation stands alone
        { "\xC0\xA2", "\"" },                // overlong forms decode as JUCE decodes them
        { "x\xF0", "x" },                    // a lead byte at the end decodes as nothing more
        { "a\xE0\"b", "a" },                 // and one that decodes as NUL ends the text
        { std::string ("ab\0cd", 5), "ab" },
        // what decodes to no Unicode scalar value becomes U+FFFD, its neighbours stay
        { "a\xED\xA0\x80" "b", "a\xEF\xBF\xBD" "b" },            // U+D800, an encoded high surrogate
        { "\xED\xBF\xBF", "\xEF\xBF\xBD" },                       // U+DFFF, a low one
        { "\xED\xA0\xBD\xED\xB0\x89", "\xEF\xBF\xBD\xEF\xBF\xBD" },  // a pair encoded as two
        { "\xF7\xBF\xBF\xBF!", "\xEF\xBF\xBD!" },                // U+1FFFFF
        { "\xF4\x90\x80\x80", "\xEF\xBF\xBD" },                  // U+110000
        { "\xF4\x8F\xBF\xBF \xED\x9F\xBF \xEE\x80\x80", "\xF4\x8F\xBF\xBF \xED\x9F\xBF \xEE\x80\x80" },  // U+10FFFF, U+D7FF, U+E000
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (Utf8Text::fromBytes (c.in.data(), c.in.size()).toStdString(), c.out);
        EXPECT_EQ (Utf8Text::clean (juce::String::fromUTF8 (c.in.data(), (int) c.in.size())).toStdString(), c.out);
    }
}

// A character the page cannot hold is replaced where the block is read, so the session and the page
// hold the same text: before, the session kept the encoded surrogate and the page got nothing for it.
TEST (HostileState, NoScalarValueIsKeptAsItCame)
{
    GorrakinProcessor p;
    ASSERT_TRUE (takes (p, head + "{\"name\": \"x\xED\xA0\x80y\xF7\xBF\xBF\xBFz\"}" + std::string (1, '\0')));

    const auto name = p.getSnapshot()["name"].toString();
    EXPECT_EQ (name.toStdString(), "x\xEF\xBF\xBDy\xEF\xBF\xBDz");

    const auto saved = savedBlock (p);
    EXPECT_EQ (std::string (static_cast<const char*> (saved.getData()), saved.getSize()).find ("\xED\xA0"), std::string::npos);
    EXPECT_EQ (juce::JSON::toString (name, juce::JSON::FormatOptions{}.withEncoding (juce::JSON::Encoding::ascii)),
               "\"x\\ufffdy\\ufffdz\"");
}

// What a String cannot hold in a JSON string reads as U+FFFD instead of refusing the whole text:
// before, an escaped NUL or a lone surrogate cost the page's whole message or the whole session.
TEST (HostileState, EscapedNulAndLoneSurrogatesReadAsReplacement)
{
    const juce::String fffd = juce::String::charToString (0xfffd);
    const struct { const char* json; juce::String text; } cases[] = {
        { R"(["a\u0000b"])", "a" + fffd + "b" },
        { R"(["\ud800"])", fffd },
        { R"(["\udc00x"])", fffd + "x" },
        { R"(["\ud800\u0041"])", fffd + "A" },                  // the escape after it is read on its own
        { R"(["\ud800\ud800\udc00"])", fffd + juce::String::charToString (0x10000) },
        { R"(["\ud83d\udc09"])", juce::String::charToString (0x1f409) },
        { R"(['\u0000'])", fffd },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        juce::var v;
        ASSERT_TRUE (juce::JSON::parse (c.json, v).wasOk());
        EXPECT_EQ (v[0].toString(), c.text);
    }

    // Broken escapes stay errors.
    for (const char* bad : { R"(["\u00"])", R"(["\ud800\u12"])", R"(["\ud800)" })
    {
        juce::var v;
        EXPECT_TRUE (juce::JSON::parse (bad, v).failed()) << bad;
    }

    GorrakinProcessor p;
    ASSERT_TRUE (takes (p, head + R"({"name": "nul \u0000 lone \udfff"})" + std::string (1, '\0')));
    EXPECT_EQ (p.getSnapshot()["name"].toString(), "nul " + fffd + " lone " + fffd);
}
