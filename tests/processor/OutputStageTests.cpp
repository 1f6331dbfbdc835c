/*
 * Checks the processor's output stage: the look-ahead latency at several rates, the dry and wet
 * gains snapping at prepare and gliding afterwards, a quiet voice passing the limiter unchanged
 * apart from its delay, the mono bus and the analyser ring, the ceiling on a loud voice with extra
 * channels cleared, and host blocks longer than the prepared size. QuietDry prepares a processor
 * with the space off and a seeded engine. Its reference renders a second engine with the same
 * seed, parameters and note, so the processor's output can be compared sample for sample.
 */
#include "ProcessorTestAccess.h"

#include "engine/VoiceTables.h"

#include <cmath>

namespace
{
// Builds a one-event buffer: a note-on on channel 1, velocity 100, at sample pos of the block.
juce::MidiBuffer noteAt (int note, int pos)
{
    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), pos);
    return m;
}

// A prepared processor with the reverb off, playing a known quiet engine.
struct QuietDry
{
    // The bus layout is changed before prepareToPlay. The space is turned off so the output is the
    // voice alone, and gain 0.3 keeps the voice under the ceiling.
    explicit QuietDry (bool mono = false)
    {
        if (mono)
        {
            auto layout = p.getBusesLayout();
            layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
            EXPECT_TRUE (p.setBusesLayout (layout));
        }
        p.applyPlace (juce::JSON::parse (R"({"on":false})"));
        p.prepareToPlay (48000.0, 256);
        TA::seedEngine (p, 99);
        TA::engine (p).p[voice::Param::gain] = 0.3;
        TA::engine (p).updateDerived();
    }

    std::vector<float> reference (int total)
    {
        // Made from the same rate, seed 99 and saved page state as the processor's engine, with
        // the same gain and note 57, so its left channel is what the processor should emit before
        // the look-ahead delay.
        auto e = TA::makeEngine (48000.0, 99, p.getSnapshot());
        e->p[voice::Param::gain] = 0.3;
        e->updateDerived();
        e->noteOn (57, 100);
        std::vector<float> l ((size_t) total), r ((size_t) total);
        e->render (l.data(), r.data(), total);
        return l;
    }

    GorrakinProcessor p;
};
} // namespace

TEST (OutputStage, LatencyIsTheLookAhead)
{
    struct Case { double rate; int latency; };
    // The expected latencies match 1.5 ms of the rate rounded to the nearest sample, with at least
    // one sample: 48000 gives 72, 44100 gives 66.15 and so 66, 1000 gives 1.5 and so 2, and 300
    // gives 0.45 but still 1.
    for (const auto& c : { Case { 44100, 66 }, Case { 48000, 72 }, Case { 96000, 144 }, Case { 1000, 2 }, Case { 300, 1 } })
    {
        GorrakinProcessor p;
        p.prepareToPlay (c.rate, 64);
        EXPECT_EQ (p.getLatencySamples(), c.latency) << c.rate;
    }
}

TEST (OutputStage, PrepareSnapsTheGainsToTheirTargets)
{
    GorrakinProcessor p;
    p.prepareToPlay (48000.0, 64);
    EXPECT_EQ (TA::dryGain (p), TA::dryTarget (p));
    EXPECT_EQ (TA::wetGain (p), TA::wetTarget (p));
    // A one-pole coefficient with a 30 ms time constant at 48 kHz, 1 - exp(-1 / 1440).
    EXPECT_EQ (TA::gainCoeff (p), (float) (1.0 - std::exp (-1.0 / (0.03 * 48000.0))));

    // the wet gain glides toward a new target even while no space is active (the job that would
    // make it active is held until the end)
    ASSERT_TRUE (TA::waitForJobs (p));
    auto hold = std::make_shared<std::atomic<bool>> (true);
    // The destructor clears the hold even when an ASSERT returns early, so the callback is let go
    // and the test can finish.
    struct Release { std::shared_ptr<std::atomic<bool>> h; ~Release() { *h = false; } } release { hold };
    // The callback spins until hold is cleared, so the job that would activate the space cannot
    // complete during the checks.
    TA::setAfterGenerating (p, [hold] { while (*hold) std::this_thread::sleep_for (std::chrono::milliseconds (1)); });
    p.applyPlace (juce::JSON::parse (R"({"on":false})"));
    p.applyPlace (juce::JSON::parse (R"({"on":true,"mix":1})"));
    ASSERT_FALSE (TA::spaceActive (p));
    const float before = TA::wetGain (p);
    juce::AudioBuffer<float> b (2, 64);
    juce::MidiBuffer m;
    p.processBlock (b, m);
    // One 64-sample block moves the wet gain only part of the way: above where it was, still short
    // of the target.
    EXPECT_GT (TA::wetGain (p), before);
    EXPECT_LT (TA::wetGain (p), TA::wetTarget (p));
    *hold = false;
    ASSERT_TRUE (TA::waitForJobs (p));
    TA::setAfterGenerating (p, nullptr);
}

