#include "ProcessorTestAccess.h"

#include "processor/SectionCheck.h"
#include "engine/VoiceTables.h"

#include <cmath>
#include <limits>

TEST (RenderSafety, SectionBoundsAreExactAndEverySampleCounts)
{
    const float above = std::nextafter (1.0f, 2.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float value; bool healthy; };
    const Case cases[] = { { 1.0f, true }, { -1.0f, true }, { 0.0f, true }, { above, false }, { -above, false },
                           { nan, false }, { inf, false }, { -inf, false } };

    for (const auto& c : cases)
        for (int at : { 0, 17, 63 })
        {
            std::vector<float> s (64, 0.25f);
            s[(size_t) at] = c.value;
            EXPECT_EQ (sectionIsHealthy (s.data(), 64), c.healthy) << c.value << " at " << at;
        }
}

namespace
{
// A blown-up voice: a state gone to NaN, which reaches the output at once. (A
// parameter cannot do it: the model holds every parameter within bounds.)
void poison (GorrakinProcessor& p) { TA::engine (p).dl2 = std::nan (""); }

juce::AudioBuffer<float> runBlock (GorrakinProcessor& p, int n, juce::MidiBuffer midi = {})
{
    juce::AudioBuffer<float> buffer (2, n);
    buffer.clear();
    p.processBlock (buffer, midi);
    return buffer;
}
} // namespace

TEST (RenderSafety, BrokenSectionGoesOutSilentWithAFreshEngine)
{
    GorrakinProcessor p;
    p.prepareToPlay (48000.0, 128);
    runBlock (p, 128, [] { juce::MidiBuffer m; m.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0); return m; }());

    TA::engine (p).p[voice::Param::pitch] = 222.0;
    const Engine* before = TA::enginePtr (p);
    poison (p);
    const auto out = runBlock (p, 128);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 128; ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (ch, i)));

    EXPECT_NE (TA::enginePtr (p), before);
    auto& fresh = TA::engine (p);
    EXPECT_EQ (fresh.p[voice::Param::pitch], 222.0);     // parameters copied
    EXPECT_EQ (fresh.shapeName, "dragon");
    EXPECT_TRUE (fresh.vk.empty());                      // keys do not carry over
    EXPECT_TRUE (p.heldKeys[60].load());                 // but the host record does
}

TEST (RenderSafety, RepeatedFailureRebuildsWithTheAppliedSettingsThenStopsRebuilding)
{
    GorrakinProcessor p;
    p.applyPlace (juce::JSON::parse (R"({"on":false})"));

    // The first failure rebuilds with the old engine's parameters.
    TA::engine (p).p[voice::Param::gain] = 0.625;
    poison (p);
    auto out = runBlock (p, 64);
    EXPECT_EQ (out.getMagnitude (0, 64), 0.0f);
    EXPECT_EQ (TA::engine (p).p[voice::Param::gain], 0.625);

    // A second failure within the second takes what the page state applied ("Wyvern"), not the defaults.
    ASSERT_TRUE (TA::waitForSpare (p));
    const Engine* copied = TA::enginePtr (p);
    poison (p);
    out = runBlock (p, 64);
    EXPECT_EQ (out.getMagnitude (0, 64), 0.0f);
    EXPECT_NE (TA::enginePtr (p), copied);
    EXPECT_EQ (TA::engine (p).p[voice::Param::gain], 0.8);
    EXPECT_EQ (TA::engine (p).p[voice::Param::pitch], 380.0);
    EXPECT_EQ (TA::engine (p).shapeName, "dragon");

    // A further failure within the second only silences; after a second it rebuilds again.
    ASSERT_TRUE (TA::waitForSpare (p));
    const Engine* applied = TA::enginePtr (p);
    poison (p);
    for (int b = 0; b < 10; ++b)
    {
        out = runBlock (p, 64);
        EXPECT_EQ (out.getMagnitude (0, 64), 0.0f);
        EXPECT_EQ (TA::enginePtr (p), applied);
    }
    for (int b = 0; b < 48000 / 512 + 1; ++b)
        runBlock (p, 512);
    ASSERT_TRUE (TA::waitForSpare (p));
    runBlock (p, 512);
    runBlock (p, 512);
    EXPECT_NE (TA::enginePtr (p), applied);
    EXPECT_TRUE (TA::engine (p).stateIsFinite());
    EXPECT_EQ (TA::engine (p).p[voice::Param::gain], 0.8);
}

// A lung state gone to NaN silences the voice without a bad sample: it is caught all the same.
TEST (RenderSafety, NonFiniteStateWithSilentOutputIsReplaced)
{
    GorrakinProcessor p;
    p.applyPlace (juce::JSON::parse (R"({"on":false})"));
    p.prepareToPlay (48000.0, 128);
    const auto note = [] { juce::MidiBuffer m; m.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0); return m; };

    TA::engine (p).Pl = std::nan ("");
    TA::engine (p).PT = std::nan ("");
    const Engine* broken = TA::enginePtr (p);
    auto out = runBlock (p, 128, note());
    EXPECT_EQ (out.getMagnitude (0, 128), 0.0f);
    EXPECT_NE (TA::enginePtr (p), broken);

    // the fresh engine plays again
    float peak = 0;
    runBlock (p, 128, note());
    for (int b = 0; b < 40; ++b)
        peak = std::max (peak, runBlock (p, 128).getMagnitude (0, 128));
    EXPECT_GT (peak, 0.01f);
}

