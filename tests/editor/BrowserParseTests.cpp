// The served page as a real browser parses it: hostile texts in the state and the user presets
// arrive unchanged and leave the page's markup alone.
#include "web/PageResources.h"

#include <gtest/gtest.h>

namespace
{
// Absolute path of the browser binary. Both tests assert that it exists before anything else, so a
// missing browser fails a test instead of skipping it.
const char* chromium = "/usr/bin/chromium";

// Reports what the page received, Base64 of its UTF-8 JSON, as the text of an element.
const char* fixturePage = R"(<!doctype html><html><head><title>fixture</title></head><body><p>body</p>
<script>
(function () {
  var g = window.__GK__ || null;
  var out = { gk: g, scripts: document.scripts.length, ran: true, bodyText: document.body.firstElementChild.textContent };
  var bytes = new TextEncoder().encode(JSON.stringify(out)), bin = '';
  for (var i = 0; i < bytes.length; i++) bin += String.fromCharCode(bytes[i]);
  var pre = document.createElement('pre');
  pre.textContent = 'GKOUT:' + btoa(bin) + ':GKOUT';
  document.body.appendChild(pre);
})();
</script></body></html>)";

// Writes html to a temporary .html file and runs headless Chromium on its file URL with
// --dump-dom. It then cuts the fixture's Base64 report out of the dumped DOM and parses it as
// JSON. It returns a void var when the process cannot start, the markers are absent or the Base64
// does not decode. diagnostics always receives the last 3000 characters of the dump, so a failed
// assertion can show how the page ended.
juce::var runInChromium (const juce::String& html, juce::String& diagnostics)
{
    juce::TemporaryFile page (".html");
    // A second temporary path serves as the browser's user data directory, so no run shares a
    // profile. It is removed with deleteRecursively because the browser fills it as a directory,
    // not a file.
    const juce::TemporaryFile profile;
    page.getFile().replaceWithText (html, false, false, nullptr);

    juce::ChildProcess proc;
    const juce::StringArray args { chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                   "--user-data-dir=" + profile.getFile().getFullPathName(),
                                   "--dump-dom", juce::URL (page.getFile()).toString (false) };
    if (! proc.start (args, juce::ChildProcess::wantStdOut))
        return {};

    // All of stdout is read before the wait. The wait only reaps the process, giving up after 60
    // seconds.
    const auto dom = proc.readAllProcessOutput();
    proc.waitForProcessToFinish (60000);
    profile.getFile().deleteRecursively();
    diagnostics = dom.getLastCharacters (3000);

    // The fixture's pre element serialises as "<pre>GKOUT:" + Base64 + ":GKOUT". The Base64
    // alphabet has no ':' or '<', so the first ":GKOUT" after the opening marker ends the payload.
    const auto b64 = dom.fromFirstOccurrenceOf ("<pre>GKOUT:", false, false).upToFirstOccurrenceOf (":GKOUT", false, false);
    juce::MemoryOutputStream json;
    // The page put one UTF-8 byte per character through btoa. Decoding back to bytes and reading
    // them as UTF-8 therefore restores non-ASCII texts exactly.
    if (b64.isEmpty() || ! juce::Base64::convertFromBase64 (json, b64))
        return {};

    return juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (json.getData()), (int) json.getDataSize()));
}
// The fixture page served with v, as Chromium runs it.
juce::var servedFixtureInChromium (const PageResources::StartupValues& v, juce::String& diagnostics)
{
    // Only "index.html" resolves, to the fixture page, so serve ("/") wraps the fixture with what
    // it adds for v. The source is reset to nullptr straight after serving, so nothing outside
    // this call sees the fixture.
    PageResources::setFileSourceForTests ([] (const juce::String& name) -> std::optional<juce::MemoryBlock>
    {
        if (name != "index.html")
            return std::nullopt;
        return juce::MemoryBlock (fixturePage, std::strlen (fixturePage));
    });
    const auto served = PageResources::serve ("/", [&] { return v; });
    PageResources::setFileSourceForTests (nullptr);

    // A failed serve returns a void var and leaves diagnostics untouched, so the caller's message
    // shows an empty DOM.
    if (! served.has_value())
        return {};

    // The served body is raw bytes. It is read as UTF-8 so that the non-ASCII test texts reach the
    // browser as the server produced them.
    const auto html = juce::String::fromUTF8 (reinterpret_cast<const char*> (served->data.data()), (int) served->data.size());
    return runInChromium (html, diagnostics);
}
} // namespace

