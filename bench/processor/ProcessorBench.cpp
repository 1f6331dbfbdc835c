// The processor's block timings. Real-time figures, before and after side by side in one run:
//   taskset -c 3 chrt -f 10 processor_bench --benchmark_filter=BM_RealTime
// (one core; the calling thread plays the host's audio thread at real-time priority, the convolution's
// worker and JUCE's threads stay at normal priority on the same core).
#include "BenchAccess.h"

#include "processor/spaces/Spaces.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <thread>
#include <vector>

using TA = GorrakinProcessorTestAccess;

namespace
{
constexpr double sampleRate = 48000.0;

double cpuSeconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

const char* spaceName (int64_t i) { return i == 0 ? "Pine Forest" : i == 1 ? "Deep Lair" : "Dry"; }

// A processor with the default preset holding a note in the space, its response built, loaded
// (both parts) and cross-faded in. layout 0: today's single convolution; 1: head and worker tail.
bool makeReady (GorrakinProcessor& p, int block, const char* space, bool split, juce::AudioBuffer<float>& buffer)
{
    if (! split)
        TA::single (p);
    const bool dry = juce::String (space) == "Dry";
    p.applyPlace (juce::JSON::parse (dry ? juce::String ("{\"on\":false}") : juce::String ("{\"sel\":\"") + space + "\"}"));
    p.prepareToPlay (sampleRate, block);

    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
    p.processBlock (buffer, note);

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! dry && (! TA::spaceActive (p) || TA::irSize (p) < 1000 || (split && TA::tailSize (p) < 1000))
           && std::chrono::steady_clock::now() < giveUp)
    {
        juce::MidiBuffer none;
        p.processBlock (buffer, none);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    for (int i = 0; i < (int) (0.2 * sampleRate) / block + 1; ++i)
    {
        juce::MidiBuffer none;
        p.processBlock (buffer, none);
    }
    return dry || TA::irSize (p) >= 1000;
}

// Calls work() at the pace of real time, as a host's audio thread calls processBlock, for `blocks`
// periods: the share of each period that it takes (mean, 99.9th percentile, slowest) and what the
// slowest one was made of, the share of one core the whole process takes (coreShare: this thread, the
// tail worker, the rest, and the pacing's own sleeps and wake-ups), and the share the work takes
// (pluginShare: the time inside work() plus every other thread's processor time).
template <typename Work>
void pace (benchmark::State& state, double period, int blocks, Work&& work)
{
    std::vector<double> times;
    times.reserve ((size_t) blocks);
    double cpu = 0, ownCpu = 0, wall = 0;
    struct Block { double wall, cpu, faults, switches, at; } slowest { 0, 0, 0, 0, 0 };
    int faultBlocks = 0, switchBlocks = 0;

    for (auto _ : state)
    {
        times.clear();
        const auto start = std::chrono::steady_clock::now();
        const double cpu0 = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
        const double own0 = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);

        for (int b = 0; b < blocks; ++b)
        {
            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                                       std::chrono::duration<double> (b * period)));
            rusage u0 {}, u1 {};
            getrusage (RUSAGE_THREAD, &u0);
            const double c0 = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
            const auto t0 = std::chrono::steady_clock::now();
            work();
            const auto t1 = std::chrono::steady_clock::now();
            const double c1 = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
            getrusage (RUSAGE_THREAD, &u1);
            const double t = std::chrono::duration<double> (t1 - t0).count();
            times.push_back (t);
            const auto faults = u1.ru_minflt - u0.ru_minflt + u1.ru_majflt - u0.ru_majflt;
            const auto switches = u1.ru_nivcsw - u0.ru_nivcsw;
            faultBlocks += faults > 0 ? 1 : 0;
            switchBlocks += switches > 0 ? 1 : 0;
            if (t > slowest.wall)
                slowest = { t, c1 - c0, (double) faults, (double) switches,
                            std::chrono::duration<double> (t0.time_since_epoch()).count() };
        }

        cpu += cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        ownCpu += cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - own0;
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    double sum = 0;
    for (double t : times)
        sum += t;
    std::sort (times.begin(), times.end());

    state.counters["meanBlock"] = sum / (double) times.size() / period;
    state.counters["p999Block"] = times[(size_t) ((double) (times.size() - 1) * 0.999)] / period;
    state.counters["worstBlock"] = times.back() / period;
    state.counters["worstUs"] = times.back() * 1e6;
    state.counters["worstCpuUs"] = slowest.cpu * 1e6;          // this thread's processor time in the slowest block
    state.counters["worstFaults"] = slowest.faults;            // page faults taken in the slowest block
    state.counters["worstPreempted"] = slowest.switches;       // times the slowest block lost the processor
    state.counters["worstAt"] = slowest.at;                    // when it began, on the monotonic clock (perf -k mono)
    state.counters["faultBlocks"] = faultBlocks;               // blocks that took a page fault
    state.counters["preemptedBlocks"] = switchBlocks;          // blocks that lost the processor
    state.counters["coreShare"] = cpu / wall;
    state.counters["pluginShare"] = (sum + cpu - ownCpu) / wall;
}