TEST (RenderSafety, ARunOfBrokenSectionsClearsTheReverbOnce)
{
    GorrakinProcessor p;
    p.prepareToPlay (48000.0, 64);
    runBlock (p, 64, [] { juce::MidiBuffer m; m.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 120), 0); return m; }());
    const int before = TA::convolutionResets (p);

    // A broken voice fails at once after each rebuild and then stays silent for a second.
    poison (p);
    for (int b = 0; b < 20; ++b)
    {
        runBlock (p, 64);
        poison (p);
    }
    EXPECT_EQ (TA::convolutionResets (p), before + 1);

    // Healthy sound in between: the next failure clears it again.
    TA::seedEngine (p, 7);
    runBlock (p, 64, [] { juce::MidiBuffer m; m.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0); return m; }());
    poison (p);
    runBlock (p, 64);
    runBlock (p, 64);
    EXPECT_EQ (TA::convolutionResets (p), before + 2);
}

TEST (RenderSafety, ReplacementPolicyThroughTheSeam)
{
    GorrakinProcessor p;
    TA::engine (p).p[voice::Param::pitch] = 300.0;
    TA::replaceBrokenEngine (p);
    EXPECT_EQ (TA::engine (p).p[voice::Param::pitch], 300.0);

    ASSERT_TRUE (TA::waitForSpare (p));
    TA::replaceBrokenEngine (p);
    EXPECT_EQ (TA::engine (p).p[voice::Param::pitch], 380.0);   // as last applied
    const Engine* e = TA::enginePtr (p);
    ASSERT_TRUE (TA::waitForSpare (p));
    TA::replaceBrokenEngine (p);
    EXPECT_EQ (TA::enginePtr (p), e);

    // a rebuild for a new rate starts the count afresh, with a spare for that rate
    p.prepareToPlay (44100.0, 64);
    TA::engine (p).p[voice::Param::pitch] = 310.0;
    TA::replaceBrokenEngine (p);
    EXPECT_EQ (TA::engine (p).p[voice::Param::pitch], 310.0);
    EXPECT_EQ (TA::engine (p).sr, 44100.0);
}

TEST (RenderSafety, ReplacedSectionClearsTheReverbHistory)
{
    auto playThenBreak = [] (bool breakIt)
    {
        GorrakinProcessor p;
        p.applyPlace (juce::JSON::parse (R"({"sel":"Birch Grove","mix":0.7})"));
        p.prepareToPlay (48000.0, 256);
        EXPECT_TRUE (TA::waitForJobs (p));
        juce::AudioBuffer<float> buf (2, 256);
        juce::MidiBuffer none;
        for (WaitLimit limit; limit.open() && TA::irSize (p) < 1000;)
        {
            p.processBlock (buf, none);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        EXPECT_GT (TA::irSize (p), 1000);
        for (int i = 0; i < 20; ++i)   // past the cross-fade
            p.processBlock (buf, none);

        juce::MidiBuffer note;
        note.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 120), 0);
        p.processBlock (buf, note);
        for (int i = 0; i < 60; ++i)
            p.processBlock (buf, none);

        if (breakIt)
            poison (p);
        else
        {
            juce::MidiBuffer off;
            off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
            p.processBlock (buf, off);
            TA::seedEngine (p, 5);   // a silent voice, as after a replacement
        }

        // skip the limiter's delay, then measure what is left of the space
        p.processBlock (buf, none);
        float rest = 0;
        for (int i = 0; i < 10; ++i)
        {
            p.processBlock (buf, none);
            rest = std::max (rest, buf.getMagnitude (0, 256));
        }
        return rest;
    };

    EXPECT_GT (playThenBreak (false), 1e-4f);   // the space rings on after a normal release
    EXPECT_EQ (playThenBreak (true), 0.0f);     // but not after a broken section
}

// The spare's thread makes the next spare and frees the retired engine as soon as the audio thread
// takes or retires one, not at its next look (which the test puts out of reach).
TEST (RenderSafety, TheSpareIsMadeAgainAtOnceAfterATake)
{
    EngineSpare spares (600000);
    spares.prepare (48000.0);
    ASSERT_TRUE (spares.isReady());

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        Engine* taken = spares.take (48000.0);
        ASSERT_NE (taken, nullptr);
        ASSERT_TRUE (spares.retire (taken));

        bool ready = false;
        for (WaitLimit limit (5000); limit.open() && ! (ready = spares.isReady());)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        EXPECT_TRUE (ready);
    }
}
