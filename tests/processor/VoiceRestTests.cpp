#include "ProcessorTestAccess.h"

#include "editor/PageEvents.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <poll.h>

namespace
{
using TA = GorrakinProcessorTestAccess;

juce::MidiMessage on (int note, int vel = 100) { return juce::MidiMessage::noteOn (1, note, (juce::uint8) vel); }
juce::MidiMessage off (int note) { return juce::MidiMessage::noteOff (1, note, (juce::uint8) 64); }
juce::MidiMessage cc (int number, int value) { return juce::MidiMessage::controllerEvent (1, number, value); }

// A dry, unprepared processor: its output is the voice as rendered (or not).
struct Voice
{
    explicit Voice (const char* params = "{}")
    {
        p.applyPlace (juce::JSON::parse (R"({"on":false})"));
        TA::seedEngine (p, 77);
        applyEngineParams (TA::engine (p), juce::JSON::parse (params));
    }

    // One block; returns the largest magnitude of its output.
    float block (std::initializer_list<std::pair<juce::MidiMessage, int>> events = {}, int n = 512)
    {
        juce::AudioBuffer<float> buffer (2, n);
        buffer.clear();
        juce::MidiBuffer midi;
        for (const auto& [m, at] : events)
            midi.addEvent (m, at);
        p.processBlock (buffer, midi);
        last = std::max (buffer.getMagnitude (0, 0, n), buffer.getMagnitude (1, 0, n));
        return last;
    }

    // Renders until the voice rests; false if it does not within the time given.
    bool untilResting (double seconds = 20)
    {
        for (int i = 0; i < (int) (seconds * 48000 / 512); ++i)
        {
            if (TA::voiceResting (p))
                return true;
            block();
        }
        return TA::voiceResting (p);
    }

    // The throat's write position, one step per sample rendered.
    int position() { return TA::engine (p).tw; }

    GorrakinProcessor p;
    float last = 0;
};

int stepsBetween (int from, int to) { return (to - from) & (voice::TB - 1); }
} // namespace

