#include "processor/GorrakinProcessor.h"

#include "processor/SectionCheck.h"

#include <algorithm>
#include <cmath>

void GorrakinProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A rate that is not a positive number would give NaN coefficients: keep everything as it is.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return;

    if (! juce::exactlyEqual (sampleRate, engineSampleRate.load()))
        rebuildEngine (sampleRate);

    const int block = std::max (1, maximumExpectedSamplesPerBlock);
    preparedBlockSize = block;
    convolution.prepare ({ sampleRate, (juce::uint32) block, 2 });
    convolutionNeedsReset = false;
    wetBuffer.setSize (2, block);
    monoScratch.setSize (1, block);

    dryGain = dryTarget.load();
    wetGain = wetTarget.load();
    gainCoeff = (float) (1.0 - std::exp (-1.0 / (0.03 * sampleRate)));

    limiter.prepare (sampleRate);
    setLatencySamples (limiter.latency());

    buildSpace();
}

void GorrakinProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (numChannels < 1)
    {
        midi.clear();
        return;
    }

    if (wetBuffer.getNumSamples() < n)
        wetBuffer.setSize (2, n, false, false, true);

    float* left = buffer.getWritePointer (0);
    float* right = nullptr;

    if (numChannels >= 2)
    {
        right = buffer.getWritePointer (1);
    }
    else
    {
        if (monoScratch.getNumSamples() < n)
            monoScratch.setSize (1, n, false, false, true);

        right = monoScratch.getWritePointer (0);
    }

    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        int last = 0;

        for (const auto event : midi)
        {
            const int position = juce::jlimit (0, n, event.samplePosition);

            if (position > last)
            {
                renderEngine (left + last, right + last, position - last);
                last = position;
            }

            applyHostMidi (event.data, event.numBytes);
        }

        if (n > last)
            renderEngine (left + last, right + last, n - last);
    }

    midi.clear();
    renderOutput (buffer, left, right, n);
}

//==============================================================================
void GorrakinProcessor::applyHostMidi (const uint8_t* data, int numBytes)
{
    if (data == nullptr || numBytes < 1)
        return;

    const int status = data[0];
    const int type = status & 0xf0;

    if (status < 0x80 || type == 0xf0)
        return;

    const int needed = (type == 0xc0 || type == 0xd0) ? 2 : 3;
    if (numBytes < needed)
        return;

    const int d1 = data[1];
    const int d2 = needed == 3 ? data[2] : 0;

    switch (type)
    {
        case 0x90:
            if (d2 > 0)
                hostNoteOn (d1 + kbShift.load(), d2);
            else
                hostNoteOff (d1 + kbShift.load());
            break;

        case 0x80:
            hostNoteOff (d1 + kbShift.load());
            break;

        case 0xa0:
            voiceEngine->setCtl ("touch", d2 / 127.0);
            break;

        case 0xb0:
            if (d1 == 1)
            {
                voiceEngine->setCtl ("wheel", d2 / 127.0);
            }
            else if (d1 == 64)
            {
                sustainDown = d2 >= 64;

                if (! sustainDown)
                {
                    for (int slot = 0; slot < 256; ++slot)
                    {
                        if (sustained[(size_t) slot] == 1)
                        {
                            sustained[(size_t) slot] = 0;
                            hostNoteOff (slot - 64);
                        }
                    }
                }
            }
            else if (d1 == 120 || d1 == 123)
            {
                voiceEngine->allOff();
                noteDown.fill (0);
                sustained.fill (0);
                for (auto& k : heldKeys)
                    k.store (false);
            }
            break;

        case 0xd0:
            voiceEngine->setCtl ("touch", d1 / 127.0);
            break;

        case 0xe0:
            voiceEngine->setCtl ("bend", (d2 * 128 + d1 - 8192) / 8192.0);
            break;

        default:
            break;
    }
}

void GorrakinProcessor::hostNoteOn (int note, int velocity)
{
    const auto slot = (size_t) juce::jlimit (0, 255, note + 64);

    if (noteDown[slot] == 1)
        voiceEngine->noteOff (note);

    noteDown[slot] = 1;
    sustained[slot] = 0;
    voiceEngine->noteOn (note, velocity);

    if (note >= 0 && note <= 127)
        heldKeys[(size_t) note].store (true);
}