TEST (BrowserParse, ThePageGetsTheMembersAndNumbersTheProcessorHolds)
{
    ASSERT_TRUE (juce::File (chromium).existsAsFile()) << "scripts/setup.sh installs chromium";

    PageResources::StartupValues v;
    // The doubles cover the largest finite value, the smallest subnormal, the negative of the
    // smallest normal, and fractions with no exact binary form. 1e21 is where JavaScript's
    // number-to-string switches to exponent form.
    v.saved = juce::JSON::parse (R"({"__proto__": {"params": {"pitch": 333}, "kbShift": 12}, "name": "n",
                                    "big": 1.7976931348623157e308, "third": 0.3333333333333333, "tenth": 0.1,
                                    "tiny": 5e-324, "neg": -2.2250738585072014e-308, "list": [1e21, 123456789.123]})");
    // Guards the literal itself: if it failed to parse, every later check would compare void
    // values.
    ASSERT_TRUE (v.saved.isObject());

    juce::String dom;
    const auto out = servedFixtureInChromium (v, dom);
    ASSERT_TRUE (out.isObject()) << "the page's own script did not report; DOM: " << dom;
    // gk is window.__GK__ as the page's script saw it. saved here is therefore the state after
    // serve's encoding, the browser's parse and the page's JSON.stringify.
    const auto& saved = out["gk"]["saved"];

    // "__proto__" is a member like any other, not the object's prototype.
    ASSERT_TRUE (saved.hasProperty ("__proto__")) << dom;
    EXPECT_EQ ((int) saved["__proto__"]["params"]["pitch"], 333);
    EXPECT_EQ ((int) saved["__proto__"]["kbShift"], 12);

    // Every double arrives as itself: the page reports what it got, and the report is exact too.
    for (const auto* key : { "big", "third", "tenth", "tiny", "neg" })
    {
        SCOPED_TRACE (key);
        // A value that came back integral would fail here before the equality check.
        ASSERT_TRUE (saved[key].isDouble()) << juce::JSON::toString (saved, true);
        EXPECT_EQ ((double) saved[key], (double) v.saved[key]);
    }
    EXPECT_EQ ((double) saved["list"][0], 1e21);
    EXPECT_EQ ((double) saved["list"][1], 123456789.123);
}

TEST (BrowserParse, HostileTextsArriveUnchanged)
{
    ASSERT_TRUE (juce::File (chromium).existsAsFile()) << "scripts/setup.sh installs chromium";

    // The texts include closing script tags in several letter cases and spacings, comment openers,
    // quotes and backslashes, and U+2028 and U+2029, which older JavaScript does not allow raw
    // inside string literals. They also include non-ASCII text and entity-like text.
    const juce::String hostile[] = {
        "</script><script>alert(1)</script>",
        "<!--<script>",
        "<!-- a comment -->",
        "</SCRIPT >",
        "<script>x</script>",
        "quotes \" ' ` and \\ backslash \\u003c",
        "line" + juce::String::charToString (0x2028) + "sep" + juce::String::charToString (0x2029) + "end",
        juce::String::fromUTF8 ("emoji \xf0\x9f\x90\x89 and \xc3\xa9"),
        "]]> </ < > &amp; &lt;",
    };

    // The object is owned by the var it is wrapped in below, through reference counting.
    auto* saved = new juce::DynamicObject();
    juce::Array<juce::var> list;
    for (int i = 0; i < (int) std::size (hostile); ++i)
    {
        list.add (hostile[i]);
        // Each text is also a member name with its index as value, so escaping is checked on keys
        // as well as values.
        saved->setProperty (hostile[i], i);
    }
    saved->setProperty ("name", hostile[0]);
    saved->setProperty ("list", list);

    PageResources::StartupValues v;
    v.saved = juce::var (saved);
    // The user text is the list's JSON plus the comment opener on a line of its own. This carries
    // the same texts through the user-presets channel, outside the state.
    v.userText = juce::JSON::toString (juce::var (list), true) + "\n" + hostile[1];

    juce::String dom;
    const auto out = servedFixtureInChromium (v, dom);
    ASSERT_TRUE (out.isObject()) << "the page's own script did not report; DOM: " << dom;

    // ran and a bodyText of "body" show that the page's own script executed and the first
    // paragraph was not replaced by markup from the texts.
    EXPECT_TRUE ((bool) out["ran"]);
    EXPECT_EQ ((int) out["scripts"], 3);   // the start-up script, bridge.js and the page's own
    EXPECT_EQ (out["bodyText"].toString(), "body");

    const auto& gk = out["gk"];
    ASSERT_TRUE (gk.isObject());
    EXPECT_EQ ((int) gk["sr"], 48000);
    EXPECT_FALSE ((bool) gk["standalone"]);
    EXPECT_EQ (gk["user"].toString(), v.userText);
    EXPECT_EQ (gk["saved"]["name"].toString(), hostile[0]);
    ASSERT_EQ (gk["saved"]["list"].size(), (int) std::size (hostile));
    for (int i = 0; i < (int) std::size (hostile); ++i)
    {
        SCOPED_TRACE (hostile[i].toStdString());
        EXPECT_EQ (gk["saved"]["list"][i].toString(), hostile[i]);
        // Lookup through an Identifier needs the member name to match the text exactly.
        EXPECT_EQ ((int) gk["saved"][juce::Identifier (hostile[i])], i);
    }
}
