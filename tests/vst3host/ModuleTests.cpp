/*
 * Checks the built instrument as a host sees it through Vst3Plugin: its description and category,
 * its buses, that it renders a bounded peak after preparing at two rates, and that state saved
 * from one instance restores unchanged into a second one.
 */
#include "HostFixture.h"

TEST_F (HostTest, BundleDescribesOneInstrument)
{
    const auto d = Vst3Plugin::describe();
    EXPECT_EQ (d.name, "Gorrakin");
    EXPECT_EQ (d.manufacturerName, "Qlmr");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.category, "Instrument|Synth");
}

TEST_F (HostTest, BusesAreOneStereoOutputAndMidiIn)
{
    auto p = Vst3Plugin::load();
    ASSERT_NE (p, nullptr);
    // Passing true asks about input buses: an instrument has none, and its audio comes only from
    // MIDI.
    EXPECT_EQ (p->getBusCount (true), 0);
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
}

TEST_F (HostTest, PreparesAndRendersFiniteAudio)
{
    // The same checks run at both rates, each with a newly loaded instance that is prepared and
    // released inside the loop.
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        auto p = Vst3Plugin::load (rate, 256);
        ASSERT_NE (p, nullptr);
        p->prepareToPlay (rate, 256);
        const float peak = Vst3Plugin::render (*p, 50, 256);
        EXPECT_GE (peak, 0.0f);
        EXPECT_LE (peak, 1.0f);
        p->releaseResources();
    }
}

TEST_F (HostTest, StateRoundTripsIntoAFreshInstance)
{
    auto a = Vst3Plugin::load();
    ASSERT_NE (a, nullptr);
    a->prepareToPlay (48000.0, 512);
    juce::MemoryBlock saved;
    a->getStateInformation (saved);

    auto b = Vst3Plugin::load();
    ASSERT_NE (b, nullptr);
    b->prepareToPlay (48000.0, 512);
    // The second instance gets the first's saved bytes, and saving them again must give back the
    // identical block.
    b->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    b->getStateInformation (again);
    EXPECT_EQ (saved, again);
}