TEST (OutputStage, SubCeilingVoicePassesWithExactDelay)
{
    QuietDry q;
    const int blocks = 40, n = 256;
    const auto ref = q.reference (blocks * n);
    std::vector<float> outL, outR;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buf (2, n);
        // Only the first block carries the note, at its first sample, matching the reference's
        // noteOn before it renders.
        auto midi = b == 0 ? noteAt (57, 0) : juce::MidiBuffer();
        q.p.processBlock (buf, midi);
        for (int i = 0; i < n; ++i)
        {
            outL.push_back (buf.getSample (0, i));
            outR.push_back (buf.getSample (1, i));
        }
    }

    float peak = 0;
    for (float x : ref)
        peak = std::max (peak, std::abs (x));
    // The reference peak must lie below the ceiling so the limiter has nothing to do and the
    // output can be compared exactly.
    ASSERT_GT (peak, 0.01f);
    ASSERT_LT (peak, 0.89f);

    // The first 72 samples are the look-ahead at 48 kHz and must be silent. After that, each
    // sample on both channels equals the reference 72 samples earlier.
    for (int i = 0; i < 72; ++i)
        ASSERT_EQ (outL[(size_t) i], 0.0f);
    for (int i = 72; i < blocks * n; ++i)
    {
        ASSERT_EQ (outL[(size_t) i], ref[(size_t) (i - 72)]) << i;
        ASSERT_EQ (outR[(size_t) i], ref[(size_t) (i - 72)]) << i;
    }
}

TEST (OutputStage, MonoBusCarriesTheLimitedMeanAndTheRingTheMix)
{
    QuietDry q (true);
    const int n = 512;
    const auto ref = q.reference (n);
    juce::AudioBuffer<float> buf (1, n);
    auto midi = noteAt (57, 0);
    q.p.processBlock (buf, midi);

    // The test above shows both channels equal the left reference, so their mean is that same
    // signal, delayed by 72.
    for (int i = 72; i < n; ++i)
        ASSERT_EQ (buf.getSample (0, i), ref[(size_t) (i - 72)]) << i;
    // The analyser ring is written ahead of the delay: its position has advanced by the block's
    // 512 samples, and it holds the reference undelayed.
    EXPECT_EQ (q.p.analyserPos.load(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (q.p.analyserRing[(size_t) i], ref[(size_t) i]) << i;
}

TEST (OutputStage, LoudVoiceStaysWithinTheCeilingAndExtraChannelsAreCleared)
{
    GorrakinProcessor p;
    p.applyPlace (juce::JSON::parse (R"({"on":false})"));
    p.prepareToPlay (48000.0, 128);
    // Gain 8 drives the voice far above the ceiling.
    TA::engine (p).p[voice::Param::gain] = 8.0;
    TA::engine (p).updateDerived();

    float peak = 0;
    for (int b = 0; b < 200; ++b)
    {
        juce::AudioBuffer<float> buf (3, 128);
        buf.clear();
        // Channel 2 is filled with 0.7 before each block, and the processor must leave it all
        // zeros.
        buf.applyGain (2, 0, 128, 0.0f);
        for (int i = 0; i < 128; ++i)
            buf.setSample (2, i, 0.7f);
        auto midi = b == 0 ? noteAt (52, 3) : juce::MidiBuffer();
        p.processBlock (buf, midi);
        peak = std::max (peak, buf.getMagnitude (0, 0, 128));
        ASSERT_EQ (buf.getMagnitude (2, 0, 128), 0.0f);
    }
    // The peak over 200 blocks must be loud, yet never above the ceiling value.
    EXPECT_GT (peak, 0.5f);
    EXPECT_LE (peak, 0.891250908374786376953125f);
}

TEST (OutputStage, BlocksLongerThanPreparedRunTheSpaceInChunks)
{
    GorrakinProcessor p;
    p.applyPlace (juce::JSON::parse (R"({"sel":"Birch Grove","mix":0.8})"));
    p.prepareToPlay (48000.0, 64);
    // The space's job must finish and the space be active before any block is run.
    ASSERT_TRUE (TA::waitForJobs (p));
    ASSERT_TRUE (TA::spaceActive (p));

    float peak = 0;
    for (int b = 0; b < 40; ++b)
    {
        // Blocks alternate between 4096 and 1000 samples, both larger than the 64 prepared, so the
        // space runs in chunks. Every sample must be finite and the peak must stay within the
        // ceiling.
        const int n = b % 2 == 0 ? 4096 : 1000;
        juce::AudioBuffer<float> buf (2, n);
        auto midi = b == 0 ? noteAt (60, 10) : juce::MidiBuffer();
        p.processBlock (buf, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float s = buf.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (s));
                peak = std::max (peak, std::abs (s));
            }
        // A short sleep each block lets the space's worker keep up.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    EXPECT_GT (peak, 0.0f);
    EXPECT_LE (peak, 0.891250908374786376953125f);
}
