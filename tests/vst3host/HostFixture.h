#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

// Loads the plug-in bundle once per test through JUCE's VST3 hosting.
struct Vst3Plugin
{
    static std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, GORRAKIN_VST3_BUNDLE);
        if (types.isEmpty())
            return nullptr;

        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
        return instance;
    }

    static juce::PluginDescription describe()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, GORRAKIN_VST3_BUNDLE);
        return types.isEmpty() ? juce::PluginDescription() : *types[0];
    }

    // Renders numBlocks blocks and returns the largest absolute sample, or -1 if any was not finite.
    static float render (juce::AudioPluginInstance& p, int numBlocks, int blockSize, juce::MidiBuffer firstMidi = {})
    {
        juce::AudioBuffer<float> buffer (juce::jmax (2, p.getTotalNumOutputChannels()), blockSize);
        float peak = 0.0f;
        for (int b = 0; b < numBlocks; ++b)
        {
            buffer.clear();
            juce::MidiBuffer midi;
            if (b == 0)
                midi = firstMidi;
            p.processBlock (buffer, midi);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float s = buffer.getSample (ch, i);
                    if (! std::isfinite (s))
                        return -1.0f;
                    peak = std::max (peak, std::abs (s));
                }
        }
        return peak;
    }
};

// JUCE needs its message manager on the test thread for plug-in instances.
class HostTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInit;
};

// The plug-in's editor on the desktop at the top left, as a host shows it (none when it has none).
inline std::unique_ptr<juce::AudioProcessorEditor> showEditor (juce::AudioPluginInstance& p)
{
    std::unique_ptr<juce::AudioProcessorEditor> e (p.createEditorIfNeeded());
    if (e != nullptr)
    {
        e->setTopLeftPosition (0, 0);
        e->addToDesktop (0);
        e->setVisible (true);
    }
    return e;
}
