// Blocks whose trailer of JUCE's private data (the wrapper's bypass state) is damaged: the wrapper
// once trusted its size field and its contents.
#include "HostFixture.h"

#include <cstdint>
#include <string>

namespace
{
const std::string identifier = "JUCEPrivateData";

juce::MemoryBlock hostStateWith (const std::string& component)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")
        ->addTextElement (juce::MemoryBlock (component.data(), component.size()).toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (state, out);
    return out;
}

std::string int64le (uint64_t v)
{
    std::string s;
    for (int i = 0; i < 8; ++i)
        s.push_back ((char) ((v >> (8 * i)) & 0xff));
    return s;
}

// The page state of an instance, read from its saved host state.
juce::var pageStateOf (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()))
        if (auto* c = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (c->getAllSubText());
    juce::MemoryInputStream in (component, false);
    if (in.readString() != "GK1")
        return {};
    return juce::JSON::parse (in.readString());
}

const std::string plugInBlock = std::string ("GK1\0", 4) + R"({"kbShift":12,"place":{"sel":"Crypt"}})" + std::string (1, '\0');
} // namespace

// A trailer whose size claims more than the block holds is no trailer: the block is the plug-in's.
TEST_F (HostTest, ImpossiblePrivateDataSizeCountsAsNoTrailer)
{
    const auto withTrailer = [] (uint64_t claimed, const std::string& data = {}) {
        return plugInBlock + int64le (0) + data + int64le (claimed) + identifier;
    };
    const auto size = (uint64_t) withTrailer (0).size();

    for (const uint64_t claimed : { size - 30, size, (uint64_t) 1 << 31, (uint64_t) 1 << 40, ~(uint64_t) 0, ~(uint64_t) 0 - 22 })
    {
        auto p = Vst3Plugin::load();
        ASSERT_NE (p, nullptr);
        const auto state = hostStateWith (withTrailer (claimed));
        p->setStateInformation (state.getData(), (int) state.getSize());
        const auto page = pageStateOf (*p);
        EXPECT_EQ ((int) page["kbShift"], 12) << claimed;
        EXPECT_EQ (page["place"]["sel"].toString(), "Crypt") << claimed;

        p->prepareToPlay (48000.0, 512);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 110), 0);
        EXPECT_GT (Vst3Plugin::render (*p, 40, 512, midi), 0.0f);
    }

    // a trailer that fits is still one: only the plug-in's part reaches the plug-in
    auto p = Vst3Plugin::load();
    ASSERT_NE (p, nullptr);
    const auto state = hostStateWith (withTrailer (0));
    p->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ ((int) pageStateOf (*p)["kbShift"], 12);
}

// Private data that is not what the wrapper writes (here a tree nested half a million deep, which
// read as a tree exhausted the stack) is ignored; the plug-in's block is still taken.
TEST_F (HostTest, UnrecognisedPrivateDataIsIgnored)
{
    std::string deep;
    for (int i = 0; i < 500000; ++i)
        deep += std::string ("a\0\x00\x01\x01", 5);   // a tree of type "a": no properties, one child

    for (const auto& data : { deep, std::string ("\x01\x02\x03", 3), std::string() })
    {
        auto p = Vst3Plugin::load();
        ASSERT_NE (p, nullptr);
        const auto block = plugInBlock + int64le (0) + data + int64le (data.size()) + identifier;
        const auto state = hostStateWith (block);
        p->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ ((int) pageStateOf (*p)["kbShift"], 12) << data.size();
    }
}