void GorrakinProcessor::hostNoteOff (int note)
{
    const auto slot = (size_t) juce::jlimit (0, 255, note + 64);

    if (noteDown[slot] != 1)
        return;

    if (sustainDown)
    {
        sustained[slot] = 1;
        return;
    }

    noteDown[slot] = 0;
    voiceEngine->noteOff (note);

    if (note >= 0 && note <= 127)
        heldKeys[(size_t) note].store (false);
}

//==============================================================================
void GorrakinProcessor::renderEngine (float* left, float* right, int count)
{
    voiceEngine->render (left, right, count);
    samplesSinceNetRebuild += count;

    if (sectionIsHealthy (left, count))
    {
        voiceSinceReset = true;
        return;
    }

    replaceBrokenEngine();

    std::fill (left, left + count, 0.0f);
    std::fill (right, right + count, 0.0f);

    // Once cleared, the convolution has only been fed silence: a run of broken sections clears it once.
    if (voiceSinceReset)
    {
        convolutionNeedsReset = true;
        voiceSinceReset = false;
    }
}

void GorrakinProcessor::replaceBrokenEngine()
{
    // A failure within a second of the last replacement falls back to the default parameters; one
    // more within a second of that only silences the section, so nothing is rebuilt every block.
    const double rate = engineSampleRate.load();
    const bool recent = lastNetRebuild != NetRebuild::none && (double) samplesSinceNetRebuild < rate;

    if (recent && lastNetRebuild == NetRebuild::defaults)
        return;

    const bool copyParameters = ! recent;
    const auto seed = (uint32_t) juce::Random::getSystemRandom().nextInt();
    auto fresh = std::make_unique<Engine> (rate, seed);

    if (copyParameters)
    {
        std::copy (std::begin (voiceEngine->p), std::end (voiceEngine->p), std::begin (fresh->p));
        fresh->shapeName = voiceEngine->shapeName;
        fresh->customShape = voiceEngine->customShape;
        std::copy (std::begin (voiceEngine->customAreas), std::end (voiceEngine->customAreas),
                   std::begin (fresh->customAreas));
        fresh->updateDerived();
    }

    voiceEngine = std::move (fresh);
    lastNetRebuild = copyParameters ? NetRebuild::copied : NetRebuild::defaults;
    samplesSinceNetRebuild = 0;
}

//==============================================================================
void GorrakinProcessor::renderOutput (juce::AudioBuffer<float>& buffer, float* left, float* right, int n)
{
    if (auto* response = handOver.take())
    {
        convolution.loadImpulseResponse (std::move (response->buffer), response->sampleRate,
                                         juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::no,
                                         juce::dsp::Convolution::Normalise::no);
        handOver.giveBack (response);
    }

    // A replaced section may have fed the convolution samples of the broken voice.
    if (convolutionNeedsReset)
    {
        convolution.reset();
        convolutionNeedsReset = false;
        ++convolutionResets;
    }

    float* wetL = wetBuffer.getWritePointer (0);
    float* wetR = wetBuffer.getWritePointer (1);

    if (n > 0)
    {
        std::copy (left, left + n, wetL);
        std::copy (right, right + n, wetR);
    }

    const bool active = spaceActive.load();

    if (active && n > 0)
    {
        // The convolution's buffers hold at most the prepared block.
        const int chunk = preparedBlockSize > 0 ? preparedBlockSize : n;

        for (int offset = 0; offset < n; offset += chunk)
        {
            const int len = std::min (chunk, n - offset);
            juce::dsp::AudioBlock<float> block (wetBuffer.getArrayOfWritePointers(), 2,
                                                (size_t) offset, (size_t) len);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
        }
    }

    const float dT = dryTarget.load();
    const float wT = wetTarget.load();

    int pos = analyserPos.load (std::memory_order_relaxed);

    for (int i = 0; i < n; ++i)
    {
        dryGain += gainCoeff * (dT - dryGain);
        wetGain += gainCoeff * (wT - wetGain);
        const float w = active ? wetGain : 0.0f;

        left[i] = dryGain * left[i] + wetL[i] * w;
        right[i] = right[i] * dryGain + wetR[i] * w;

        analyserRing[(size_t) pos] = (right[i] + left[i]) * 0.5f;
        pos = (pos + 1) & 0xfff;
    }

    analyserPos.store (pos, std::memory_order_relaxed);

    const bool mono = buffer.getNumChannels() < 2;

    if (mono)
        for (int i = 0; i < n; ++i)
            left[i] = (left[i] + right[i]) * 0.5f;

    limiter.process (left, mono ? nullptr : right, n);

    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, n);
}
