#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

// Per-block stage times of processBlock, for the benchmarks: a ring of records sized before playing,
// filled on the audio thread without allocating, locking or waiting, and read once playing has stopped.
// The processor only marks stages while one is attached.
class BlockProbe
{
public:
    enum Stage : int
    {
        lock,          // taking the engine lock
        midi,          // walking and applying the block's MIDI
        voice,         // rendering the voice
        handOff,       // responses in and out, history reset, the wet copy
        toWorker,      // the block into the tail worker's ring
        head,          // the head convolution
        fromWorker,    // the worker's tail added in
        mix,           // dry and wet mix and the analyser ring
        limiter,       // mono fold, limiter, extra channels cleared
        numStages
    };

    static constexpr const char* stageName (int s) noexcept
    {
        constexpr const char* names[] = { "lock", "midi", "voice", "handOff", "toWorker",
                                          "head", "fromWorker", "mix", "limiter" };
        return s >= 0 && s < numStages ? names[s] : "";
    }

    struct Record
    {
        int64_t startNs = 0;        // steady clock at the start of the block
        int64_t position = 0;       // samples the convolution had taken before this block (-1: none)
        int32_t samples = 0;
        int32_t totalNs = 0;
        int32_t stageNs[numStages] {};
    };

    explicit BlockProbe (size_t capacity) : records (capacity > 0 ? capacity : 1) {}

    // Audio thread.
    void begin (int samples) noexcept
    {
        current = &records[(size_t) (count % (int64_t) records.size())];
        *current = {};
        current->samples = samples;
        current->position = -1;
        last = start = now();
        current->startNs = start;
    }

    void mark (Stage s) noexcept
    {
        const int64_t t = now();
        current->stageNs[s] += (int32_t) (t - last);
        last = t;
    }

    void setPosition (int64_t p) noexcept
    {
        if (current->position < 0)
            current->position = p;
    }

    void end() noexcept
    {
        current->totalNs = (int32_t) (now() - start);
        ++count;
    }

    // After playing: the records in the order they were taken (the newest capacity of them).
    int64_t recorded() const noexcept { return count; }
    size_t size() const noexcept { return (size_t) (count < (int64_t) records.size() ? count : (int64_t) records.size()); }
    const Record& operator[] (size_t i) const noexcept
    {
        const int64_t first = count - (int64_t) size();
        return records[(size_t) ((first + (int64_t) i) % (int64_t) records.size())];
    }

    void clear() noexcept { count = 0; }

private:
    static int64_t now() noexcept
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::vector<Record> records;
    Record* current = records.data();
    int64_t count = 0, start = 0, last = 0;
};
