/*
 * Drives loaded instances through the calls a host makes and checks audio and state: latency after
 * each prepare, silence before any note, peaks under one fixed ceiling, which output layouts are
 * accepted, odd and zero-length blocks, sample-accurate note starts, and state restores, including
 * a refused one and one made while another thread processes. The helpers build MIDI, the host's
 * XML state and the plug-in's own block, which is the string "GK1" followed by the page state
 * written as a JSON string.
 */
#include "HostFixture.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
// The upper bound for every peak measured in this file.
constexpr float ceiling = 0.891250908374786376953125f;

juce::MidiBuffer noteOnAt (int note, int pos, int velocity = 110)
{
    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), pos);
    return m;
}

// Largest magnitude of a block, or -1 when a sample is not finite.
float blockPeak (const juce::AudioBuffer<float>& b)
{
    // Scans every sample of every channel. The -1 result sits below any real peak, so callers'
    // checks for a value of at least 0 also catch NaN or infinity.
    float peak = 0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float s = b.getSample (ch, i);
            if (! std::isfinite (s))
                return -1.0f;
            peak = std::max (peak, std::abs (s));
        }
    return peak;
}

// Plays a note at pos of the first block and renders about seconds of audio; returns the peak.
float playNote (juce::AudioPluginInstance& p, double rate, int block, double seconds, int pos = 0)
{
    // Rounds up so that at least the requested time is rendered: 1.0 s at 48000 Hz in blocks of
    // 256 gives 187.5, so 188 blocks.
    const int blocks = (int) std::ceil (seconds * rate / block);
    // Note 57 is sent only with the first block, so the rest of the render shows how the voice
    // continues.
    return Vst3Plugin::render (p, blocks, block, noteOnAt (57, pos));
}

// The plug-in's own block inside a host state (JUCE's host wraps it in XML as "IComponent").
juce::MemoryBlock componentBlock (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock mem;
    // The host state is the binary form of an XML element whose IComponent child holds the
    // plug-in's block as base64. An unreadable state or a missing child leaves the result empty.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* c = xml->getChildByName ("IComponent"))
            mem.fromBase64Encoding (c->getAllSubText());
    return mem;
}

// A host state carrying the given plug-in block.
juce::MemoryBlock hostStateFor (const juce::MemoryBlock& component)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (state, out);
    return out;
}

// A plug-in block holding the page state json.
juce::MemoryBlock blockFor (const juce::var& json)
{
    juce::MemoryBlock b;
    {
        // The stream writes into b and must be destroyed before b is returned, which is why it
        // sits in its own scope.
        juce::MemoryOutputStream out (b, false);
        // writeString writes the text and a terminating zero byte, so the block starts with
        // "GK1\0" and the JSON begins at byte 4.
        out.writeString ("GK1");
        out.writeString (juce::JSON::toString (json, true));
    }
    return b;
}

juce::var pageStateOf (const juce::MemoryBlock& component)
{
    juce::MemoryInputStream in (component, false);
    // Any block not starting with the "GK1" marker yields a void var, which the tests then detect
    // with isObject.
    if (in.readString() != "GK1")
        return {};
    return juce::JSON::parse (in.readString());
}

juce::AudioProcessor::BusesLayout outputLayout (const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (set);
    return layout;
}
} // namespace

TEST_F (HostTest, ReportsTheLookAheadAsLatencyAfterEachPrepare)
{
    struct Case { double rate; int latency; };
    auto p = Vst3Plugin::load (44100.0, 512);
    ASSERT_NE (p, nullptr);
    // The expected latency grows with the rate: 144 at 96000 Hz is twice the 72 at 48000 Hz. The
    // last case returns to 44100 Hz, so the value must be recomputed on each prepare and not kept
    // from a higher rate.
    for (const auto& c : { Case { 44100, 66 }, Case { 48000, 72 }, Case { 96000, 144 }, Case { 44100, 66 } })
    {
        p->setRateAndBufferSizeDetails (c.rate, 512);
        p->prepareToPlay (c.rate, 512);
        EXPECT_EQ (p->getLatencySamples(), c.latency) << c.rate;
        p->releaseResources();
    }
}

TEST_F (HostTest, TailAndProgramName)
{
    auto p = Vst3Plugin::load();
    ASSERT_NE (p, nullptr);
    EXPECT_NEAR (p->getTailLengthSeconds(), 10.0, 1e-9);
    // One program: JUCE's VST3 wrapper publishes a program list only for more than one.
    EXPECT_LE (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    if (p->getNumPrograms() == 1)
        EXPECT_EQ (p->getProgramName (0), "Gorrakin");
}

TEST_F (HostTest, SilentUntilTheFirstNoteThenAVoiceWithinTheCeiling)
{
    auto p = Vst3Plugin::load (48000.0, 256);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 256);
    // No MIDI for 100 blocks must give output that is exactly zero, not just quiet.
    EXPECT_EQ (Vst3Plugin::render (*p, 100, 256), 0.0f);

    // The note starts 17 samples into the first block, and the rest of the second is rendered
    // after it.
    const float peak = playNote (*p, 48000.0, 256, 1.0, 17);
    EXPECT_GT (peak, 0.01f);
    EXPECT_LE (peak, ceiling);
    p->releaseResources();
}

