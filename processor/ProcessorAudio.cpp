#include "processor/GorrakinProcessor.h"

#include "processor/SectionCheck.h"


#include <algorithm>
#include <cmath>
#include <limits>

void GorrakinProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A rate that is not a positive number would give NaN coefficients: keep everything as it is.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return;

    if (! juce::exactlyEqual (sampleRate, engineSampleRate.load()))
        rebuildEngine (sampleRate);

    const int block = std::max (1, maximumExpectedSamplesPerBlock);
    preparedBlockSize = block;
    convolution.prepare (sampleRate, block);
    convolutionNeedsReset = false;
    wasActive = false;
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

    if (probe != nullptr)
        probe->begin (n);

    if (numChannels < 1)
    {
        midi.clear();

        if (probe != nullptr)
            probe->end();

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
        markStage (BlockProbe::lock);
        int last = 0;
        // Another engine took the place of the one that rested (a rebuild): it has to rest of its own.
        if (restingEngine != voiceEngine.get())
            restingEngine = nullptr;

        const bool restedBefore = restingEngine != nullptr;
        voicePeak = 0.0f;

        for (const auto event : midi)
        {
            const int position = juce::jlimit (0, n, event.samplePosition);

            if (position > last)
            {
                markStage (BlockProbe::midi);
                renderEngine (left + last, right + last, position - last);
                markStage (BlockProbe::voice);
                last = position;
            }

            applyHostMidi (event.data, event.numBytes);
        }

        markStage (BlockProbe::midi);

        if (n > last)
            renderEngine (left + last, right + last, n - last);

        // A whole block rendered below the rest level by a voice that can rest: it rests from the
        // next block on, until something reaches the engine.
        if (restSkip && n > 0 && ! restedBefore && restingEngine == nullptr
            && voicePeak < restLevel && voiceCanRest (*voiceEngine))
            restingEngine = voiceEngine.get();

        restedThrough = restedBefore && restingEngine != nullptr;
        seenStillness = stillness.load (std::memory_order_acquire);
        markStage (BlockProbe::voice);
    }

    midi.clear();
    renderOutput (buffer, left, right, n);
    setStill (restedThrough && zerosInAnalyser >= (int) analyserRing.size(), seenStillness);

    if (probe != nullptr)
        probe->end();
}

void GorrakinProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Bypassed: silence, but the host's MIDI still reaches the keys, so that a note-off or a pedal
    // release sent meanwhile is not lost. The engine is not rendered; the reported latency stays that
    // of the limiter (silence delayed is silence).
    {
        const juce::SpinLock::ScopedLockType lock (engineLock);

        for (const auto event : midi)
            applyHostMidi (event.data, event.numBytes);
    }

    midi.clear();
    buffer.clear();
    bypassedLastBlock = true;
}

void GorrakinProcessor::endStillness() noexcept
{
    auto v = stillness.load (std::memory_order_relaxed);

    while (! stillness.compare_exchange_weak (v, (v + 2u) & ~1u, std::memory_order_acq_rel, std::memory_order_relaxed))
    {
    }

    if ((v & 1u) != 0)
        editorWake.notify();
}

void GorrakinProcessor::setStill (bool still, uint32_t seen) noexcept
{
    if (still)
    {
        // Left as it is if the engine changed after the block looked (the count moved).
        if ((seen & 1u) == 0)
            stillness.compare_exchange_strong (seen, seen | 1u, std::memory_order_acq_rel, std::memory_order_relaxed);

        return;
    }

    auto v = stillness.load (std::memory_order_relaxed);

    while ((v & 1u) != 0)
    {
        if (stillness.compare_exchange_weak (v, v & ~1u, std::memory_order_acq_rel, std::memory_order_relaxed))
        {
            editorWake.notify();
            return;
        }
    }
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
            engineForChange().setCtl ("touch", d2 / 127.0);
            break;

        case 0xb0:
            if (d1 == 1)
            {
                engineForChange().setCtl ("wheel", d2 / 127.0);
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
                engineForChange().allOff();
                noteDown.fill (0);
                sustained.fill (0);
                for (auto& k : heldKeys)
                    k.store (false);
            }
            break;

        case 0xd0:
            engineForChange().setCtl ("touch", d1 / 127.0);
            break;

        case 0xe0:
            engineForChange().setCtl ("bend", (d2 * 128 + d1 - 8192) / 8192.0);
            break;

        default:
            break;
    }
}

