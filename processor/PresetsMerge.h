#pragma once

#include <juce_core/juce_core.h>

// Two writers of one user-presets text: the text to store is what is stored now with the changes
// that this writer made since it last read or wrote it. Records are matched by name (the k-th
// record of a name with the k-th); a record this writer added or changed replaces the stored one,
// one it deleted is deleted, and every other stored record stays as it is stored.
namespace PresetsMerge
{
    // base: the text this writer's list started from; stored: the text stored now; mine: this
    // writer's text. The records keep their texts; the result is a JSON array on one line. When
    // nothing else changed the stored text, or when mine or a non-empty stored text is not a JSON
    // array, the result is mine as it is. An empty result list for an empty mine is the empty text.
    juce::String merge (const juce::String& base, const juce::String& stored, const juce::String& mine);
}