TEST_F (HostTest, StereoAndMonoOutputAcceptedOthersRefused)
{
    auto p = Vst3Plugin::load();
    ASSERT_NE (p, nullptr);
    EXPECT_TRUE (p->checkBusesLayoutSupported (outputLayout (juce::AudioChannelSet::stereo())));
    EXPECT_TRUE (p->checkBusesLayoutSupported (outputLayout (juce::AudioChannelSet::mono())));
    EXPECT_FALSE (p->checkBusesLayoutSupported (outputLayout (juce::AudioChannelSet::create5point1())));
    EXPECT_FALSE (p->checkBusesLayoutSupported (outputLayout (juce::AudioChannelSet::quadraphonic())));

    // Switching to mono must change the channel count the instance reports, and the buffer below
    // has one channel to match.
    ASSERT_TRUE (p->setBusesLayout (outputLayout (juce::AudioChannelSet::mono())));
    EXPECT_EQ (p->getTotalNumOutputChannels(), 1);
    p->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (1, 256);
    float peak = 0;
    for (int b = 0; b < 200; ++b)
    {
        buffer.clear();
        // Only the first of the 200 blocks carries a note, at sample 5. The later blocks show the
        // voice decaying without any new input.
        auto midi = b == 0 ? noteOnAt (57, 5) : juce::MidiBuffer();
        p->processBlock (buffer, midi);
        const float bp = blockPeak (buffer);
        ASSERT_GE (bp, 0.0f);
        peak = std::max (peak, bp);
    }
    EXPECT_GT (peak, 0.01f);
    EXPECT_LE (peak, ceiling);
    p->releaseResources();
}

TEST_F (HostTest, ActivateProcessDeactivateAcrossRatesAndBlockSizes)
{
    auto p = Vst3Plugin::load (44100.0, 4096);
    ASSERT_NE (p, nullptr);
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int block : { 1, 7, 64, 511, 4096 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (block));
            p->setRateAndBufferSizeDetails (rate, block);
            p->prepareToPlay (rate, block);
            // A block of 1 sample gets only 0.05 s, because each block is a separate call: at
            // 96000 Hz that is 4800 calls. The note sits mid-block, and for a block of 1 that is
            // sample 0.
            const float peak = playNote (*p, rate, block, block == 1 ? 0.05 : 0.3, block / 2);
            EXPECT_GE (peak, 0.0f);
            EXPECT_LE (peak, ceiling);

            // A block of zero samples that carries a note must be handled, and rendering must
            // continue normally afterwards.
            juce::AudioBuffer<float> empty (2, 0);
            juce::MidiBuffer midi = noteOnAt (60, 0);
            p->processBlock (empty, midi);
            EXPECT_GE (Vst3Plugin::render (*p, 4, block), 0.0f);
            p->releaseResources();
        }
    }
    // reactivation after all of that still plays
    p->setRateAndBufferSizeDetails (48000.0, 256);
    p->prepareToPlay (48000.0, 256);
    const float peak = playNote (*p, 48000.0, 256, 1.0);
    EXPECT_GT (peak, 0.01f);
    EXPECT_LE (peak, ceiling);
}

TEST_F (HostTest, NotesInsideTheBlockSoundFromTheirPosition)
{
    auto p = Vst3Plugin::load (48000.0, 1024);
    ASSERT_NE (p, nullptr);
    p->setRateAndBufferSizeDetails (48000.0, 1024);
    p->prepareToPlay (48000.0, 1024);
    const int latency = p->getLatencySamples();
    juce::AudioBuffer<float> buffer (2, 1024);
    buffer.clear();
    auto midi = noteOnAt (57, 600);
    p->processBlock (buffer, midi);
    // Nothing may sound before the note's position plus the reported latency. At 48000 Hz, with a
    // latency of 72, samples 0 to 671 must be exactly zero. The 1024 bound keeps the check inside
    // this block.
    for (int i = 0; i < 600 + latency && i < 1024; ++i)
        ASSERT_EQ (buffer.getSample (0, i), 0.0f) << i;
    EXPECT_GT (Vst3Plugin::render (*p, 40, 1024), 0.0f);
}

