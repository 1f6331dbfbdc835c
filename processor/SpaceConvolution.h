#pragma once

#include "processor/BlockProbe.h"
#include "processor/ResponseHandOver.h"
#include "processor/ThreadWake.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The space's stereo convolution at zero latency. The response is cut in two: its head (the first
// splitLength samples) is convolved on the audio thread, its tail by a second convolution on a worker
// thread, which has the head's length as slack: the tail's output for an input sample is first heard
// splitLength samples later. Samples go to the worker and come back through wait-free rings; the audio
// thread never waits for the worker in real time (a late tail is left out and counted), and waits for
// it when rendering offline, so that offline output equals real-time output.
//
// The wet path sounds only once a real response is in place: JUCE's one-sample placeholder and its
// cross-fade from it are never heard. Cross-fades between two real responses are JUCE's own.
class SpaceConvolution
{
public:
    enum class Layout { split, single };

    // Non-uniform head of the audio thread's convolution: its first 2 x 512 samples are convolved at
    // the host's block, the rest in blocks of 512 whose work is spread over the calls of the block
    // after, so that no call does a whole block's transforms at once.
    static constexpr int innerHeadSize = 512;
    static constexpr int tailHeadSize = 8192;    // non-uniform head of the worker's convolution
    static constexpr int chunkSize = 1024;       // the worker's block
    static constexpr int minSplitLength = 16384;

    SpaceConvolution();
    ~SpaceConvolution();

    // Layout::single is one convolution of the whole response on the audio thread (for comparisons).
    // Takes effect at the next prepare.
    void setLayout (Layout);

    // Whether silence after silence is passed over (on by default; off for comparisons).
    void setPassOverSilence (bool on) noexcept { passOverSilence = on; }

    // Not on the audio thread, never during process.
    void prepare (double sampleRate, int maximumBlockSize);

    // Where responses are cut for the current preparation; 0 for the single layout.
    int splitLength() const noexcept { return split.load(); }
    static int splitLengthFor (int maximumBlockSize) noexcept;

    // Cuts a whole response (channels 0 and 1) into the record the audio thread loads.
    static std::unique_ptr<PendingResponse> makeResponse (const float* left, const float* right, int length,
                                                          double sampleRate, int splitLength);

    //==============================================================================
    // Audio thread.
    bool canLoad() const noexcept { return finished == nullptr && withWorker == nullptr; }
    void load (PendingResponse* response) noexcept;
    PendingResponse* takeFinished() noexcept;   // a record fully used, or nullptr

    // Forgets the history: nothing fed before this call is heard after it.
    void reset() noexcept;

    // Convolves n samples of left and right in place (silence until a real response is in place).
    void process (float* left, float* right, int n, bool offline) noexcept;

    //==============================================================================
    int getCurrentIRSize() const noexcept;       // the audio thread's part
    int getTailIRSize() const noexcept { return tailSize.load(); }
    int64_t getLateSamples() const noexcept { return lateSamples.load(); }

    // Samples of silence each side has passed over without convolving them (for tests and benchmarks).
    int64_t getHeadSkipped() const noexcept { return headSkipped; }
    int64_t getTailSkipped() const noexcept { return tailSkipped.load(); }
    bool isPrepared() const noexcept { return prepared; }

    // Benchmarks: marks the stages of process in p (nullptr: none). Not during process.
    void setProbe (BlockProbe* p) noexcept { probe = p; }

    // While the worker only passes over silence it rests, for a third of the split's slack (at most
    // 100 ms); sound, a new tail and the stop wake it at once. Tests may make the rest longer.
    int workerRestForTestsMs = 0;
    bool isWorkerResting() const noexcept { return workerResting.load(); }

private:
    class Worker;

    void stopWorker();
    void processPiece (float* left, float* right, int n, bool offline) noexcept;
    void convolveHead (float* left, float* right, int n) noexcept;
    void settleHead() noexcept;
    void readTail (float* left, float* right, int n, bool offline) noexcept;

    // Worker side.
    bool workerStep();
    void convolveTail (float* left, float* right, int n);
    void resync (int64_t from);
    void installTail (PendingResponse* r);

    Layout layout = Layout::split, preparedLayout = Layout::split;
    bool prepared = false;
    int maxBlock = 0;
    std::atomic<int> split { 0 };

    // One loader thread for both convolutions (each would start its own, which polls 100 times a second).
    juce::dsp::ConvolutionMessageQueue loaderQueue { 1000 };
    std::unique_ptr<juce::dsp::Convolution> head, tail;
    bool headReal = false;

    // Silence: once input and the whole history of a convolution are zero, its output stays zero
    // and its partitions' buffers stay zero; only their positions within their blocks move on. So
    // a silent stretch is passed over, and the samples it held modulo the longest partition block
    // (its period) are fed as zeros before the next sound: every partition then stands where it
    // would have stood, and the output is the same. Not while a response may be going in or
    // cross-fading (for a while after a load), which happens only inside process.
    bool passOverSilence = true;
    double rate = 48000;
    int headPeriod = innerHeadSize;
    int64_t headZeroRun = 0;       // zero input samples at the end of the head's history
    int headDebt = 0;              // zero samples passed over and not yet fed, below headPeriod
    int64_t headQuietFrom = 0;     // fed count from which the head may pass over silence
    int64_t headSkipped = 0;
    std::vector<float> zerosL, zerosR;

    // Rings: input audio -> worker, tail output worker -> audio, indexed by the sample count fed.
    std::vector<float> inL, inR, outL, outR;
    int64_t inMask = 0, outMask = 0;
    int64_t fed = 0;                               // audio thread
    int64_t muteBefore = 0;                        // audio thread: tail samples before this are not heard
    std::atomic<int64_t> written { 0 };
    std::atomic<int64_t> produced { 0 };
    std::atomic<int64_t> validFrom { 0 };
    std::atomic<int64_t> resetAt { -1 };
    std::atomic<int64_t> lateSamples { 0 };

    // Records: audio -> worker (tail to load) -> audio (finished).
    PendingResponse* finished = nullptr;           // audio thread
    PendingResponse* withWorker = nullptr;         // audio thread
    std::atomic<PendingResponse*> tailIncoming { nullptr };
    std::atomic<PendingResponse*> tailDone { nullptr };
    std::atomic<int> tailSize { 0 };

    // Worker thread only.
    int64_t processed = 0;
    int64_t appliedReset = -1;
    bool tailReal = false;
    std::vector<float> chunkL, chunkR, tailZerosL, tailZerosR;
    int64_t tailZeroRun = 0;
    int tailDebt = 0;
    int64_t tailQuietFrom = 0;     // processed count from which the tail may pass over silence
    std::atomic<int64_t> tailSkipped { 0 };

    bool tailCanSkip() const noexcept;
    void payTailDebt();

    // The worker's rest: set by the worker, taken by whoever wakes it.
    std::atomic<bool> workerResting { false };
    ThreadWake restWake;
    void wakeRestingWorker() noexcept;
    bool soundWaiting() const noexcept;
    int workerRestMs() const noexcept;

    BlockProbe* probe = nullptr;

    juce::WaitableEvent wake, chunkDone;
    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_NON_COPYABLE (SpaceConvolution)
};
