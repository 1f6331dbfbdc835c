/*
 * Checks what a processor is after construction, after prepareToPlay and at destruction. The
 * checks cover the built-in page state it starts from, its fixed host-facing answers, its bus
 * layouts, its analyser window, and when preparing rebuilds the engine. The TA helpers read
 * internal state, such as the engine, its generation and its gain ramp, that the public interface
 * does not expose.
 */
#include "ProcessorTestAccess.h"

#include "processor/DefaultPageState.h"

#include <cmath>

TEST (Lifecycle, DefaultPageStateIsTheWyvernInPineForest)
{
    // The exact length pins the whole default text. Any edit to it shows up here, not only edits
    // to the fields checked below.
    EXPECT_EQ (std::strlen (defaultPageState), 620u);
    const auto v = juce::JSON::parse (defaultPageState);
    ASSERT_TRUE (v.isObject());
    EXPECT_EQ (v["name"].toString(), "Wyvern");
    EXPECT_EQ (v["params"]["shape"].toString(), "dragon");
    EXPECT_EQ ((double) v["params"]["trim"], 1.21);
    EXPECT_EQ (v["place"]["sel"].toString(), "Pine Forest");
    // Checks property order as well as values: params comes first, and shape is the fourth of its
    // 39 entries.
    EXPECT_EQ (v.getDynamicObject()->getProperties().getName (0).toString(), "params");
    EXPECT_EQ (v["params"].getDynamicObject()->getProperties().getName (3).toString(), "shape");
    EXPECT_EQ (v["params"].getDynamicObject()->getProperties().size(), 39);
}

TEST (Lifecycle, ConstructionLeavesEngineStateAndFirstSpaceJob)
{
    GorrakinProcessor p;
    EXPECT_EQ (p.engineSampleRate.load(), 48000.0);
    EXPECT_EQ (TA::engine (p).sr, 48000.0);
    EXPECT_EQ (p.kbShift.load(), 0);
    // The counters start at 1: the constructor has applied one state and queued exactly one space
    // job, which has not yet become active.
    EXPECT_EQ (p.stateVersion.load(), 1);
    EXPECT_EQ (TA::engine (p).shapeName, "dragon");
    EXPECT_EQ (TA::engine (p).p[1], 380.0);

    const auto place = p.getPlace();
    EXPECT_EQ (place.sel, "Pine Forest");
    EXPECT_TRUE (place.on);
    EXPECT_EQ (place.mix, 0.3);

    EXPECT_EQ (TA::generation (p), 1);
    EXPECT_EQ (TA::queuedJobs (p), 1);
    EXPECT_FALSE (TA::spaceActive (p));
    // The dry target is cos(mix·π/2) for the mix of 0.3. The gains themselves start fully dry and
    // have not yet moved toward that target.
    EXPECT_EQ (TA::dryTarget (p), (float) std::cos (0.3 * 3.141592653589793 * 0.5));
    EXPECT_EQ (TA::dryGain (p), 1.0f);
    EXPECT_EQ (TA::wetGain (p), 0.0f);
    EXPECT_EQ (TA::gainCoeff (p), 0.0005f);
    // Latency is 0 until prepareToPlay; after it, the processor reports 72 samples.
    EXPECT_EQ (p.getLatencySamples(), 0);
}

TEST (Lifecycle, OverridesReportTheInstrument)
{
    GorrakinProcessor p;
    EXPECT_EQ (p.getName(), "Gorrakin");
    EXPECT_EQ (p.getTailLengthSeconds(), 10.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // Any index, including negative or out-of-range ones, returns the instrument's name.
    for (int i : { 0, 1, -1, 7 })
        EXPECT_EQ (p.getProgramName (i), "Gorrakin");
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBusCount (true), 0);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST (Lifecycle, BusLayoutsAcceptStereoAndMonoOutputOnly)
{
    GorrakinProcessor p;
    struct Case { juce::AudioChannelSet out, in; bool ok; };
    // Only the output bus decides: stereo or mono is accepted even with a 5.1 input, while a
    // disabled, 5.1 or quadraphonic output is refused.
    const Case cases[] = {
        { juce::AudioChannelSet::stereo(), {}, true },
        { juce::AudioChannelSet::mono(), {}, true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point1(), true },
        { juce::AudioChannelSet::disabled(), {}, false },
        { juce::AudioChannelSet::create5point1(), {}, false },
        { juce::AudioChannelSet::quadraphonic(), {}, false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.out);
        if (! c.in.isDisabled())
            layout.inputBuses.add (c.in);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.ok) << c.out.getDescription();
    }
}

