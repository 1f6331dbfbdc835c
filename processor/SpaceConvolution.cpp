#include "processor/SpaceConvolution.h"

#include <algorithm>
#include <limits>

using juce::dsp::Convolution;

class SpaceConvolution::Worker : public juce::Thread
{
public:
    explicit Worker (SpaceConvolution& o) : juce::Thread ("Space tail"), owner (o) {}

    void run() override
    {
        // Polled, so that the audio thread never has to signal while sound comes: every 5 ms while
        // samples come in (a chunk lasts about 21 ms at 48 kHz), every 20 ms after 100 ms without
        // any. Either is far inside the slack of the split (at least 11264 samples). With only
        // silence to pass over it rests; the first sound (or a new tail, or the stop) wakes it.
        int idlePolls = 0;

        while (! threadShouldExit())
        {
            if (owner.workerStep())
            {
                idlePolls = 0;
                continue;
            }

            idlePolls = std::min (idlePolls + 1, 1000);

            if (idlePolls >= 20 && owner.tailCanSkip() && ! owner.soundWaiting())
            {
                owner.workerResting.store (true);
                std::atomic_thread_fence (std::memory_order_seq_cst);

                // What came before the audio thread could see the rest is taken first.
                if (! owner.workerStep() && ! owner.soundWaiting() && ! threadShouldExit())
                    owner.restWake.wait (owner.workerRestMs());

                owner.workerResting.store (false);
                continue;
            }

            owner.wake.wait (idlePolls < 20 ? 5 : 20);
        }
    }

private:
    SpaceConvolution& owner;
};

namespace
{
void clear (float* left, float* right, int n) noexcept
{
    std::fill (left, left + n, 0.0f);
    std::fill (right, right + n, 0.0f);
}

// The samples at the end of both channels that are zero.
int trailingZeros (const float* left, const float* right, int n) noexcept
{
    int k = 0;

    while (k < n && left[n - 1 - k] == 0.0f && right[n - 1 - k] == 0.0f)
        ++k;

    return k;
}

// How long after a response was handed in a convolution keeps convolving silence: the response
// goes in, and its cross-fade runs, only inside process.
constexpr double settleSeconds = 1.0;

// Zero input after which nothing of the earlier input is left in a convolution's partitions.
int64_t historyLength (int irSize, int period) noexcept
{
    return (int64_t) irSize + 4 * (int64_t) period;
}

constexpr int64_t clearedHistory = std::numeric_limits<int64_t>::max() / 4;
} // namespace

SpaceConvolution::SpaceConvolution()
    : split (splitLengthFor (1)),
      head (std::make_unique<Convolution> (Convolution::NonUniform { innerHeadSize, true }, loaderQueue)),
      tail (std::make_unique<Convolution> (Convolution::NonUniform { tailHeadSize }, loaderQueue))
{
    // Made here rather than in the first prepare, which hosts expect to be quick; any block up to
    // several thousand samples keeps this cut.
}

SpaceConvolution::~SpaceConvolution()
{
    stopWorker();
    delete finished;
    delete withWorker;   // also what tailIncoming or tailDone may still point to
}

void SpaceConvolution::setLayout (Layout l)
{
    layout = l;
}

int SpaceConvolution::splitLengthFor (int maximumBlockSize) noexcept
{
    return std::max (minSplitLength, juce::nextPowerOfTwo (std::max (1, maximumBlockSize) + chunkSize + 2048));
}

std::unique_ptr<PendingResponse> SpaceConvolution::makeResponse (const float* left, const float* right, int length,
                                                                 double sampleRate, int splitLength)
{
    auto r = std::make_unique<PendingResponse>();
    r->sampleRate = sampleRate;
    r->splitLength = splitLength;
    r->length = length;

    // A one-sample buffer would look like the convolution's placeholder: pad with a zero.
    const int headLength = splitLength > 0 ? std::min (length, splitLength) : length;
    r->head.setSize (2, std::max (2, headLength));
    r->head.clear();
    r->head.copyFrom (0, 0, left, headLength);
    r->head.copyFrom (1, 0, right, headLength);

    if (splitLength > 0)
    {
        const int tailLength = length - headLength;

        // Without a tail, a silent one lets the previous response's tail fade out.
        r->tail.setSize (2, std::max (2, tailLength));
        r->tail.clear();

        if (tailLength > 0)
        {
            r->tail.copyFrom (0, 0, left + headLength, tailLength);
            r->tail.copyFrom (1, 0, right + headLength, tailLength);
        }
    }

    return r;
}

void SpaceConvolution::stopWorker()
{
    if (worker == nullptr)
        return;

    worker->signalThreadShouldExit();
    wake.signal();
    restWake.notify();
    worker->stopThread (10000);
    worker.reset();
}