// processBlock at the pace of real time for `seconds` of audio (see pace), and how many tail samples
// came too late to be heard.
void runPaced (benchmark::State& state, bool split, const char* space, int block, int seconds)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    GorrakinProcessor p;
    juce::AudioBuffer<float> buffer (2, block);
    if (! makeReady (p, block, space, split, buffer))
    {
        state.SkipWithError ("impulse response was not loaded");
        return;
    }

    const int64_t lateBefore = TA::late (p);

    pace (state, block / sampleRate, (int) (seconds * sampleRate) / block, [&]
    {
        juce::MidiBuffer none;
        p.processBlock (buffer, none);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    });

    state.counters["lateSamples"] = (double) (TA::late (p) - lateBefore);
    state.counters["irSamples"] = TA::irSize (p) + TA::tailSize (p);
    state.counters["split"] = TA::splitLength (p);
    state.counters["latency"] = p.getLatencySamples();
}

// The machine's own share of the figures: a fixed piece of arithmetic on a few kilobytes, the same
// in every period, paced like processBlock at 64 samples per block; range(1) rounds of it (480 take
// about as long as a block of the voice in a space). Its slowest period against its mean shows what
// the machine adds (other programs, the host of a virtual machine) to any block of that length.
void BM_RealTimeControl (benchmark::State& state)
{
    std::vector<float> data (2048, 0.5f);
    const int rounds = (int) state.range (1);
    pace (state, 64 / sampleRate, (int) (state.range (0) * sampleRate) / 64, [&]
    {
        for (int round = 0; round < rounds; ++round)
            for (auto& x : data)
                x = x * 0.999f + 0.0005f;
        benchmark::DoNotOptimize (data.data());
    });
}

// range(0) layout (0 before: one convolution; 1 after: split), range(1) space (0 Pine Forest, 1 Deep
// Lair, 2 Dry: the voice and output stage alone), range(2) block, range(3) seconds.
void BM_RealTime (benchmark::State& state)
{
    runPaced (state, state.range (0) != 0, spaceName (state.range (1)), (int) state.range (2), (int) state.range (3));
}

// Every space in menu order (range(0) its index), split, at range(1) samples per block.
void BM_EverySpace (benchmark::State& state)
{
    runPaced (state, true, SPACES[state.range (0)].name, (int) state.range (1), (int) state.range (2));
}

// The whole processBlock as fast as it goes (no pacing): the mean cost of the audio thread, and of the
// other threads meanwhile.
void BM_ProcessBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int block = (int) state.range (0);
    const bool split = state.range (2) != 0;

    GorrakinProcessor p;
    juce::AudioBuffer<float> buffer (2, block);
    if (! makeReady (p, block, spaceName (state.range (1)), split, buffer))
    {
        state.SkipWithError ("impulse response was not loaded");
        return;
    }

    const double cpu0 = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
    const double own0 = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);

    for (auto _ : state)
    {
        juce::MidiBuffer none;
        p.processBlock (buffer, none);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // Processor time per block as a share of its period: the calling thread's, and every other
    // thread's (the tail worker's, mostly).
    const double own = cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - own0;
    const double others = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - cpu0 - own;
    const double period = block / sampleRate * (double) state.iterations();
    state.counters["audioShare"] = own / period;
    state.counters["otherShare"] = others / period;
    state.counters["rtFraction"] = benchmark::Counter (block / sampleRate, benchmark::Counter::kIsIterationInvariantRate
                                                                               | benchmark::Counter::kInvert);
}
} // namespace

// Before and after side by side: layout 0 then 1 for each block and space.
BENCHMARK (BM_RealTime)
    ->ArgNames ({ "split", "space", "block", "seconds" })
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 }, { 64, 128 }, { 8 } })
    ->Args ({ 1, 2, 64, 8 })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK (BM_RealTimeControl)
    ->ArgNames ({ "seconds", "rounds" })
    ->ArgsProduct ({ { 8 }, { 40, 480 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK (BM_EverySpace)
    ->ArgNames ({ "space", "block", "seconds" })
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, numSpaces - 1, 1), { 64 }, { 8 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK (BM_ProcessBlock)
    ->ArgNames ({ "block", "space", "split" })
    ->ArgsProduct ({ { 64, 128, 512 }, { 0, 1, 2 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (1.0);
