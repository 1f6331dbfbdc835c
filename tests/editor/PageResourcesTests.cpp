/*
 * Checks how PageResources maps request paths to files, puts the start-up script after the page's
 * first <head>, and escapes state text so it can never end the script. The FixtureFiles tests
 * replace the file source in SetUp and clear it again in TearDown. Because of that, every serve
 * call reads the `files` map as it stands at that moment, and a test can edit the map between
 * calls. The other tests read the stored web folder or go through a real GorrakinProcessor.
 */
#include "web/PageResources.h"
#include "processor/GorrakinProcessor.h"
#include "processor/UserPresetsFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace
{
// The byte count is passed explicitly, so the resource data needs no terminating zero.
juce::String textOf (const PageResources::Resource& r)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (r.data.data()), (int) r.data.size());
}

// The string's size is copied along with its bytes, so the text can hold any byte, zero included.
juce::MemoryBlock bytesOf (const std::string& s)
{
    return juce::MemoryBlock (s.data(), s.size());
}

// Small stand-in page files, so that the rules do not depend on the page as it stands.
class FixtureFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A second <head> sits inside the body, so the tests can see that only the first one
        // receives the start-up text.
        files = { { "index.html", "<!doctype html><html><head><title>t</title></head><body><head>x</body></html>" },
                  { "bridge.js", "bridge();" }, { "app.js", "app();\n" }, { "dsp.js", "dsp();" },
                  { "ir.js", "ir();" }, { "presets.js", "presets();" } };
        // The lambda captures `this` and looks the name up on each call. A name that is not in the
        // map reads as a missing file, and a test that erases an entry sees that file go missing
        // on its next serve.
        PageResources::setFileSourceForTests ([this] (const juce::String& name) -> std::optional<juce::MemoryBlock>
        {
            const auto it = files.find (name.toStdString());
            if (it == files.end())
                return std::nullopt;
            return bytesOf (it->second);
        });
    }

    // Resetting the source lets tests that run later, such as StoredFiles, read the real files
    // again.
    void TearDown() override { PageResources::setFileSourceForTests (nullptr); }

    // The values are 44100 and standalone. Both differ from the 48000 and non-standalone values
    // that a default StartupValues shows in the other tests.
    static PageResources::StartupValues values()
    {
        PageResources::StartupValues v;
        v.sampleRate = 44100.0;
        v.standalone = true;
        v.saved = juce::JSON::parse (R"({"name":"Wyvern","kbShift":0})");
        return v;
    }

    std::optional<PageResources::Resource> serve (const juce::String& path)
    {
        return PageResources::serve (path, [] { return values(); });
    }

    std::map<std::string, std::string> files;
};

// The saved JSON comes back re-written with ": " and ", " separators. It sits inside a quoted
// JSON.parse argument, so its quotes carry backslashes. With no user text, the script writes user
// as null, and bridge.js is loaded right after the script.
const char* startupFor44100 = "<script>window.__GK__ = { sr: 44100, standalone: true, "
                              "saved: JSON.parse(\"{\\\"name\\\": \\\"Wyvern\\\", \\\"kbShift\\\": 0}\"), "
                              "user: null };</script><script src=\"bridge.js\"></script>";
} // namespace

