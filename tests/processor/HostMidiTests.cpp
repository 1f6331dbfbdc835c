/*
 * Feeds MIDI to a processor through processBlock and compares the result with an engine driven by
 * hand. DryProcessor seeds its engine the same way referenceEngine builds one, so the two renders
 * can be compared sample by sample. The tests cover sample-accurate timing, the order of events at
 * one position, the held-key table, the sustain pedal, the all-off controllers, the keyboard
 * shift, controller values, truncated messages and zero-length blocks.
 */
#include "ProcessorTestAccess.h"

#include <algorithm>
#include <cmath>

namespace
{
// An unprepared processor with the reverb off: its output is the engine's render, unmixed and unlimited.
struct DryProcessor
{
    DryProcessor()
    {
        // Turns the reverb off, so the output can be compared directly with a bare engine render.
        p.applyPlace (juce::JSON::parse (R"({"on":false})"));
        // Seed 1234 matches referenceEngine, so both engines start from the same random state.
        TA::seedEngine (p, 1234);
    }

    // Processes one stereo block of n samples with the given events; returns the buffer.
    juce::AudioBuffer<float> run (int n, juce::MidiBuffer midi = {})
    {
        // Allocates at least one sample so the buffer has storage even when n is 0.
        juce::AudioBuffer<float> buffer (2, std::max (n, 1));
        buffer.clear();
        // Shrinks to n samples while keeping the allocation, so a zero-sample block still has
        // valid channel pointers.
        buffer.setSize (2, n, true, true, true);
        p.processBlock (buffer, midi);
        // The processor produces no MIDI, so processBlock must leave the event buffer empty.
        EXPECT_TRUE (midi.isEmpty());
        return buffer;
    }

    // Collects the n of each entry of the engine's vk, in the order the engine holds them.
    std::vector<int> voiceKeys()
    {
        std::vector<int> keys;
        for (const auto& k : TA::engine (p).vk)
            keys.push_back (k.n);
        return keys;
    }

    GorrakinProcessor p;
};

// Adds each message at its paired sample position.
juce::MidiBuffer events (std::initializer_list<std::pair<juce::MidiMessage, int>> list)
{
    juce::MidiBuffer m;
    for (const auto& [msg, pos] : list)
        m.addEvent (msg, pos);
    return m;
}

juce::MidiMessage on (int note, int vel = 100) { return juce::MidiMessage::noteOn (1, note, (juce::uint8) vel); }
juce::MidiMessage off (int note) { return juce::MidiMessage::noteOff (1, note, (juce::uint8) 64); }
// Uses channel 3 on purpose: controllers on a channel other than the notes' channel 1 must still
// apply.
juce::MidiMessage cc (int number, int value) { return juce::MidiMessage::controllerEvent (3, number, value); }

// The engine a DryProcessor starts from, rendered by hand.
std::unique_ptr<Engine> referenceEngine (GorrakinProcessor& p)
{
    // 48000 Hz is the rate a new processor starts at, and the snapshot supplies the same page
    // state the processor applied.
    return TA::makeEngine (48000.0, 1234, p.getSnapshot());
}
} // namespace

TEST (HostMidi, EventsApplyAtTheirSamplePosition)
{
    // Tests the first sample, the last sample and positions in between. Each position needs a
    // fresh processor, so no note carries over.
    for (int pos : { 0, 1, 31, 32, 100, 255 })
    {
        SCOPED_TRACE (pos);
        DryProcessor d;
        const auto out = d.run (256, events ({ { on (60), pos } }));

        auto ref = referenceEngine (d.p);
        std::vector<float> l (256), r (256);
        // The reference renders the samples before the event, strikes the note, then renders the
        // rest. Exact equality proves the note starts on its own sample.
        if (pos > 0)
            ref->render (l.data(), r.data(), pos);
        ref->noteOn (60, 100);
        ref->render (l.data() + pos, r.data() + pos, 256 - pos);

        for (int i = 0; i < 256; ++i)
        {
            ASSERT_EQ (out.getSample (0, i), l[(size_t) i]) << i;
            ASSERT_EQ (out.getSample (1, i), r[(size_t) i]) << i;
        }
    }
}

