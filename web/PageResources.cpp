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
    return json.replace ("</", "<\\/")
               .replace ("<", "\\u003c")
               .replace (juce::String::charToString ((juce::juce_wchar) 0x2028), "\\u2028")
               .replace (juce::String::charToString ((juce::juce_wchar) 0x2029), "\\u2029");
}

juce::String startupScript (const StartupValues& v)
{
    // Characters beyond ASCII are written as \u escapes: the page then reads the same whatever
    // character set the web view assumes for it.
    const auto json = [] (const juce::var& value)
    {
        return scriptSafe (juce::JSON::toString (value, juce::JSON::FormatOptions{}
                                                            .withSpacing (juce::JSON::Spacing::singleLine)
                                                            .withMaxDecimalPlaces (15)
                                                            .withEncoding (juce::JSON::Encoding::ascii)));
    };
    const auto user = v.userText.isEmpty() ? juce::String ("null") : json (juce::var (v.userText));
    const auto saved = json (v.saved);

    return "<script>window.__GK__ = { sr: " + juce::String (v.sampleRate, 0, false)
         + ", standalone: " + (v.standalone ? "true" : "false")
         + ", saved: " + saved
         + ", user: " + user
         + (v.load > 0 ? ", load: " + juce::String (v.load) : juce::String())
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

std::optional<Resource> serveResource (GorrakinProcessor& processor, const juce::String& path,
                                       const std::function<int()>& loadForPage)
{
    return serve (path, [&processor, &loadForPage]
    {
        StartupValues v;
        v.load = loadForPage != nullptr ? loadForPage() : 0;
        v.userText = processor.loadUserPresetsForPage();
        v.saved = processor.getSnapshot();
        v.sampleRate = processor.engineSampleRate.load();
        v.standalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
        return v;
    });
}
}