void SpaceConvolution::prepare (double sampleRate, int maximumBlockSize)
{
    stopWorker();

    const int block = std::max (1, maximumBlockSize);
    const int newSplit = layout == Layout::split ? splitLengthFor (block) : 0;

    // A new cut makes the loaded responses useless: start again from the placeholders.
    if (head == nullptr || layout != preparedLayout || newSplit != split.load())
    {
        head = std::make_unique<Convolution> (Convolution::NonUniform { innerHeadSize, true }, loaderQueue);
        tail = newSplit > 0 ? std::make_unique<Convolution> (Convolution::NonUniform { tailHeadSize }, loaderQueue) : nullptr;
    }

    preparedLayout = layout;
    split = newSplit;
    maxBlock = block;
    rate = sampleRate;
    headPeriod = std::max (innerHeadSize, juce::nextPowerOfTwo (block));
    headZeroRun = 0;
    headDebt = 0;
    headQuietFrom = (int64_t) (settleSeconds * sampleRate);
    zerosL.assign ((size_t) block, 0.0f);
    zerosR.assign ((size_t) block, 0.0f);

    head->prepare ({ sampleRate, (juce::uint32) block, 2 });
    headReal = head->getCurrentIRSize() > 1;

    if (auto* r = tailIncoming.exchange (nullptr))
        installTail (r);

    tailReal = false;
    tailSize = 0;

    if (tail != nullptr)
    {
        tail->prepare ({ sampleRate, (juce::uint32) chunkSize, 2 });
        tailReal = tail->getCurrentIRSize() > 1;
        tailSize = tailReal ? tail->getCurrentIRSize() : 0;

        const auto inSize = (size_t) juce::nextPowerOfTwo (newSplit + chunkSize + 4 * block) * 2;
        inL.assign (inSize, 0.0f);
        inR.assign (inSize, 0.0f);
        outL.assign (inSize * 2, 0.0f);
        outR.assign (inSize * 2, 0.0f);
        inMask = (int64_t) inSize - 1;
        outMask = (int64_t) inSize * 2 - 1;
        chunkL.assign ((size_t) chunkSize, 0.0f);
        chunkR.assign ((size_t) chunkSize, 0.0f);
        tailZerosL.assign ((size_t) chunkSize, 0.0f);
        tailZerosR.assign ((size_t) chunkSize, 0.0f);
    }

    fed = 0;
    muteBefore = 0;
    written = 0;
    produced = 0;
    validFrom = 0;
    resetAt = -1;
    processed = 0;
    appliedReset = -1;
    tailZeroRun = 0;
    tailDebt = 0;
    tailQuietFrom = (int64_t) (settleSeconds * sampleRate);
    prepared = true;

    if (tail != nullptr)
    {
        worker = std::make_unique<Worker> (*this);
        worker->startThread();
    }
}

int SpaceConvolution::getCurrentIRSize() const noexcept
{
    return head != nullptr ? head->getCurrentIRSize() : 0;
}

//==============================================================================
void SpaceConvolution::load (PendingResponse* r) noexcept
{
    // Cut for another preparation, or nothing to load into: hand it straight back.
    if (! prepared || r->splitLength != split.load())
    {
        finished = r;
        return;
    }

    head->loadImpulseResponse (std::move (r->head), r->sampleRate, Convolution::Stereo::yes,
                               Convolution::Trim::no, Convolution::Normalise::no);
    headQuietFrom = fed + (int64_t) (settleSeconds * rate);

    if (tail != nullptr)
    {
        withWorker = r;
        tailIncoming.store (r, std::memory_order_release);
        wakeRestingWorker();
    }
    else
    {
        finished = r;
    }
}

PendingResponse* SpaceConvolution::takeFinished() noexcept
{
    if (finished != nullptr)
        return std::exchange (finished, nullptr);

    if (withWorker != nullptr && tailDone.load (std::memory_order_acquire) == withWorker)
    {
        tailDone.store (nullptr, std::memory_order_relaxed);
        return std::exchange (withWorker, nullptr);
    }

    return nullptr;
}

void SpaceConvolution::reset() noexcept
{
    if (! prepared)
        return;

    head->reset();
    headZeroRun = clearedHistory;
    headDebt = 0;

    if (tail != nullptr)
    {
        muteBefore = fed;
        resetAt.store (fed, std::memory_order_release);
    }
}

void SpaceConvolution::process (float* left, float* right, int n, bool offline) noexcept
{
    if (! prepared)
    {
        clear (left, right, n);
        return;
    }

    for (int offset = 0; offset < n; offset += maxBlock)
        processPiece (left + offset, right + offset, std::min (maxBlock, n - offset), offline);
}