TEST_F (FixtureFiles, PathTable)
{
    // The query is cut off first, and then only the last path segment chooses the file, matched
    // case-sensitively. "?v=1/app.js" leaves an empty path and so gives the page.
    // "/ir.js?v=1.0&x=/y" gives ir.js. "/bridge.js/" ends in an empty segment, which gives the
    // page. "/app.js/x" ends in "x", which is unknown.
    const struct { const char* path; const char* file; } cases[] = {
        { "/", "index.html" }, { "", "index.html" }, { "/index.html", "index.html" }, { "/index.html?x=1", "index.html" },
        { "/bridge.js/", "index.html" }, { "/a/b/index.html", "index.html" }, { "?v=1/app.js", "index.html" },
        { "/app.js?v=1.0", "app.js" }, { "/any/folder/app.js", "app.js" }, { "app.js", "app.js" },
        { "/bridge.js", "bridge.js" }, { "/dsp.js?v=1.0", "dsp.js" }, { "/ir.js?v=1.0&x=/y", "ir.js" },
        { "/presets.js", "presets.js" },
        { "/App.js", nullptr }, { "/favicon.ico", nullptr }, { "/app.js.map", nullptr }, { "/INDEX.HTML", nullptr },
        { "/index.htm", nullptr }, { "/app.js/x", nullptr }, { "/../app", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto r = serve (c.path);
        if (c.file == nullptr)
        {
            EXPECT_FALSE (r.has_value());
            continue;
        }
        ASSERT_TRUE (r.has_value());
        // The page is served with its start-up text added, so only the marker is checked here.
        // Scripts must come back exactly as they are stored.
        if (juce::String (c.file) == "index.html")
        {
            EXPECT_EQ (r->mimeType, "text/html");
            EXPECT_TRUE (textOf (*r).contains ("window.__GK__"));
        }
        else
        {
            EXPECT_EQ (r->mimeType, "text/javascript");
            EXPECT_EQ (textOf (*r), juce::String (files[c.file]));
        }
    }
}

TEST_F (FixtureFiles, ThePageGetsExactlyTheStartupTextAfterItsFirstHead)
{
    const auto r = serve ("/");
    ASSERT_TRUE (r.has_value());
    // The text goes straight after the first "<head>", and the later "<head>" in the body is left
    // as it was.
    EXPECT_EQ (textOf (*r), juce::String ("<!doctype html><html><head>") + startupFor44100
                                + "<title>t</title></head><body><head>x</body></html>");

    files["index.html"] = "<p>no head</p>";
    // When a page has no <head>, the start-up text is put in front of it.
    EXPECT_EQ (textOf (*serve ("/index.html")), juce::String (startupFor44100) + "<p>no head</p>");

    files.erase ("index.html");
    // Even with no stored page, the root still serves, and what it serves is the start-up text
    // alone.
    EXPECT_EQ (textOf (*serve ("/")), juce::String (startupFor44100));

    // A missing script is not found.
    files.erase ("bridge.js");
    EXPECT_FALSE (serve ("/bridge.js").has_value());
}

TEST_F (FixtureFiles, PageBytesAreCharactersAndTheResultIsUtf8)
{
    // The page's bytes are not decoded as UTF-8. Each byte becomes one character, and the result
    // is encoded as UTF-8 when it is served.
    files["index.html"] = "<head>\xe9</head>";   // one byte, read as one character
    PageResources::StartupValues v;
    v.saved = juce::JSON::parse (juce::String::fromUTF8 (R"({"name":"Caf\u00e9 \ud83d\udc32"})"));
    const auto r = PageResources::serve ("/", [&] { return v; });
    const std::string bytes (reinterpret_cast<const char*> (r->data.data()), r->data.size());
    // The state's JSON text is itself a string literal in the script.
    EXPECT_NE (bytes.find ("\\\"Caf\\\\u00e9 \\\\ud83d\\\\udc32\\\""), std::string::npos);
    // The single 0xE9 byte of the page comes out as the two UTF-8 bytes C3 A9.
    EXPECT_NE (bytes.find ("</script>\xc3\xa9</head>"), std::string::npos);
    // The rate and the standalone flag come from a default StartupValues.
    EXPECT_NE (bytes.find ("sr: 48000,"), std::string::npos);
    EXPECT_NE (bytes.find ("standalone: false"), std::string::npos);
}

// Each string is used as the name, as a property key and as the user text at once. The text
// between the opening <script> and the bridge tag must hold no '<', U+2028 or U+2029.
TEST (StartupScript, NoTextCanChangeThePagesMarkup)
{
    const juce::String ls = juce::String::charToString (0x2028), ps = juce::String::charToString (0x2029);
    const juce::String hostile[] = {
        "</script><script>alert(1)</script>", "<!--<script>", "</SCRIPT>", "<script", "quote \" and ' and \\",
        "line" + ls + "para" + ps, juce::String::fromUTF8 ("\xf0\x9f\x90\x89 emoji"), "</", "<\\/", "\\u003c", "-->",
    };

    for (const auto& h : hostile)
    {
        SCOPED_TRACE (h.toStdString());
        PageResources::StartupValues v;
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", h);
        // An empty string cannot be a juce::Identifier, so the empty case uses "x" as its key.
        o->setProperty (juce::Identifier (h.isEmpty() ? "x" : h), 1);
        v.saved = juce::var (o);
        v.userText = h;
        const auto script = PageResources::startupScript (v);
        const auto inner = script.fromFirstOccurrenceOf ("<script>", false, false).upToLastOccurrenceOf ("</script><script src=", false, false);
        EXPECT_FALSE (inner.containsChar ('<'));
        EXPECT_FALSE (inner.containsChar (0x2028));
        EXPECT_FALSE (inner.containsChar (0x2029));
        EXPECT_TRUE (script.endsWith ("};</script><script src=\"bridge.js\"></script>"));
    }

    EXPECT_EQ (PageResources::scriptSafe ("\"</script><!--\""), "\"\\u003c\\/script>\\u003c!--\"");
}

// The one-pass escaping gives what the four replacements in a row gave, at the ends of the text too.
TEST (StartupScript, EscapingInOnePassMatchesTheReplacements)
{
    const auto ls = juce::String::charToString (0x2028), ps = juce::String::charToString (0x2029);
    const auto byReplacing = [&] (const juce::String& t)
    {
        return t.replace ("</", "<\\/").replace ("<", "\\u003c").replace (ls, "\\u2028").replace (ps, "\\u2029");
    };
    // The cases cover empty text, markers at both ends, repeated and back-to-back markers,
    // multibyte UTF-8 text next to the line and paragraph separators, and long runs.
    const juce::String cases[] = {
        "", "<", "/", "</", "<<</", "a</b<c", "<" + ls, ls + "<" + ps, ps, "x" + ls + ls + "/</",
        juce::String::fromUTF8 ("\xe2\x80\xa7<\xe2\x80\xaa \xe2\x82\xac </ \xf0\x9f\x90\x89"),
        juce::String::repeatedString ("<", 1000) + "/", juce::String::repeatedString ("</", 500),
    };
    for (const auto& c : cases)
        EXPECT_EQ (PageResources::scriptSafe (c), byReplacing (c)) << c;
}

TEST (StartupScript, SampleRateIsWrittenInGeneralNotation)
{
    // Whole rates are written with no ".0", while a fractional rate keeps its fraction. For
    // example, 22050.5 is written as "22050.5".
    const struct { double rate; const char* text; } cases[] = { { 48000, "48000" }, { 44100, "44100" }, { 96000, "96000" }, { 22050.5, "22050.5" } };
    for (const auto& c : cases)
    {
        PageResources::StartupValues v;
        v.sampleRate = c.rate;
        // A default StartupValues gives standalone false, and that flag follows the rate in the
        // prefix.
        EXPECT_TRUE (PageResources::startupScript (v).startsWith (juce::String ("<script>window.__GK__ = { sr: ") + c.text + ", standalone: false, saved: "))
            << PageResources::startupScript (v);
    }
}

TEST (StoredFiles, ScriptsAreServedByteForByteAsTheyStandInTheTree)
{
    // No file source is set here, so serve reads the web folder under GORRAKIN_SOURCE_DIR.
    const auto web = juce::File (GORRAKIN_SOURCE_DIR).getChildFile ("web");
    int found = 0;
    for (const auto* name : { "bridge.js", "app.js", "dsp.js", "ir.js", "presets.js" })
    {
        SCOPED_TRACE (name);
        const auto file = web.getChildFile (name);
        // The "?v=1.0" query must not affect which file is served or its bytes.
        const auto served = PageResources::serve (juce::String ("/") + name + "?v=1.0", [] { return PageResources::StartupValues(); });
        // A script that does not exist in the tree must not be served at all.
        if (! file.existsAsFile())
        {
            EXPECT_FALSE (served.has_value());
            continue;
        }
        ++found;
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (file.loadFileAsData (onDisk));
        ASSERT_TRUE (served.has_value());
        EXPECT_EQ (served->mimeType, "text/javascript");
        // Sizes are compared first, so memcmp never reads past the end of either buffer.
        ASSERT_EQ (served->data.size(), onDisk.getSize());
        EXPECT_EQ (std::memcmp (served->data.data(), onDisk.getData(), onDisk.getSize()), 0);
    }
    // At least three of the five scripts have to exist, so the test cannot pass by finding none of
    // them.
    EXPECT_GE (found, 3);

    // The stored page, when there is one, is served with the start-up text after its first <head>.
    const auto page = web.getChildFile ("index.html");
    const auto served = PageResources::serve ("/", [] { return PageResources::StartupValues(); });
    ASSERT_TRUE (served.has_value());
    const auto startup = PageResources::startupScript (PageResources::StartupValues());
    // A missing page counts as empty text, and insertStartup of empty text gives the start-up
    // script alone, as in the fixture test.
    const auto stored = page.existsAsFile() ? page.loadFileAsString() : juce::String();
    EXPECT_EQ (textOf (*served), PageResources::insertStartup (stored, startup));
}

TEST (ProcessorValues, ServingThePageRefreshesTheUserPresetsText)
{
    // The static is set once, from HOME as it was before this test changed it. A repeated run
    // therefore makes the scratch folder under the first HOME, not inside the previous scratch
    // folder.
    static const juce::File startHome (juce::String::fromUTF8 (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "."));
    const auto home = startHome.getChildFile ("page-resources-scratch");
    home.deleteRecursively();
    home.createDirectory();
    ::unsetenv ("XDG_CONFIG_HOME");
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    GorrakinProcessor p;
    const auto file = getUserPresetsFile();
    // The stored presets hold "</script>", so the next check can see how user text is escaped
    // inside the page.
    p.storeUserPresets (juce::var ("[\"</script>\"]"));
    ASSERT_TRUE (file.existsAsFile());

    auto page = textOf (*PageResources::serveResource (p, "/"));
    EXPECT_TRUE (page.contains ("user: \"[\\\"\\u003c\\/script>\\\"]\" };</script>")) << page;
    // No prepareToPlay has happened yet, so the page shows 48000 and standalone false.
    EXPECT_TRUE (page.contains ("sr: 48000, standalone: false, saved: JSON.parse(\"{"));
    EXPECT_TRUE (page.contains ("\\\"params\\\": {"));

    // Another instance changed the file: the next page load sees it.
    ASSERT_TRUE (file.replaceWithText ("[2]"));
    // Each serveResource call reads the presets file again. It does not reuse what
    // storeUserPresets wrote.
    page = textOf (*PageResources::serveResource (p, "/"));
    EXPECT_TRUE (page.contains ("user: \"[2]\" };"));

    // No file: null, and the processor's copy is empty afterwards.
    ASSERT_TRUE (file.deleteFile());
    page = textOf (*PageResources::serveResource (p, "/index.html"));
    EXPECT_TRUE (page.contains ("user: null };"));
    // Once the file is gone, the page shows null, and the processor's own copy is cleared to an
    // empty string.
    EXPECT_EQ (p.loadUserPresetsForPage(), "");

    // The rate passed to prepareToPlay is the one the next page writes as sr.
    p.prepareToPlay (44100.0, 256);
    EXPECT_TRUE (textOf (*PageResources::serveResource (p, "/")).contains ("sr: 44100, "));
    p.releaseResources();
    home.deleteRecursively();
}
