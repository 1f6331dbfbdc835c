#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class GorrakinProcessor;

class GorrakinEditor : public juce::AudioProcessorEditor
{
public:
    explicit GorrakinEditor (GorrakinProcessor&);
    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GorrakinEditor)
};