TEST (VoiceRest, ASilentVoiceStopsRenderingAndWakesAtTheFirstEventOfAnyKind)
{
    struct Case
    {
        const char* what;
        std::function<void (GorrakinProcessor&)> beforeBlock;       // on the message thread
        std::vector<std::pair<juce::MidiMessage, int>> events;       // in the block
        int renderedFrom;                                            // where rendering starts again
    };

    const auto page = [] (const char* json)
    {
        return [text = juce::String (json)] (GorrakinProcessor& p)
        {
            PageEvents events (p, nullptr);
            events.engineMessage (juce::JSON::parse (text));
        };
    };

    const std::vector<Case> cases = {
        { "a host note", nullptr, { { on (60), 300 } }, 300 },
        { "a host modifier key", nullptr, { { on (72), 5 } }, 5 },
        { "a host call key", nullptr, { { on (36), 511 } }, 511 },
        { "pitch bend", nullptr, { { juce::MidiMessage::pitchWheel (1, 12000), 100 } }, 100 },
        { "the mod wheel", nullptr, { { cc (1, 90), 64 } }, 64 },
        { "channel pressure", nullptr, { { juce::MidiMessage::channelPressureChange (1, 50), 1 } }, 1 },
        { "all notes off", nullptr, { { cc (123, 0), 200 } }, 200 },
        { "the first of two events", nullptr, { { cc (1, 10), 40 }, { on (64), 400 } }, 40 },
        { "a page note", page (R"({"t":"on","n":62,"v":90})"), {}, 0 },
        { "a page parameter", page (R"({"t":"p","p":{"pitch":200}})"), {}, 0 },
        { "a page controller", page (R"({"t":"ctl","k":"touch","v":0.5})"), {}, 0 },
        { "a page panic", page (R"({"t":"panic"})"), {}, 0 },
        { "a page state applied", [] (GorrakinProcessor& p) { p.applySnapshot (p.getSnapshot()); }, {}, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Voice v;
        ASSERT_TRUE (v.untilResting());

        // At rest: silence, and nothing rendered.
        const int before = v.position();
        EXPECT_EQ (v.block(), 0.0f);
        EXPECT_EQ (v.block ({ { juce::MidiMessage::programChange (1, 3), 10 } }), 0.0f) << "not an event for the voice";
        EXPECT_EQ (v.position(), before);
        EXPECT_TRUE (TA::voiceResting (v.p));

        if (c.beforeBlock != nullptr)
            c.beforeBlock (v.p);

        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        for (const auto& [m, at] : c.events)
            midi.addEvent (m, at);
        v.p.processBlock (buffer, midi);

        EXPECT_EQ (stepsBetween (before, v.position()), 512 - c.renderedFrom);
        for (int i = 0; i < c.renderedFrom; ++i)
            ASSERT_EQ (buffer.getSample (0, i), 0.0f) << i;

        // Woken within the block, it renders the next one whole before it may rest again.
        if (c.renderedFrom > 0)
        {
            EXPECT_FALSE (TA::voiceResting (v.p));
            v.block();
            EXPECT_EQ (stepsBetween (before, v.position()), 1024 - c.renderedFrom);
        }
    }
}

TEST (VoiceRest, NeverRestsWhileAKeyIsHeldACallRunsTheLungsRefillOrTheVoiceSounds)
{
    using Events = std::vector<std::pair<juce::MidiMessage, int>>;

    struct Case
    {
        const char* what;
        const char* params;
        Events start, end;
        int held;                                                 // blocks between start and end
        std::function<bool (const Engine&, float peak)> busy;    // what must keep the voice awake
        bool silentWhileBusy;   // below the rest level: only the voice's state keeps it awake
    };

    // Gain 0 makes the voice silent, so that what keeps it from resting is its state alone; lungs
    // of 30 never empty, so that only the state under test keeps it awake.
    const std::vector<Case> cases = {
        { "a held key", R"({"gain":0,"lungs":30})", { { on (60), 0 } }, { { off (60), 0 } }, 200,
          [] (const Engine& e, float) { return ! e.vk.empty(); }, true },
        { "a key held by the pedal", R"({"gain":0,"lungs":30})", { { cc (64, 127), 0 }, { on (60), 1 }, { off (60), 2 } },
          { { cc (64, 0), 0 } }, 200, [] (const Engine& e, float) { return ! e.vk.empty(); }, true },
        { "a held modifier", R"({"gain":0,"lungs":30})", { { on (75), 0 } }, { { off (75), 0 } }, 200,
          [] (const Engine& e, float) { return e.mod[3] != 0.0f; }, true },
        { "a call", R"({"gain":0,"lungs":30})", { { on (38), 0 } }, { { off (38), 0 } }, 100,
          [] (const Engine& e, float) { return ! e.gs.empty(); }, true },
        { "lungs refilling after a long note", R"({"gain":0,"lungs":1})", { { on (60), 0 } }, { { off (60), 0 } }, 300,
          [] (const Engine& e, float) { return e.vk.empty() && (e.vol < 1.0 || e.inhT != 0.0); }, true },
        { "a voice dying away", R"({"lungs":30,"release":1.5})", { { on (60), 0 } }, { { off (60), 0 } }, 50,
          [] (const Engine& e, float peak) { return peak >= GorrakinProcessor::restLevel && GorrakinProcessor::voiceCanRest (e); },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Voice v (c.params);
        int busyBlocks = 0;
        float busyPeak = 0;
        bool rested = false;

        const auto step = [&] (const Events& events)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            for (const auto& [m, at] : events)
                midi.addEvent (m, at);
            v.p.processBlock (buffer, midi);
            const float peak = buffer.getMagnitude (0, 0, 512);
            const auto& e = TA::engine (v.p);
            rested = TA::voiceResting (v.p);

            // The rule itself, after every block.
            if (rested)
                ASSERT_TRUE (GorrakinProcessor::voiceCanRest (e) && peak < GorrakinProcessor::restLevel) << peak;

            if (c.busy (e, peak))
            {
                ++busyBlocks;
                busyPeak = std::max (busyPeak, peak);
                ASSERT_FALSE (rested);
            }
        };

        step (c.start);
        for (int i = 0; i < c.held; ++i)
            step ({});
        step (c.end);
        for (int i = 0; i < 2000 && ! rested; ++i)
            step ({});

        EXPECT_GT (busyBlocks, 5) << "the case never kept the voice busy";
        if (c.silentWhileBusy)
            EXPECT_LT (busyPeak, GorrakinProcessor::restLevel);
        EXPECT_TRUE (rested) << "the voice never came to rest";
    }
}

namespace
{
// Whether the processor's wake was notified since last asked (then cleared).
bool woken (GorrakinProcessor& p)
{
    pollfd fd { p.editorWake.fd(), POLLIN, 0 };
    const bool readable = poll (&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
    p.editorWake.clear();
    return readable;
}

// Blocks until the processor is still; false if it is not within the time given.
bool untilStill (Voice& v, double seconds = 20)
{
    for (int i = 0; i < (int) (seconds * 48000 / 512) && ! v.p.isStill(); ++i)
        v.block();
    return v.p.isStill();
}
} // namespace

// The editor ticks seldom while the processor is still; whatever would change what it shows, on any
// thread, ends the stillness and wakes it, once.
TEST (VoiceRest, AStillProcessorWakesTheEditorAtAnyChange)
{
    ASSERT_GE (GorrakinProcessor().editorWake.fd(), 0);

    struct Case
    {
        const char* what;
        std::function<void (Voice&)> change;
    };

    const auto inBlock = [] (juce::MidiMessage m, int at)
    {
        return [m, at] (Voice& v) { v.block ({ { m, at } }); };
    };
    const auto page = [] (const char* json)
    {
        return [text = juce::String (json)] (Voice& v)
        {
            PageEvents events (v.p, nullptr);
            events.engineMessage (juce::JSON::parse (text));
        };
    };

    const std::vector<Case> cases = {
        { "a host note", inBlock (on (60), 300) },
        { "a host pitch bend", inBlock (juce::MidiMessage::pitchWheel (1, 12000), 100) },
        { "all notes off", inBlock (cc (123, 0), 0) },
        { "a page note", page (R"({"t":"on","n":62,"v":90})") },
        { "a page parameter", page (R"({"t":"p","p":{"pitch":200}})") },
        { "a page state applied", [] (Voice& v) { v.p.applySnapshot (v.p.getSnapshot()); } },
        { "a restored session", [] (Voice& v)
          {
              juce::MemoryBlock block;
              v.p.getStateInformation (block);
              v.p.setStateInformation (block.getData(), (int) block.getSize());
          } },
        { "a new sample rate", [] (Voice& v) { v.p.prepareToPlay (44100.0, 512); } },
        { "a bypassed block", [] (Voice& v)
          {
              juce::AudioBuffer<float> buffer (2, 512);
              juce::MidiBuffer midi;
              midi.addEvent (on (60), 0);
              v.p.processBlockBypassed (buffer, midi);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Voice v;
        ASSERT_TRUE (untilStill (v));
        woken (v.p);

        // Nothing changes: it stays still and wakes nobody.
        for (int i = 0; i < 20; ++i)
            v.block();
        EXPECT_TRUE (v.p.isStill());
        EXPECT_FALSE (woken (v.p));

        c.change (v);
        EXPECT_FALSE (v.p.isStill());
        EXPECT_TRUE (woken (v.p));

        // Once it is still again (keys let go), the next change wakes it again.
        v.block ({ { cc (123, 0), 0 } });
        ASSERT_TRUE (untilStill (v));
        EXPECT_FALSE (woken (v.p)) << "coming to rest is no change";
        v.block ({ { on (64), 0 } });
        EXPECT_TRUE (woken (v.p));
    }
}

// A resting voice whose space still rings is not still: the spectrum moves.
TEST (VoiceRest, NotStillWhileTheOutputRings)
{
    Voice v;
    v.p.prepareToPlay (48000.0, 512);
    v.p.applyPlace (juce::JSON::parse (R"({"on":true,"mix":1})"));
    for (WaitLimit limit; limit.open() && ! TA::spaceActive (v.p);)
    {
        v.block();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_TRUE (TA::spaceActive (v.p));
    v.block ({ { on (60), 0 } });
    for (int i = 0; i < 40; ++i)
        v.block();
    v.block ({ { off (60), 0 } });
    ASSERT_TRUE (v.untilResting());

    int ringing = 0;
    for (int i = 0; i < 400 && ! v.p.isStill(); ++i)
    {
        if (v.block() > 0.0f)
        {
            ++ringing;
            ASSERT_FALSE (v.p.isStill()) << "still while the output rings";
        }
    }
    EXPECT_GT (ringing, 0) << "the space never rang after the voice rested";
    EXPECT_TRUE (v.p.isStill());
}
