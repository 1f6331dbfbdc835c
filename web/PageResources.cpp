#include "web/PageResources.h"

#include "processor/GorrakinProcessor.h"

#include "GorrakinWebData.h"

namespace PageResources
{
namespace
{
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
        std::vector<juce::juce_wchar> chars;
        chars.reserve (block.getSize() + 1);

        for (size_t i = 0; i < block.getSize(); ++i)
            chars.push_back ((juce::juce_wchar) (uint8_t) block[i]);

        chars.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (chars.data()));
    }
}

std::optional<juce::MemoryBlock> storedFile (const juce::String& name)
{
    if (auto& source = fileSourceOverride())
        return source (name);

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

juce::String scriptSafe (const juce::String& json)
{
    // One pass over the UTF-8 bytes, copying the runs between the characters it escapes.
    const auto* text = json.toRawUTF8();
    const auto size = json.getNumBytesAsUTF8();
    juce::MemoryOutputStream out (size + size / 8 + 16);
    size_t runStart = 0;

    const auto escape = [&] (size_t at, size_t length, const char* replacement)
    {
        out.write (text + runStart, at - runStart);
        out << replacement;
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

    out.write (text + runStart, size - runStart);
    return out.toUTF8();
}

juce::String startupScript (const StartupValues& v)
{
    // Characters beyond ASCII are written as \u escapes: the page then reads the same whatever
    // character set the web view assumes for it. Numbers are written in the shortest form that
    // reads back as the same double.
    const auto json = [] (const juce::var& value)
    {
        return juce::JSON::toString (value, juce::JSON::FormatOptions{}
                                                .withSpacing (juce::JSON::Spacing::singleLine)
                                                .withMaxDecimalPlaces (0)
                                                .withEncoding (juce::JSON::Encoding::ascii));
    };
    const auto user = v.userText.isEmpty() ? juce::String ("null") : scriptSafe (json (juce::var (v.userText)));

    // The state goes through JSON.parse: an object literal would take a "__proto__" key as the
    // object's prototype instead of as one of its members.
    const auto saved = "JSON.parse(" + scriptSafe (json (juce::var (json (v.saved)))) + ")";

    return "<script>window.__GK__ = { sr: " + juce::String (v.sampleRate, 0, false)
         + ", standalone: " + (v.standalone ? "true" : "false")
         + ", saved: " + saved
         + ", user: " + user
         + " };</script>"
         + "<script src=\"bridge.js\"></script>";
}

juce::String insertStartup (const juce::String& pageText, const juce::String& startup)
{
    const auto head = pageText.indexOf ("<head>");

    if (head < 0)
        return startup + pageText;

    return pageText.substring (0, head + 6) + startup + pageText.substring (head + 6);
}

std::optional<Resource> serve (const juce::String& path, const std::function<StartupValues()>& valuesForPage)
{
    const auto q = path.indexOfChar ('?');
    const auto noQuery = q < 0 ? path : path.substring (0, q);
    const auto segment = noQuery.substring (noQuery.lastIndexOfChar ('/') + 1);

    if (segment.isEmpty() || segment == "index.html")
    {
        const auto page = storedFile ("index.html");
        const auto text = insertStartup (page.has_value() ? textOfBytes (*page) : juce::String(),
                                         startupScript (valuesForPage()));
        const auto utf8 = text.toUTF8();
        return toResource (utf8.getAddress(), utf8.sizeInBytes() - 1, "text/html");
    }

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

std::optional<Resource> serveResource (GorrakinProcessor& processor, const juce::String& path)
{
    return serve (path, [&processor]
    {
        StartupValues v;
        v.userText = processor.loadUserPresetsForPage();
        v.saved = processor.getSnapshot();
        v.sampleRate = processor.engineSampleRate.load();
        v.standalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
        return v;
    });
}
}
