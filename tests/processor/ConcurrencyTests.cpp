/*
 * Runs an audio thread, a host thread calling setStateInformation and this thread taking page
 * snapshots and state blocks, all at once. Four page states differ in place, kbShift and pitch,
 * and each is encoded as "GK1" followed by its JSON. Every saved block must equal one of those
 * four exactly, every place read must be one of the four names, and audio output must stay finite
 * under the ceiling.
 */
#include "ProcessorTestAccess.h"

#include "processor/DefaultPageState.h"

#include <atomic>
#include <cmath>
#include <thread>

// Processing, host state calls from a second thread and page snapshots on this one, all at once:
// nothing crashes, every output is finite within the ceiling, and every saved block is one of those given.
TEST (Concurrency, StateCallsFromTwoThreadsWhileProcessing)
{
    GorrakinProcessor p;
    p.prepareToPlay (48000.0, 128);

    std::vector<juce::var> states;
    std::vector<juce::MemoryBlock> blocks;
    const char* spaces[] = { "Crypt", "Birch Grove", "Swamp", "Pine Forest" };
    for (int i = 0; i < 4; ++i)
    {
        auto s = juce::JSON::parse (defaultPageState);
        s["place"].getDynamicObject()->setProperty ("sel", spaces[i]);
        s.getDynamicObject()->setProperty ("kbShift", i * 12 - 24);
        s["params"].getDynamicObject()->setProperty ("pitch", 200 + i * 50);
        states.push_back (s);
        juce::MemoryBlock b;
        {
            juce::MemoryOutputStream out (b, false);
            // writeString writes each string with a terminating zero, so the block is the tag, a
            // zero, the JSON and a zero.
            out.writeString ("GK1");
            out.writeString (juce::JSON::toString (s, true));
        }
        blocks.push_back (b);
    }

    std::atomic<bool> stop { false }, broken { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        for (int b = 0; ! stop.load(); ++b)
        {
            juce::MidiBuffer midi;
            if (b % 40 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + b % 24, (juce::uint8) 100), b % 128);
            p.processBlock (buffer, midi);
            const float peak = buffer.getMagnitude (0, 128);
            if (! std::isfinite (peak) || peak > 0.891250908374786376953125f)
                broken = true;
        }
    });

    std::thread host ([&]
    {
        for (int i = 0; i < 300; ++i)
        {
            const auto& b = blocks[(size_t) (i % 4)];
            p.setStateInformation (b.getData(), (int) b.getSize());
        }
    });

    bool allKnown = true;
    for (int i = 0; i < 300; ++i)
    {
        // The snapshot uses a state offset by one from the host's index, so this thread and the
        // host write different states.
        p.takePageSnapshot (states[(size_t) ((i + 1) % 4)], juce::var());
        juce::MemoryBlock out;
        p.getStateInformation (out);
        bool known = false;
        for (const auto& b : blocks)
            known = known || out == b;
        allKnown = allKnown && known;
        const auto place = p.getPlace();
        EXPECT_TRUE (place.sel == "Crypt" || place.sel == "Birch Grove" || place.sel == "Swamp"
                     || place.sel == "Pine Forest");
    }

    host.join();
    // The audio thread stops only after the host has finished, so every restore overlaps
    // processing.
    stop = true;
    audio.join();
    EXPECT_TRUE (allKnown);
    EXPECT_FALSE (broken.load());
    EXPECT_EQ (p.stateVersion.load(), 301);
}