void SpaceConvolution::processPiece (float* left, float* right, int n, bool offline) noexcept
{
    if (probe != nullptr)
        probe->setPosition (fed);

    if (tail != nullptr)
    {
        for (int i = 0; i < n; ++i)
        {
            inL[(size_t) ((fed + i) & inMask)] = left[i];
            inR[(size_t) ((fed + i) & inMask)] = right[i];
        }

        written.store (fed + n, std::memory_order_release);
    }

    if (probe != nullptr)
        probe->mark (BlockProbe::toWorker);

    const int zeros = trailingZeros (left, right, n);

    if (zeros < n && tail != nullptr)
        wakeRestingWorker();

    if (zeros == n && passOverSilence && headReal && fed >= headQuietFrom
        && headZeroRun >= historyLength (head->getCurrentIRSize(), headPeriod))
    {
        headDebt = (int) ((headDebt + n) % headPeriod);
        headZeroRun += n;
        headSkipped += n;
        clear (left, right, n);
    }
    else
    {
        settleHead();
        convolveHead (left, right, n);
        headZeroRun = zeros == n ? headZeroRun + n : zeros;
    }

    if (probe != nullptr)
        probe->mark (BlockProbe::head);

    if (tail != nullptr)
        readTail (left, right, n, offline);

    if (probe != nullptr)
        probe->mark (BlockProbe::fromWorker);

    fed += n;
}

void SpaceConvolution::convolveHead (float* left, float* right, int n) noexcept
{
    float* channels[] = { left, right };
    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
    const bool wasReal = headReal;
    head->process (juce::dsp::ProcessContextReplacing<float> (block));

    if (! wasReal)
    {
        // The placeholder, or the cross-fade from it: not heard. A real response starts afresh.
        clear (left, right, n);

        if (head->getCurrentIRSize() > 1)
        {
            headReal = true;
            head->reset();
            headZeroRun = clearedHistory;
            headDebt = 0;
        }
    }
}

void SpaceConvolution::settleHead() noexcept
{
    // The silence passed over, modulo the period: its output is zero and is not heard.
    while (headDebt > 0)
    {
        const int piece = std::min (headDebt, maxBlock);
        clear (zerosL.data(), zerosR.data(), piece);
        convolveHead (zerosL.data(), zerosR.data(), piece);
        headDebt -= piece;
    }
}

void SpaceConvolution::readTail (float* left, float* right, int n, bool offline) noexcept
{
    // The tail's output for input sample j is heard at j + split.
    const int64_t start = fed - split.load();
    const int64_t end = start + n;
    const int64_t from = std::max (start, muteBefore);

    if (from >= end)
        return;

    if (offline && worker != nullptr)
    {
        for (int tries = 0; tries < 2000 && produced.load (std::memory_order_acquire) < end; ++tries)
        {
            wake.signal();
            wakeRestingWorker();
            chunkDone.wait (1);
        }
    }

    const int64_t ready = produced.load (std::memory_order_acquire);
    const int64_t lo = std::max (from, validFrom.load (std::memory_order_acquire));
    const int64_t hi = std::min (end, ready);

    for (int64_t j = lo; j < hi; ++j)
    {
        left[j - start] += outL[(size_t) (j & outMask)];
        right[j - start] += outR[(size_t) (j & outMask)];
    }

    const int64_t heard = std::max<int64_t> (0, hi - lo);
    if (end - from > heard)
        lateSamples.fetch_add (end - from - heard, std::memory_order_relaxed);
}

//==============================================================================
void SpaceConvolution::installTail (PendingResponse* r)
{
    if (tail != nullptr && r->splitLength == split.load())
    {
        tail->loadImpulseResponse (std::move (r->tail), r->sampleRate, Convolution::Stereo::yes,
                                   Convolution::Trim::no, Convolution::Normalise::no);
        tailQuietFrom = processed + (int64_t) (settleSeconds * r->sampleRate);
    }

    tailDone.store (r, std::memory_order_release);
}

void SpaceConvolution::resync (int64_t from)
{
    // Too far behind to catch up without losing input: start again from the newest sample.
    tail->reset();
    processed = from;
    validFrom.store (from, std::memory_order_release);
    tailZeroRun = clearedHistory;
    tailDebt = 0;

    const int64_t r = resetAt.load (std::memory_order_acquire);
    if (r > appliedReset && r <= from)
        appliedReset = r;
}

void SpaceConvolution::convolveTail (float* left, float* right, int n)
{
    if (n <= 0)
        return;

    float* channels[] = { left, right };
    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
    const bool wasReal = tailReal;
    tail->process (juce::dsp::ProcessContextReplacing<float> (block));

    if (! wasReal)
    {
        clear (left, right, n);

        if (tail->getCurrentIRSize() > 1)
        {
            tailReal = true;
            tail->reset();
            tailZeroRun = clearedHistory;
            tailDebt = 0;
        }
    }

    tailSize.store (tailReal ? tail->getCurrentIRSize() : 0, std::memory_order_relaxed);
}

