#pragma once

#include "engine/Engine.h"

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>

class GorrakinProcessor;

// What the editor's timer sends the page: telemetry with stroboscope frames, the spectrum and the
// keys held on the host's MIDI input.
namespace OutgoingBatch
{
    constexpr int ringSize = 4096;
    constexpr int numBins = 2048;
    constexpr int strobeFrames = 24;

    // The byte spectrum of a ring of 4096 samples whose oldest sample is at pos (the analyser's
    // byte frequency data for -100 .. -30 dB). fftData holds 8192 floats of work space.
    std::array<uint8_t, numBins> spectrumBytes (const float* ring, int pos, const float* window,
                                                juce::dsp::FFT& fft, float* fftData);

    // The byte of one bin of magnitude mag (unscaled transform).
    uint8_t binByte (double mag);

    // What one batch carries, before it is made into JSON; also the voice's stiffness, which decides
    // how far the resting throat may wobble unseen.
    struct Frame
    {
        Telemetry tele;
        std::array<float, strobeFrames * 11> strobe {};
        double stiffness = 0;
        std::array<uint8_t, numBins> spectrum {};
        double sampleRate = 0;
        std::array<bool, 128> held {};
    };

    Frame collectFrame (GorrakinProcessor&);

    // Appends the tele, spec and held messages of a frame, in this order.
    void appendMessages (const Frame&, juce::Array<juce::var>& list);
    void collectOutgoing (GorrakinProcessor&, juce::Array<juce::var>& list);

    // The "fromPlugin" batch {t: "batch", list: [tele, spec, held]}.
    juce::var makeBatch (const Frame&);
    juce::var makeBatch (GorrakinProcessor&);
}
