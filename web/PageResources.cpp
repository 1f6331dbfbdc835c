/*
 * Serves the web editor's files by name, from the resources compiled into the program or from a
 * function set for tests. Script requests return the stored bytes as they are. A request for the
 * page builds index.html with a start-up script inserted after its first "<head>". That script
 * assigns window.__GK__ from StartupValues, which serveResource fills from the processor. Values
 * going into the script are JSON, escaped so they cannot close the script element early.
 */
#include "web/PageResources.h"

#include "processor/GorrakinProcessor.h"

#include "GorrakinWebData.h"

#include <cstring>

namespace PageResources
{
namespace
{
    // A function-local static exists on first use whatever the order of static initialisation;
    // storedFile and setFileSourceForTests share it, and an empty function means no override.
    std::function<std::optional<juce::MemoryBlock> (const juce::String&)>& fileSourceOverride()
    {
        static std::function<std::optional<juce::MemoryBlock> (const juce::String&)> source;
        return source;
    }

    Resource toResource (const void* data, size_t size, const char* mimeType)
    {
        Resource r;
        const auto* bytes = static_cast<const std::byte*> (data);
        r.data.assign (bytes, bytes + size);
        r.mimeType = mimeType;
        return r;
    }

    // One character per byte.
    juce::String textOfBytes (const juce::MemoryBlock& block)
    {
        // Each byte becomes the character with that code: byte 0x41 gives 'A' and byte 0xE9 gives
        // U+00E9.
        std::vector<juce::juce_wchar> chars;
        chars.reserve (block.getSize() + 1);

        for (size_t i = 0; i < block.getSize(); ++i)
            chars.push_back ((juce::juce_wchar) (uint8_t) block[i]);

        // CharPointer_UTF32 reads up to a zero, so this terminator is needed; a zero byte inside
        // the block would end the text there as well.
        chars.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (chars.data()));
    }
}

std::optional<juce::MemoryBlock> storedFile (const juce::String& name)
{
    // When an override is set it answers alone: the compiled resources are not searched, even when
    // it returns nothing.
    if (auto& source = fileSourceOverride())
        return source (name);

    // A linear scan comparing each resource's original file name; the first match wins.
    for (int i = 0; i < GorrakinWeb::namedResourceListSize; ++i)
    {
        const auto* resourceName = GorrakinWeb::namedResourceList[i];

        if (name == GorrakinWeb::getNamedResourceOriginalFilename (resourceName))
        {
            int size = 0;
            const auto* data = GorrakinWeb::getNamedResource (resourceName, size);
            return juce::MemoryBlock (data, (size_t) size);
        }
    }

    return std::nullopt;
}

void setFileSourceForTests (std::function<std::optional<juce::MemoryBlock> (const juce::String&)> source)
{
    fileSourceOverride() = std::move (source);
}

namespace
{
    // Writes json so that it can stand inside a script element, in one pass over its UTF-8 bytes
    // that copies the runs between the characters it escapes.
    void writeScriptSafe (juce::MemoryOutputStream& out, const juce::String& json)
    {
        const auto* text = json.toRawUTF8();
        const auto size = json.getNumBytesAsUTF8();
        size_t runStart = 0;

        // Writes the unescaped run up to at, then the replacement, and moves runStart past the
        // length bytes it replaces.
        const auto escape = [&] (size_t at, size_t length, const char* replacement)
        {
            out.write (text + runStart, at - runStart);
            out.write (replacement, std::strlen (replacement));
            runStart = at + length;
        };

        for (size_t i = 0; i < size; ++i)
        {
            const auto c = (uint8_t) text[i];

            if (c == '<')
                escape (i, 1, text[i + 1] == '/' ? "\\u003c\\" : "\\u003c");
            else if (c == 0xe2 && i + 2 < size && (uint8_t) text[i + 1] == 0x80
                     && ((uint8_t) text[i + 2] == 0xa8 || (uint8_t) text[i + 2] == 0xa9))
                escape (i, 3, (uint8_t) text[i + 2] == 0xa8 ? "\\u2028" : "\\u2029");
        }

        // Writes the run after the last escape, or the whole text when nothing was escaped.
        out.write (text + runStart, size - runStart);
    }

    // Characters beyond ASCII are written as \u escapes: the page then reads the same whatever
    // character set the web view assumes for it. Numbers are written in the shortest form that
    // reads back as the same double.
    juce::String jsonOf (const juce::var& value)
    {
        return juce::JSON::toString (value, juce::JSON::FormatOptions{}
                                                .withSpacing (juce::JSON::Spacing::singleLine)
                                                .withMaxDecimalPlaces (0)
                                                .withEncoding (juce::JSON::Encoding::ascii));
    }