bool SpaceConvolution::workerStep()
{
    bool worked = false;

    if (auto* r = tailIncoming.exchange (nullptr, std::memory_order_acq_rel))
    {
        installTail (r);
        worked = true;
    }

    const int64_t inSize = inMask + 1;
    const int64_t maxLag = inSize - 2 * maxBlock - chunkSize;

    for (;;)
    {
        const int64_t w = written.load (std::memory_order_acquire);

        if (w - processed > maxLag)
        {
            resync (w);
            worked = true;
            continue;
        }

        const int64_t end = processed + chunkSize;
        if (w < end)
            break;

        for (int i = 0; i < chunkSize; ++i)
        {
            chunkL[(size_t) i] = inL[(size_t) ((processed + i) & inMask)];
            chunkR[(size_t) i] = inR[(size_t) ((processed + i) & inMask)];
        }

        // The audio thread may have written over the chunk while it was copied.
        const int64_t after = written.load (std::memory_order_acquire);
        if (after + maxBlock > processed + inSize)
        {
            resync (after);
            continue;
        }

        const int64_t r = resetAt.load (std::memory_order_acquire);
        const int zeros = trailingZeros (chunkL.data(), chunkR.data(), chunkSize);
        bool skipped = false;

        if (r > appliedReset && r < end)
        {
            payTailDebt();
            const int before = (int) std::max<int64_t> (0, r - processed);
            convolveTail (chunkL.data(), chunkR.data(), before);
            tail->reset();
            appliedReset = r;
            tailDebt = 0;
            convolveTail (chunkL.data() + before, chunkR.data() + before, chunkSize - before);
            tailZeroRun = zeros;
        }
        else if (zeros == chunkSize && tailCanSkip())
        {
            tailDebt = (tailDebt + chunkSize) % tailHeadSize;
            tailZeroRun += chunkSize;
            tailSkipped.fetch_add (chunkSize, std::memory_order_relaxed);
            clear (chunkL.data(), chunkR.data(), chunkSize);
            skipped = true;
        }
        else
        {
            payTailDebt();
            convolveTail (chunkL.data(), chunkR.data(), chunkSize);
            tailZeroRun = zeros == chunkSize ? tailZeroRun + chunkSize : zeros;
        }

        for (int i = 0; i < chunkSize; ++i)
        {
            outL[(size_t) ((processed + i) & outMask)] = chunkL[(size_t) i];
            outR[(size_t) ((processed + i) & outMask)] = chunkR[(size_t) i];
        }

        processed = end;
        produced.store (end, std::memory_order_release);
        chunkDone.signal();
        worked = worked || ! skipped;   // silence passed over lets the worker poll at its slow pace
    }

    return worked;
}

void SpaceConvolution::wakeRestingWorker() noexcept
{
    // After the input written: the worker sets its rest before it looks at the input. One notify
    // per rest, however many blocks of sound follow.
    std::atomic_thread_fence (std::memory_order_seq_cst);

    if (workerResting.load (std::memory_order_relaxed) && workerResting.exchange (false))
        restWake.notify();
}

bool SpaceConvolution::soundWaiting() const noexcept
{
    // Input written but short of a whole chunk.
    const int64_t w = written.load (std::memory_order_acquire);

    for (int64_t j = processed; j < w; ++j)
        if (inL[(size_t) (j & inMask)] != 0.0f || inR[(size_t) (j & inMask)] != 0.0f)
            return true;

    return false;
}

int SpaceConvolution::workerRestMs() const noexcept
{
    if (workerRestForTestsMs > 0)
        return workerRestForTestsMs;

    // A third of the time between a chunk's last input sample and its first output heard.
    const int slack = split.load() - chunkSize - maxBlock;
    return juce::jlimit (5, 100, (int) (slack * 1000.0 / rate / 3.0));
}

bool SpaceConvolution::tailCanSkip() const noexcept
{
    return passOverSilence && tailReal && processed >= tailQuietFrom
        && tailZeroRun >= historyLength (tail->getCurrentIRSize(), tailHeadSize);
}

void SpaceConvolution::payTailDebt()
{
    // The worker's partitions: blocks of chunkSize and tailHeadSize, which the period covers.
    while (tailDebt > 0)
    {
        const int piece = std::min (tailDebt, chunkSize);
        clear (tailZerosL.data(), tailZerosR.data(), piece);
        convolveTail (tailZerosL.data(), tailZerosR.data(), piece);
        tailDebt -= piece;
    }
}
