#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

// A finished impulse response on its way to the audio thread, cut where the convolution splits it:
// head holds the first splitLength samples (all of them when splitLength is 0), tail the rest.
struct PendingResponse
{
    juce::AudioBuffer<float> head, tail;
    double sampleRate = 0;
    int splitLength = 0;
    int length = 0;
};

// Wait-free single-slot hand-over from the pool thread to the audio thread. The pool thread allocates
// and frees every response; the audio thread only takes a pointer, moves the buffer out and returns
// the emptied record, so it never allocates or frees.
class ResponseHandOver
{
public:
    ResponseHandOver() = default;
    ~ResponseHandOver()
    {
        delete slot.load();
        delete spent.load();
        delete held;
    }

    // Pool thread: frees records the audio thread has returned, then offers r, freeing any response
    // still waiting that r supersedes.
    void publish (std::unique_ptr<PendingResponse> r)
    {
        reclaim();
        delete slot.exchange (r.release());
    }

    // Pool thread: frees a record the audio thread has returned.
    void reclaim() { delete spent.exchange (nullptr); }

    // Audio thread: the waiting response, or nullptr. Pass it back with giveBack after use.
    PendingResponse* take() noexcept
    {
        if (held != nullptr)
        {
            PendingResponse* expected = nullptr;

            if (! spent.compare_exchange_strong (expected, held))
                return nullptr;

            held = nullptr;
        }

        return slot.exchange (nullptr);
    }

    // Audio thread: returns a taken record for the pool thread to free.
    void giveBack (PendingResponse* r) noexcept
    {
        PendingResponse* expected = nullptr;

        if (! spent.compare_exchange_strong (expected, r))
            held = r;
    }

    bool hasWaiting() const noexcept { return slot.load() != nullptr; }

private:
    std::atomic<PendingResponse*> slot { nullptr };   // pool -> audio
    std::atomic<PendingResponse*> spent { nullptr };  // audio -> pool
    PendingResponse* held = nullptr;                  // audio thread only: returned when spent is free

    JUCE_DECLARE_NON_COPYABLE (ResponseHandOver)
};