// An event at 500 in a 64-sample block leaves the block silent, like a block with no events, but
// the note is down afterwards. An event at -5 sounds the same as one at 0.
TEST (HostMidi, PositionsPastTheBlockApplyAfterItAndNegativeCountsAsZero)
{
    DryProcessor late;
    const auto lateOut = late.run (64, events ({ { on (60), 500 } }));
    DryProcessor none;
    const auto noneOut = none.run (64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (lateOut.getSample (0, i), noneOut.getSample (0, i));
    EXPECT_EQ (late.voiceKeys(), std::vector<int> { 60 });
    EXPECT_TRUE (late.p.heldKeys[60].load());

    DryProcessor early;
    juce::MidiBuffer m;
    m.addEvent (on (60), -5);
    const auto earlyOut = early.run (64, m);
    DryProcessor zero;
    const auto zeroOut = zero.run (64, events ({ { on (60), 0 } }));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (earlyOut.getSample (0, i), zeroOut.getSample (0, i));
}

// An on and an off at the same position cancel. On 62, on 60, off 62 leaves only 60, so buffer
// order decides.
TEST (HostMidi, EventsAtOnePositionApplyInBufferOrder)
{
    DryProcessor a;
    a.run (64, events ({ { on (60), 10 }, { off (60), 10 } }));
    EXPECT_TRUE (a.voiceKeys().empty());
    EXPECT_FALSE (a.p.heldKeys[60].load());

    DryProcessor b;
    b.run (64, events ({ { on (62), 10 }, { on (60), 10 }, { off (62), 10 } }));
    EXPECT_EQ (b.voiceKeys(), std::vector<int> { 60 });
}

TEST (HostMidi, NoteStatesFollowTheKeyTable)
{
    DryProcessor d;
    d.run (32, events ({ { on (60), 0 } }));
    EXPECT_TRUE (TA::noteDown (d.p, 124));
    EXPECT_TRUE (d.p.heldKeys[60].load());

    // velocity 0 is a release, the release velocity is ignored
    d.run (32, events ({ { on (61), 0 }, { on (61, 0), 5 } }));
    EXPECT_FALSE (d.p.heldKeys[61].load());
    EXPECT_EQ (d.voiceKeys(), std::vector<int> { 60 });

    // a release of a key that is not down calls nothing: the engine's keys stay as they are
    auto& e = TA::engine (d.p);
    // Pushes an entry for key 70 straight into the engine. This shows that a note off for a key
    // the processor never saw leaves the engine alone. The pop restores the state.
    e.vk.push_back ({ 70, 0.5 });
    d.run (32, events ({ { off (70), 0 } }));
    EXPECT_EQ (d.voiceKeys(), (std::vector<int> { 60, 70 }));
    e.vk.pop_back();

    // re-strike: still one voice key, still held
    d.run (32, events ({ { on (60, 50), 0 } }));
    EXPECT_EQ (d.voiceKeys(), std::vector<int> { 60 });
    // The re-strike updates the existing entry's velocity: 50 becomes 50/127.
    EXPECT_DOUBLE_EQ (TA::engine (d.p).vk[0].v, 50.0 / 127);
    EXPECT_TRUE (d.p.heldKeys[60].load());
}

// Presses the pedal at position 1, after the three notes. Their note offs at positions 2 to 4 are
// then deferred. The voice keys stay in strike order 64, 60, 67, and every key still reads as
// held.
TEST (HostMidi, PedalDefersReleasesAndLiftsThemInAscendingOrder)
{
    DryProcessor d;
    d.run (32, events ({ { on (64), 0 }, { on (60), 0 }, { on (67), 0 }, { cc (64, 127), 1 },
                         { off (67), 2 }, { off (60), 3 }, { off (64), 4 } }));
    EXPECT_EQ (d.voiceKeys(), (std::vector<int> { 64, 60, 67 }));
    for (int k : { 60, 64, 67 })
    {
        EXPECT_TRUE (d.p.heldKeys[(size_t) k].load());
        EXPECT_TRUE (TA::sustained (d.p, k + 64));
    }

    // a second press changes nothing; re-strike 64 makes it an ordinary held key
    d.run (32, events ({ { cc (64, 100), 0 }, { on (64), 1 }, { cc (64, 63), 2 } }));
    // A value of 100 still counts as down, and 63 counts as lifted. Lifting frees 60 and 67, but
    // 64 was re-struck and stays.
    EXPECT_FALSE (TA::sustainDown (d.p));
    EXPECT_EQ (d.voiceKeys(), std::vector<int> { 64 });
    EXPECT_TRUE (d.p.heldKeys[64].load());
    EXPECT_FALSE (d.p.heldKeys[60].load());
    EXPECT_FALSE (d.p.heldKeys[67].load());

    // its own release now frees it; lifting with nothing sustained changes nothing
    d.run (32, events ({ { off (64), 0 }, { cc (64, 0), 1 } }));
    EXPECT_TRUE (d.voiceKeys().empty());
    EXPECT_FALSE (d.p.heldKeys[64].load());
}

TEST (HostMidi, AllOffClearsEverythingButThePedal)
{
    // Controllers 120 and 123 behave the same. Key 60, released but sustained, and key 72, still
    // held, are both cleared, yet the pedal stays down.
    for (int number : { 120, 123 })
    {
        DryProcessor d;
        d.run (32, events ({ { cc (64, 127), 0 }, { on (60), 0 }, { on (72), 0 }, { off (60), 1 },
                             { cc (number, 0), 2 } }));
        EXPECT_TRUE (d.voiceKeys().empty());
        EXPECT_EQ (TA::engine (d.p).mod[0], 0.0f);
        EXPECT_FALSE (d.p.heldKeys[60].load());
        EXPECT_FALSE (TA::noteDown (d.p, 124));
        EXPECT_TRUE (TA::sustainDown (d.p));

        // Because the pedal survived the all-off, the release of 62 is still deferred until the
        // pedal lifts.
        d.run (32, events ({ { on (62), 0 }, { off (62), 1 } }));
        EXPECT_EQ (d.voiceKeys(), std::vector<int> { 62 });
        d.run (32, events ({ { cc (64, 0), 0 } }));
        EXPECT_TRUE (d.voiceKeys().empty());
    }
}

TEST (HostMidi, ShiftAppliesAtEachEvent)
{
    DryProcessor d;
    // With a shift of 24, note 120 becomes voice key 144, and no held-key entry is set.
    d.p.kbShift = 24;
    d.run (32, events ({ { on (120), 0 } }));
    EXPECT_EQ (d.voiceKeys(), std::vector<int> { 144 });
    for (const auto& k : d.p.heldKeys)
        EXPECT_FALSE (k.load());

    // a key held across a shift change is not released by its own note off
    d.run (32, events ({ { on (40), 0 } }));
    // Key 40 was struck with shift 24, so it sits at 64. After the shift changes to 12, note off
    // 40 maps to 52 and misses it. Only note off 52 maps back to 64.
    d.p.kbShift = 12;
    d.run (32, events ({ { off (40), 0 } }));
    EXPECT_TRUE (d.p.heldKeys[64].load());
    d.run (32, events ({ { off (52), 0 } }));
    EXPECT_FALSE (d.p.heldKeys[64].load());
}

TEST (HostMidi, ControllersReachTheEngine)
{
    struct Case { juce::MidiMessage msg; double Engine::* field; double expected; };
    // The bend values run from -1 at 0 through 0 at 0x2000 to 8191/8192 at 16383, so the wheel is
    // centred on 8192 and divided by 8192. Both channel pressure and per-note aftertouch set
    // touch.
    const Case cases[] = {
        { juce::MidiMessage::pitchWheel (1, 0x2000), &Engine::bend, 0.0 },
        { juce::MidiMessage::pitchWheel (1, 0), &Engine::bend, -1.0 },
        { juce::MidiMessage::pitchWheel (1, 16383), &Engine::bend, 8191.0 / 8192 },
        { cc (1, 127), &Engine::wheel, 1.0 },
        { cc (1, 64), &Engine::wheel, 64.0 / 127 },
        { juce::MidiMessage::channelPressureChange (2, 100), &Engine::touch, 100.0 / 127 },
        { juce::MidiMessage::aftertouchChange (2, 60, 27), &Engine::touch, 27.0 / 127 },
    };
    for (const auto& c : cases)
    {
        DryProcessor d;
        d.run (16, events ({ { c.msg, 0 } }));
        EXPECT_EQ (TA::engine (d.p).*c.field, c.expected) << c.msg.getDescription();
    }

    DryProcessor d;
    // Controller 7 and a program change must move neither the wheel nor touch.
    d.run (16, events ({ { cc (7, 100), 0 }, { juce::MidiMessage::programChange (1, 5), 0 } }));
    EXPECT_EQ (TA::engine (d.p).wheel, 0.0);
    EXPECT_EQ (TA::engine (d.p).touch, 0.0);
}

TEST (HostMidi, MessagesShorterThanTheirStatusAreIgnored)
{
    DryProcessor d;
    juce::MidiBuffer m;
    // Each message lacks the data bytes its status needs: a note on with no note or no velocity, a
    // bend with no high byte, and pressure with no value.
    const juce::uint8 noteOn1[] = { 0x90 };
    const juce::uint8 noteOn2[] = { 0x90, 60 };
    const juce::uint8 bend2[] = { 0xe0, 0 };
    const juce::uint8 pressure1[] = { 0xd0 };
    m.addEvent (noteOn1, 1, 0);
    m.addEvent (noteOn2, 2, 1);
    m.addEvent (bend2, 2, 2);
    m.addEvent (pressure1, 1, 3);
    d.run (16, m);
    EXPECT_TRUE (d.voiceKeys().empty());
    EXPECT_EQ (TA::engine (d.p).bend, 0.0);
    EXPECT_EQ (TA::engine (d.p).touch, 0.0);
}

TEST (HostMidi, ZeroSampleBlockStillAppliesEvents)
{
    DryProcessor d;
    // With no samples to render, both events still apply, including the one at position 10, which
    // is past the block's end.
    d.run (0, events ({ { on (60), 0 }, { on (62), 10 } }));
    EXPECT_EQ (d.voiceKeys(), (std::vector<int> { 60, 62 }));
    EXPECT_TRUE (d.p.heldKeys[62].load());
}