TEST_F (HostTest, StateRestoresByteForByteInAFreshInstanceAndPlays)
{
    auto a = Vst3Plugin::load();
    ASSERT_NE (a, nullptr);
    juce::MemoryBlock fresh;
    a->getStateInformation (fresh);
    const auto freshBlock = componentBlock (fresh);
    ASSERT_GE (freshBlock.getSize(), 5u);
    // A freshly loaded instance saves the marker, its zero terminator and then the opening brace
    // of the JSON object.
    EXPECT_EQ (std::string (static_cast<const char*> (freshBlock.getData()), 5), std::string ("GK1\0{", 5));

    // an edited state: shift an octave and another space
    auto json = pageStateOf (freshBlock);
    ASSERT_TRUE (json.isObject());
    EXPECT_EQ (json["name"].toString(), "Wyvern");
    // The edits raise kbShift to 12 and set the selected place to Crypt. They are written back as
    // a new plug-in block, and that block is restored.
    json.getDynamicObject()->setProperty ("kbShift", 12);
    json["place"].getDynamicObject()->setProperty ("sel", "Crypt");
    const auto edited = blockFor (json);
    a->setStateInformation (hostStateFor (edited).getData(), (int) hostStateFor (edited).getSize());
    juce::MemoryBlock saved;
    a->getStateInformation (saved);
    const auto savedBlock = componentBlock (saved);
    // The saved block may hold more than the plug-in's own bytes, so only its leading part, as
    // long as the edited block, is compared.
    ASSERT_GE (savedBlock.getSize(), edited.getSize());
    EXPECT_EQ (juce::MemoryBlock (savedBlock.getData(), edited.getSize()), edited);

    auto b = Vst3Plugin::load();
    ASSERT_NE (b, nullptr);
    b->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    b->getStateInformation (again);
    // The fresh instance restores from the full host state and must save the same plug-in block
    // again, extra bytes included.
    EXPECT_EQ (componentBlock (again), savedBlock);

    b->prepareToPlay (48000.0, 512);
    const float peak = playNote (*b, 48000.0, 512, 1.0);
    EXPECT_GT (peak, 0.01f);
    EXPECT_LE (peak, ceiling);
}

TEST_F (HostTest, RefusedStateLeavesTheInstanceAsItWas)
{
    auto p = Vst3Plugin::load();
    ASSERT_NE (p, nullptr);
    juce::MemoryBlock before;
    p->getStateInformation (before);
    // After the valid marker come 200000 opening brackets, which would be arrays nested that deep.
    // Restoring must reject this block and leave the earlier state in place.
    std::string bomb ("GK1\0", 4);
    bomb.append (200000, '[');
    const auto host = hostStateFor (juce::MemoryBlock (bomb.data(), bomb.size()));
    p->setStateInformation (host.getData(), (int) host.getSize());
    juce::MemoryBlock after;
    p->getStateInformation (after);
    EXPECT_EQ (componentBlock (after), componentBlock (before));
}

// The host restores state on its main thread while its audio thread processes.
TEST_F (HostTest, StateRestoreWhileProcessingOnAnotherThread)
{
    auto p = Vst3Plugin::load (48000.0, 128);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 128);

    juce::MemoryBlock state;
    p->getStateInformation (state);
    auto json = pageStateOf (componentBlock (state));
    ASSERT_TRUE (json.isObject());
    // The four prepared states differ in place and in kbShift: -24, -12, 0 and 12.
    const char* spaces[] = { "Crypt", "Birch Grove", "Pine Forest", "Swamp" };
    std::vector<juce::MemoryBlock> blocks, hostStates;
    for (int i = 0; i < 4; ++i)
    {
        json["place"].getDynamicObject()->setProperty ("sel", spaces[i]);
        json.getDynamicObject()->setProperty ("kbShift", i * 12 - 24);
        blocks.push_back (blockFor (json));
        hostStates.push_back (hostStateFor (blocks.back()));
    }

    std::atomic<bool> stop { false };
    std::atomic<bool> broken { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        int b = 0;
        while (! stop.load())
        {
            buffer.clear();
            // Every 50th block plays a note, with the pitch and the position inside the 128-sample
            // block varying with the block count.
            auto midi = b % 50 == 0 ? noteOnAt (50 + b % 20, b % 128) : juce::MidiBuffer();
            p->processBlock (buffer, midi);
            const float peak = blockPeak (buffer);
            // A non-finite sample or a peak above the ceiling in any block marks the run as
            // broken. The flag is atomic because it is checked from the main thread after join.
            if (peak < 0.0f || peak > ceiling)
                broken = true;
            ++b;
        }
    });

    // Across 300 restores the four states are used in turn, while the audio thread keeps
    // processing. After each restore, the saved block must begin with the block just restored.
    for (int i = 0; i < 300; ++i)
    {
        const auto& h = hostStates[(size_t) (i % 4)];
        p->setStateInformation (h.getData(), (int) h.getSize());
        juce::MemoryBlock out;
        p->getStateInformation (out);
        const auto got = componentBlock (out);
        const auto& want = blocks[(size_t) (i % 4)];
        ASSERT_GE (got.getSize(), want.getSize());
        EXPECT_EQ (juce::MemoryBlock (got.getData(), want.getSize()), want);
    }

    // The audio thread is stopped and joined before the flag is read, so that every block it
    // processed has been counted.
    stop = true;
    audio.join();
    EXPECT_FALSE (broken.load());
}
