#include "editor/GorrakinEditor.h"
#include "processor/GorrakinProcessor.h"

GorrakinEditor::GorrakinEditor (GorrakinProcessor& p)
    : AudioProcessorEditor (p)
{
    setSize (1600, 1000);
}

void GorrakinEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff141712));
}
