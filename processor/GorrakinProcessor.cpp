#include "processor/GorrakinProcessor.h"
#include "editor/GorrakinEditor.h"

GorrakinProcessor::GorrakinProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

GorrakinProcessor::~GorrakinProcessor() = default;

void GorrakinProcessor::prepareToPlay (double, int) {}
void GorrakinProcessor::releaseResources() {}

bool GorrakinProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (! layouts.inputBuses.isEmpty() && ! layouts.getMainInputChannelSet().isDisabled())
        return false;

    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

void GorrakinProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    buffer.clear();
}

juce::AudioProcessorEditor* GorrakinProcessor::createEditor() { return new GorrakinEditor (*this); }
bool GorrakinProcessor::hasEditor() const { return true; }

const juce::String GorrakinProcessor::getName() const { return JucePlugin_Name; }
bool GorrakinProcessor::acceptsMidi() const { return true; }
bool GorrakinProcessor::producesMidi() const { return false; }
bool GorrakinProcessor::isMidiEffect() const { return false; }
double GorrakinProcessor::getTailLengthSeconds() const { return 0.0; }

int GorrakinProcessor::getNumPrograms() { return 1; }
int GorrakinProcessor::getCurrentProgram() { return 0; }
void GorrakinProcessor::setCurrentProgram (int) {}
const juce::String GorrakinProcessor::getProgramName (int) { return {}; }
void GorrakinProcessor::changeProgramName (int, const juce::String&) {}

void GorrakinProcessor::getStateInformation (juce::MemoryBlock&) {}
void GorrakinProcessor::setStateInformation (const void*, int) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GorrakinProcessor();
}