void GorrakinProcessor::hostNoteOn (int note, int velocity)
{
    const auto slot = (size_t) juce::jlimit (0, 255, note + 64);

    if (noteDown[slot] == 1)
        engineForChange().noteOff (note);

    noteDown[slot] = 1;
    sustained[slot] = 0;
    engineForChange().noteOn (note, velocity);

    if (note >= 0 && note <= 127)
        heldKeys[(size_t) note].store (true);
}

bool GorrakinProcessor::hostHoldsKey (int key) const noexcept
{
    return key >= -64 && key <= 191 && noteDown[(size_t) (key + 64)] == 1;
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
    engineForChange().noteOff (note);

    if (note >= 0 && note <= 127)
        heldKeys[(size_t) note].store (false);
}

//==============================================================================
bool GorrakinProcessor::voiceCanRest (const Engine& e) noexcept
{
    for (const float m : e.mod)
        if (m != 0.0f)
            return false;

    return e.vk.empty() && e.gs.empty() && e.vol >= 1.0 && e.inhT == 0.0 && e.tele.inh == 0.0;
}

void GorrakinProcessor::renderEngine (float* left, float* right, int count)
{
    samplesSinceNetRebuild += count;

    if (restingEngine != nullptr)
    {
        std::fill (left, left + count, 0.0f);
        std::fill (right, right + count, 0.0f);
        return;
    }

    voiceEngine->render (left, right, count);

    if (sectionIsHealthy (left, count) && voiceEngine->stateIsFinite())
    {
        voiceSinceReset = true;

        for (int i = 0; i < count; ++i)
            voicePeak = std::max (voicePeak, std::abs (left[i]));

        return;
    }

    voicePeak = std::numeric_limits<float>::infinity();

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
    // The first failure rebuilds with the broken engine's own parameters; one within a second of that
    // with the parameters and shape last applied; one more within a second of that only silences the
    // section, so nothing is rebuilt every block. The spare was made (and seeded) off this thread, and
    // the broken engine is freed there too.
    const double rate = engineSampleRate.load();
    const bool recent = lastNetRebuild != NetRebuild::none && (double) samplesSinceNetRebuild < rate;

    if (recent && lastNetRebuild == NetRebuild::applied)
        return;

    if (! spares.canRetire())
        return;

    Engine* fresh = spares.take (rate);
    if (fresh == nullptr)
        return;   // the next spare is still being made: this section is only silenced

    const auto settings = recent ? lastApplied : VoiceSettings::of (*voiceEngine);
    settings.applyTo (*fresh);

    spares.retire (voiceEngine.release());
    voiceEngine.reset (fresh);
    lastNetRebuild = recent ? NetRebuild::applied : NetRebuild::copied;
    samplesSinceNetRebuild = 0;
}

//==============================================================================
void GorrakinProcessor::renderOutput (juce::AudioBuffer<float>& buffer, float* left, float* right, int n)
{
    // Records the convolution has finished with go back to the pool thread, which frees them.
    if (auto* done = convolution.takeFinished())
        handOver.giveBack (done);

    if (convolution.canLoad())
        if (auto* response = handOver.take())
            convolution.load (response);

    const bool active = spaceActive.load();

    // A replaced section may have fed the convolution samples of the broken voice, and a space
    // turned back on must not replay what it held when it was turned off.
    // Back from a bypass the space starts afresh as well.
    if (bypassedLastBlock)
    {
        wasActive = false;
        bypassedLastBlock = false;
    }

    if (convolutionNeedsReset || (active && ! wasActive))
    {
        convolution.reset();

        if (convolutionNeedsReset)
            ++convolutionResets;
        else
            ++activationResets;

        convolutionNeedsReset = false;
    }

    wasActive = active;

    float* wetL = wetBuffer.getWritePointer (0);
    float* wetR = wetBuffer.getWritePointer (1);

    if (n > 0)
    {
        std::copy (left, left + n, wetL);
        std::copy (right, right + n, wetR);
    }

    markStage (BlockProbe::handOff);

    if (active && n > 0)
        convolution.process (wetL, wetR, n, isNonRealtime());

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

        const float shown = (right[i] + left[i]) * 0.5f;
        analyserRing[(size_t) pos] = shown;
        pos = (pos + 1) & 0xfff;
        zerosInAnalyser = shown == 0.0f ? std::min (zerosInAnalyser + 1, 0x1000) : 0;
    }

    analyserPos.store (pos, std::memory_order_relaxed);
    markStage (BlockProbe::mix);

    const bool mono = buffer.getNumChannels() < 2;

    if (mono)
        for (int i = 0; i < n; ++i)
            left[i] = (left[i] + right[i]) * 0.5f;

    limiter.process (left, mono ? nullptr : right, n);

    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, n);

    markStage (BlockProbe::limiter);
}
