#pragma once

#include <functional>

#include "engine/Engine.h"
#include "processor/BlockProbe.h"
#include "processor/EngineSpare.h"
#include "processor/JobThread.h"
#include "processor/ResponseHandOver.h"
#include "processor/SpaceConvolution.h"
#include "processor/ThreadWake.h"
#include "processor/VoiceSettings.h"
#include "processor/UserPresetsRetry.h"
#include "processor/spaces/Limiter.h"
#include "processor/spaces/PlaceSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The audio processor: plays the voice engine from host MIDI, places it in a generated space, mixes,
// limits and measures the output, and keeps the session state and the shared user-presets file.
class GorrakinProcessor : public juce::AudioProcessor
{
public:
    GorrakinProcessor();
    ~GorrakinProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Makes a new engine for sampleRate with a fresh seed, swaps it in and applies the saved page state.
    void rebuildEngine (double sampleRate);

    // Applies a page state natively: its parameters to the engine, its keyboard shift and its place.
    void applySnapshot (const juce::var& state);

    // Makes ps the current place, sets the gain targets and rebuilds the space when due.
    void setPlace (const PlaceSettings& ps);

    // setPlace (parsePlace (v, current place)) as one step.
    void applyPlace (const juce::var& v);

    // Copies of the saved page state and the current place, safe from any thread.
    juce::var getSnapshot() const;
    PlaceSettings getPlace() const;

    // The page's "snap": keeps the page state, sets the keyboard shift and the place, and mirrors the
    // user-presets text (a string, or anything else for none) to the shared file.
    void takePageSnapshot (const juce::var& pageState, const juce::var& userText);

    // Mirrors the page's user-presets text to the file when the page changed it: the page's changes
    // are laid over what the file holds now, so what another instance wrote meanwhile is kept.
    void storeUserPresets (const juce::var& userText);

    // The user-presets text to hand to a loading page: the file's text, or a text whose write failed.
    juce::String loadUserPresetsForPage();

    // A keyboard shift read from a page state: truncated toward zero, not finite gives 0, and kept
    // within the range that the key slots cover.
    static int kbShiftFromVar (const juce::var& v);

    // Whether the host's MIDI holds the key (pressed, or kept by the sustain pedal); the caller
    // holds engineLock.
    bool hostHoldsKey (int key) const noexcept;
    static constexpr int maxKbShift = 64;

    // The engine, to change it; the caller holds engineLock. A resting voice renders again from the
    // next sample the audio thread renders.
    Engine& engineForChange() noexcept
    {
        restingEngine = nullptr;
        endStillness();
        return *voiceEngine;
    }

    // For the editor: the last block left everything the editor shows as it was (a resting voice, an
    // analyser ring of zeros) and nothing changed the engine since. When that ends, from whatever
    // thread, editorWake is notified.
    bool isStill() const noexcept { return (stillness.load (std::memory_order_acquire) & 1u) != 0; }
    ThreadWake editorWake;

    // Whether a voice may stop being rendered: no key or modifier held, no call running, the lungs
    // full and not breathing in. The caller holds engineLock.
    static bool voiceCanRest (const Engine&) noexcept;

    // Below this, a whole block of the voice counts as silent.
    static constexpr float restLevel = 1.0f / 1048576.0f;

    //==============================================================================
    std::atomic<int> stateVersion { 1 };
    juce::SpinLock engineLock;
    std::unique_ptr<Engine> voiceEngine;
    std::atomic<double> engineSampleRate { 0.0 };

private:
    juce::CriticalSection stateLock;   // snapshot and the place records; never held with engineLock
    juce::var snapshot;
    juce::String userPresetsText;      // the text the page's list started from: last read or written
    UserPresetsRetry presetsRetry;     // a text whose write failed, served until it is written

    ResponseHandOver handOver;         // outlives the pool, whose job publishes into it
    JobThread pool { "Pool" };

    PlaceSettings place;
    PlaceSettings lastBuilt;
    bool hasBuilt = false;
    double builtSampleRate = 0;
    std::atomic<int32_t> buildGeneration { 0 };
    std::atomic<bool> spaceActive { false };
    std::atomic<int> responsesBuilt { 0 };
    std::function<void()> afterGenerating;   // test hook: runs on the pool thread after each response is generated

    std::atomic<float> dryTarget { 1.0f };
    std::atomic<float> wetTarget { 0.0f };
    float dryGain = 1.0f;
    float wetGain = 0.0f;
    float gainCoeff = 0.0005f;

    SpaceConvolution convolution;
    int preparedBlockSize = 0;
    bool convolutionNeedsReset = false;
    bool wasActive = false;            // the wet path ran in the last block
    int activationResets = 0;
    bool voiceSinceReset = true;       // the convolution may hold voice that a broken section must clear
    int convolutionResets = 0;
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> monoScratch;
    Limiter limiter;

public:
    std::vector<float> analyserRing = std::vector<float> (4096, 0.0f);
    std::atomic<int> analyserPos { 0 };   // next write index; written by the audio thread, read by the editor
    juce::dsp::FFT analyserFft { 12 };
    std::vector<float> fftData = std::vector<float> (8192, 0.0f);
    std::vector<float> analyserWindow;

private:
    std::array<uint8_t, 256> noteDown {};
    std::array<uint8_t, 256> sustained {};
    bool sustainDown = false;

    // Safety-net bookkeeping (audio thread): how the last replacement was made and how many samples
    // have been rendered since, so that a repeated failure cannot rebuild on every block.
    enum class NetRebuild { none, copied, applied };
    NetRebuild lastNetRebuild = NetRebuild::none;
    int64_t samplesSinceNetRebuild = 0;
    EngineSpare spares;                // replacements made ahead, off the audio thread
    VoiceSettings lastApplied;         // the parameters and shape last applied (under engineLock)
    bool bypassedLastBlock = false;    // audio thread

    // The voice at rest (under engineLock): while this is the current engine it is not rendered, and
    // its sections are silence. Any change through engineForChange, and a new engine, end it.
    const Engine* restingEngine = nullptr;
    float voicePeak = 0.0f;            // the largest magnitude rendered in this block

    // Bit 0: still (see isStill); the bits above count changes to the engine, so that a block that
    // found the voice resting does not mark it still after a change made meanwhile.
    std::atomic<uint32_t> stillness { 0 };
    int zerosInAnalyser = 0;           // audio thread: exact zeros last written to the analyser ring
    bool restedThrough = false;        // audio thread: this block's voice rested from start to end
    uint32_t seenStillness = 0;        // audio thread: stillness as this block's voice stage left it
    void endStillness() noexcept;
    void setStill (bool still, uint32_t seen) noexcept;
    bool restSkip = true;              // off for comparisons
    BlockProbe* probe = nullptr;       // benchmarks: stage times of each block while attached

    void markStage (BlockProbe::Stage s) noexcept
    {
        if (probe != nullptr)
            probe->mark (s);
    }

public:
    std::atomic<int> kbShift { 0 };
    std::array<std::atomic<bool>, 128> heldKeys {};

private:
    void buildSpace();
    void hostNoteOn (int note, int velocity);
    void hostNoteOff (int note);
    void applyHostMidi (const uint8_t* data, int numBytes);
    void renderEngine (float* left, float* right, int count);
    void replaceBrokenEngine();
    void renderOutput (juce::AudioBuffer<float>& buffer, float* left, float* right, int n);

    friend struct GorrakinProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GorrakinProcessor)
};
