/*
 * Runs a processor with the place turned off. It checks that note-off and pedal messages handed to
 * processBlockBypassed still release the key, while the output stays silent and the MIDI buffer is
 * consumed. run returns each block's peak, and events spaces messages one sample apart.
 */
#include "ProcessorTestAccess.h"

namespace
{
juce::MidiBuffer events (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer m;
    int at = 0;
    for (const auto& msg : messages)
        m.addEvent (msg, at++);
    return m;
}

// Returns the peak over the whole buffer after processing.
float run (GorrakinProcessor& p, juce::AudioBuffer<float>& buf, juce::MidiBuffer m = {})
{
    p.processBlock (buf, m);
    return buf.getMagnitude (0, buf.getNumSamples());
}
} // namespace

// Host MIDI sent while the host bypasses the instrument still reaches the keys: nothing sticks.
TEST (Bypass, NoteOffsAndPedalWhileBypassedAreHonoured)
{
    struct Case { const char* what; bool pedal; };
    for (const auto& c : { Case { "note-off", false }, Case { "pedal lifted after the note-off", true } })
    {
        SCOPED_TRACE (c.what);
        GorrakinProcessor p;
        p.applyPlace (juce::JSON::parse (R"({"on":false})"));
        p.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buf (2, 256);

        run (p, buf, events ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110) }));
        if (c.pedal)
            run (p, buf, events ({ juce::MidiMessage::controllerEvent (1, 64, 127) }));
        float playing = 0;
        for (int b = 0; b < 20; ++b)
            playing = std::max (playing, run (p, buf));
        ASSERT_GT (playing, 0.01f);

        auto m = c.pedal ? events ({ juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::controllerEvent (1, 64, 0) })
                         : events ({ juce::MidiMessage::noteOff (1, 60) });
        // The bypassed block must be silent, must empty the MIDI buffer and must clear the held
        // key.
        p.processBlockBypassed (buf, m);
        EXPECT_EQ (buf.getMagnitude (0, 256), 0.0f);
        EXPECT_TRUE (m.isEmpty());
        EXPECT_FALSE (p.heldKeys[60].load());
        EXPECT_FALSE (TA::noteDown (p, 60 + 64));
        for (int b = 0; b < 10; ++b)
        {
            juce::MidiBuffer none;
            p.processBlockBypassed (buf, none);
        }

        // two seconds after the release the voice has died away
        float rest = 0;
        // 375 blocks of 256 samples at 48 kHz make 2 s.
        for (int b = 0; b < 375; ++b)
            rest = run (p, buf);
        EXPECT_LT (rest, 1e-3f);
        // Bypassing must leave the reported latency at 72 samples.
        EXPECT_EQ (p.getLatencySamples(), 72);
    }
}