    void writeStartup (juce::MemoryOutputStream& out, const StartupValues& v)
    {
        out << "<script>window.__GK__ = { sr: " << juce::String (v.sampleRate, 0, false)
            << ", standalone: " << (v.standalone ? "true" : "false");

        // The state goes through JSON.parse: an object literal would take a "__proto__" key as the
        // object's prototype instead of as one of its members.
        out << ", saved: JSON.parse(";
        // Encoded twice: a saved value {"a":1} becomes the text {"a":1}, then the string literal
        // "{\"a\":1}", which JSON.parse turns back into the object.
        writeScriptSafe (out, jsonOf (juce::var (jsonOf (v.saved))));
        out << "), user: ";

        // An empty text is written as null rather than as an empty string.
        if (v.userText.isEmpty())
            out << "null";
        else
            writeScriptSafe (out, jsonOf (juce::var (v.userText)));

        // A load of zero or less is left out, so the page's load member is undefined.
        if (v.load > 0)
            out << ", load: " << juce::String (v.load);

        // bridge.js comes after the assignment, so it can already read window.__GK__ when it runs.
        out << " };</script><script src=\"bridge.js\"></script>";
    }

    // The page text's UTF-8 bytes with the start-up text after its first "<head>", or in front.
    void writePage (juce::MemoryOutputStream& out, const juce::String& pageText, const StartupValues& v)
    {
        const auto* text = pageText.toRawUTF8();
        const auto* head = std::strstr (text, "<head>");
        // The split falls just past the 6 characters of "<head>": for "<html><head><title>" it is
        // 12. When there is no "<head>", 0 puts the script in front. The match is case-sensitive,
        // so "<HEAD>" is not found.
        const auto split = head == nullptr ? (size_t) 0 : (size_t) (head - text) + 6;

        out.write (text, split);
        writeStartup (out, v);
        out.write (text + split, std::strlen (text + split));
    }
}

juce::String scriptSafe (const juce::String& json)
{
    // Reserves 16 extra bytes as room for the escapes.
    juce::MemoryOutputStream out (json.getNumBytesAsUTF8() + 16);
    writeScriptSafe (out, json);
    return out.toUTF8();
}

juce::String startupScript (const StartupValues& v)
{
    juce::MemoryOutputStream out;
    writeStartup (out, v);
    return out.toUTF8();
}

juce::String insertStartup (const juce::String& pageText, const juce::String& startup)
{
    // Same placement as writePage but on juce::String: indexOf counts characters, not UTF-8 bytes.
    const auto head = pageText.indexOf ("<head>");

    if (head < 0)
        return startup + pageText;

    return pageText.substring (0, head + 6) + startup + pageText.substring (head + 6);
}

std::optional<Resource> serve (const juce::String& path, const std::function<StartupValues()>& valuesForPage)
{
    const auto q = path.indexOfChar ('?');
    const auto noQuery = q < 0 ? path : path.substring (0, q);
    // "/sub/index.html?v=2" gives noQuery "/sub/index.html" and segment "index.html". The folders
    // are ignored, and "/" gives an empty segment, which serves the page.
    const auto segment = noQuery.substring (noQuery.lastIndexOfChar ('/') + 1);

    if (segment.isEmpty() || segment == "index.html")
    {
        const auto page = storedFile ("index.html");
        const auto values = valuesForPage();
        juce::MemoryOutputStream out;
        // Without a stored index.html the page is only the start-up script.
        writePage (out, page.has_value() ? textOfBytes (*page) : juce::String(), values);
        return toResource (out.getData(), out.getDataSize(), "text/html");
    }

    // Only these five names are served; any other stored file, or any other extension, gets
    // nothing.
    for (const auto* name : { "bridge.js", "app.js", "dsp.js", "ir.js", "presets.js" })
    {
        if (segment == name)
        {
            if (const auto file = storedFile (name))
                return toResource (file->getData(), file->getSize(), "text/javascript");

            return std::nullopt;
        }
    }

    return std::nullopt;
}

std::optional<Resource> serveResource (GorrakinProcessor& processor, const juce::String& path,
                                       const std::function<int()>& loadForPage)
{
    // The lambda holds references to the arguments; serve calls it before returning, while they
    // are still alive.
    return serve (path, [&processor, &loadForPage]
    {
        StartupValues v;
        // Without a loadForPage function the load is 0, so the script leaves load out.
        v.load = loadForPage != nullptr ? loadForPage() : 0;
        v.userText = processor.loadUserPresetsForPage();
        v.saved = processor.getSnapshot();
        v.sampleRate = processor.engineSampleRate.load();
        v.standalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
        return v;
    });
}
}
