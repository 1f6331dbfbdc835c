/*
 * Builds what the editor sends the page in two steps. collectFrame copies the engine's telemetry,
 * stiffness and strobe frames under the engine lock, then computes the byte spectrum and reads the
 * sample rate and held keys outside it. appendMessages turns a Frame into the tele, spec and held
 * messages as juce::var objects, and makeBatch wraps them in one batch object. Because the Frame
 * is kept apart from its JSON, the editor can hand a frame to its gate before deciding whether to
 * build and send the batch.
 */
#include "editor/OutgoingBatch.h"

#include "engine/Engine.h"
#include "processor/GorrakinProcessor.h"

#include <algorithm>
#include <cmath>

namespace OutgoingBatch
{
namespace
{
    // A name given twice keeps its last value, since setProperty overwrites.
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* o = new juce::DynamicObject();

        for (const auto& p : properties)
            o->setProperty (p.first, p.second);

        return juce::var (o);
    }

    // Each float is stored as a double, the floating type a juce::var holds.
    juce::var floats (const float* values, int n)
    {
        juce::Array<juce::var> a;
        a.ensureStorageAllocated (n);

        for (int i = 0; i < n; ++i)
            a.add ((double) values[i]);

        return a;
    }
}

// The magnitude is scaled down by 0.000244140625 and turned into decibels. Then -100 dB maps to 0
// and -30 dB to 255, linearly, clamped outside that range. For example, mag 4096 gives x = 1, 0
// dB, scaled ≈ 364, so 255. A zero magnitude takes the -1000 dB branch instead of log10 (0) and
// gives 0.
uint8_t binByte (double mag)
{
    const double x = mag * 0.000244140625;
    const double db = x > 0 ? 20.0 * std::log10 (x) : -1000.0;
    const double scaled = ((db + 100.0) * 255.0) / 70.0;

    if (scaled < 0)
        return 0;

    if (scaled > 255)
        return 255;

    // Truncates toward zero: -65 dB gives 127.5, so byte 127.
    return (uint8_t) scaled;
}

std::array<uint8_t, numBins> spectrumBytes (const float* ring, int pos, const float* window,
                                            juce::dsp::FFT& fft, float* fftData)
{
    // Masking wraps pos into 0..4095, which needs ringSize to be a power of two; a pos of 4100
    // starts at 4.
    pos &= ringSize - 1;
    std::array<uint8_t, numBins> bytes {};

    // A silent ring transforms to zeros: every byte 0.
    if (std::all_of (ring, ring + ringSize, [] (float x) { return x == 0.0f; }))
        return bytes;

    // Unrolls the ring so the oldest sample comes first, each sample weighted by the window.
    for (int j = 0; j < ringSize; ++j)
        fftData[j] = ring[(pos + j) & (ringSize - 1)] * window[j];

    // The upper half of the work space is cleared before the in-place transform, so values left
    // from the previous call do not enter it; only the first numBins results are read afterwards.
    std::fill (fftData + ringSize, fftData + 2 * ringSize, 0.0f);
    fft.performFrequencyOnlyForwardTransform (fftData);

    for (int k = 0; k < numBins; ++k)
        bytes[(size_t) k] = binByte ((double) fftData[k]);

    return bytes;
}

Frame collectFrame (GorrakinProcessor& processor)
{
    Frame f;

    {
        // The same lock guards the page's engine messages. Only the copies happen under it; the
        // FFT below runs after it is released.
        const juce::SpinLock::ScopedLockType lock (processor.engineLock);
        f.tele = processor.voiceEngine->tele;
        f.stiffness = processor.voiceEngine->p[voice::Param::stiffness];
        processor.voiceEngine->strobe (strobeFrames, f.strobe.data());
    }

    f.spectrum = spectrumBytes (processor.analyserRing.data(),
                                processor.analyserPos.load (std::memory_order_relaxed),
                                processor.analyserWindow.data(), processor.analyserFft,
                                processor.fftData.data());
    f.sampleRate = processor.engineSampleRate.load();

    for (size_t k = 0; k < f.held.size(); ++k)
        f.held[k] = processor.heldKeys[k].load();

    return f;
}

void appendMessages (const Frame& f, juce::Array<juce::var>& list)
{
    const auto& tele = f.tele;
    // area carries voice::NSEG values and st all strobeFrames × 11 strobe values.
    const auto d = object ({ { "t", "tele" },
                             { "area", floats (tele.area, voice::NSEG) },
                             { "jaw", tele.jaw },
                             { "lung", tele.lung },
                             { "ps", tele.ps },
                             { "f0", tele.f0 },
                             { "amin", tele.amin },
                             { "eff", tele.eff },
                             { "growl", tele.growl },
                             { "inh", tele.inh },
                             { "st", floats (f.strobe.data(), (int) f.strobe.size()) } });
    list.add (object ({ { "t", "tele" }, { "d", d } }));

    auto* spec = new juce::DynamicObject();
    spec->setProperty ("t", "spec");
    // The 2048 spectrum bytes go as one Base64 string, not as an array of numbers.
    spec->setProperty ("b", juce::Base64::toBase64 (f.spectrum.data(), f.spectrum.size()));
    // The rate the bins are at: the host may have prepared another rate since the page was served.
    spec->setProperty ("sr", f.sampleRate);
    list.add (juce::var (spec));

    // Only the numbers of held keys are listed, in ascending order: keys 60 and 64 down give n:
    // [60, 64].
    juce::Array<juce::var> held;

    for (int k = 0; k < (int) f.held.size(); ++k)
        if (f.held[(size_t) k])
            held.add (k);

    list.add (object ({ { "t", "held" }, { "n", held } }));
}

void collectOutgoing (GorrakinProcessor& processor, juce::Array<juce::var>& list)
{
    // The same three messages makeBatch builds, appended to the caller's list without the batch
    // wrapper.
    appendMessages (collectFrame (processor), list);
}

juce::var makeBatch (const Frame& f)
{
    juce::Array<juce::var> list;
    appendMessages (f, list);
    return object ({ { "t", "batch" }, { "list", list } });
}

juce::var makeBatch (GorrakinProcessor& processor)
{
    return makeBatch (collectFrame (processor));
}
}