TEST (Lifecycle, AnalyserWindowIsPeriodicBlackman)
{
    GorrakinProcessor p;
    ASSERT_EQ (p.analyserWindow.size(), 4096u);
    EXPECT_NEAR (p.analyserWindow[0], 0.0f, 1e-7f);
    EXPECT_NEAR (p.analyserWindow[2048], 1.0f, 1e-6f);
    for (int j = 1; j < 4096; ++j)
        ASSERT_EQ (p.analyserWindow[(size_t) j], p.analyserWindow[(size_t) (4096 - j)]) << j;
    // x is 2π·1000/4096, and the expected value is 0.42 − 0.5·cos x + 0.08·cos 2x. The same
    // formula gives 0 at index 0 and 1 at index 2048.
    const double x = 1000 * 6.283185307179586 * 0.000244140625;
    EXPECT_EQ (p.analyserWindow[1000], (float) (std::cos (x + x) * 0.08 + (std::cos (x) * (-0.5) + 0.42)));
    EXPECT_EQ (p.analyserRing.size(), 4096u);
    // The FFT buffer is twice the ring's 4096 samples.
    EXPECT_EQ (p.fftData.size(), 8192u);
}

TEST (Lifecycle, PrepareRebuildsOnlyForANewRate)
{
    GorrakinProcessor p;
    const Engine* first = TA::enginePtr (p);
    // At the same rate, the engine object is kept, but the generation still advances from 1 to 2.
    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (TA::enginePtr (p), first);
    EXPECT_EQ (TA::generation (p), 2);

    p.prepareToPlay (44100.0, 256);
    EXPECT_NE (TA::enginePtr (p), first);
    EXPECT_EQ (TA::engine (p).sr, 44100.0);
    EXPECT_EQ (p.engineSampleRate.load(), 44100.0);
    // A rebuild at a new rate starts from a fresh engine, then re-applies the saved page state, so
    // the value set at construction reappears.
    EXPECT_EQ (TA::engine (p).p[1], 380.0);   // the saved page state is re-applied
}

TEST (Lifecycle, PrepareWithAnUnusableRateKeepsEverything)
{
    GorrakinProcessor p;
    p.prepareToPlay (48000.0, 256);
    const Engine* engine = TA::enginePtr (p);
    const int gen = TA::generation (p);

    // Zero, negative, NaN and infinite rates all leave the engine, its rate, the latency and the
    // generation untouched, and keep the gain coefficient finite.
    for (double rate : { 0.0, -48000.0, std::nan (""), HUGE_VAL })
    {
        p.prepareToPlay (rate, 256);
        EXPECT_EQ (TA::enginePtr (p), engine);
        EXPECT_EQ (p.engineSampleRate.load(), 48000.0);
        EXPECT_EQ (p.getLatencySamples(), 72);
        EXPECT_EQ (TA::generation (p), gen);
        EXPECT_TRUE (std::isfinite (TA::gainCoeff (p)));
    }
}

TEST (Lifecycle, DestructionWithJobsWaitingOrRunning)
{
    // A job still in its wait, one queued behind it.
    {
        GorrakinProcessor p;
        p.prepareToPlay (48000.0, 128);
    }
    // A job generating the longest space when the processor goes.
    {
        GorrakinProcessor p;
        p.applyPlace (juce::JSON::parse (R"({"sel":"Deep Lair"})"));
        // Gives the job queued by the place change time to start, so the processor is destroyed
        // while that job is running.
        std::this_thread::sleep_for (std::chrono::milliseconds (90));
    }
    SUCCEED();
}

TEST (Lifecycle, RebuildsSeedFromTheSystemGenerator)
{
    GorrakinProcessor p;
    // Reseeds the system generator after construction. Each later rebuild then takes the next
    // value from it as the engine's seed: s1 for the first, s2 for the second.
    juce::Random::getSystemRandom().setSeed (4242);
    juce::Random expected (4242);
    const auto s1 = (uint32_t) expected.nextInt();
    const auto s2 = (uint32_t) expected.nextInt();

    p.prepareToPlay (44100.0, 64);
    Engine e1 (44100.0, s1);
    EXPECT_EQ (TA::engine (p).rng.state, e1.rng.state);
    EXPECT_EQ (TA::engine (p).rng.draws, e1.rng.draws);

    p.prepareToPlay (96000.0, 64);
    Engine e2 (96000.0, s2);
    EXPECT_EQ (TA::engine (p).rng.state, e2.rng.state);
}
