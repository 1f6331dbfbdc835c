// The processor's block timings. Real-time figures, before and after side by side in one run:
//   taskset -c 3 chrt -f 10 processor_bench --benchmark_filter=BM_RealTime
// (one core; the calling thread plays the host's audio thread at real-time priority, the convolution's
// worker and JUCE's threads stay at normal priority on the same core). With GORRAKIN_BENCH_AUDIO_CORE=N
// the calling thread moves to core N while it paces and the other threads stay on the cores given to
// the process, as in a host:
//   GORRAKIN_BENCH_AUDIO_CORE=3 taskset -c 0-2 chrt -f 10 processor_bench --benchmark_filter=BM_RealTime
#include "BenchAccess.h"

#include "processor/spaces/Spaces.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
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

// Time the hypervisor gave this core to others (steal in /proc/stat), in seconds; -1 if unknown.
double stealSeconds (int cpu)
{
    std::ifstream in ("/proc/stat");
    const std::string want = "cpu" + std::to_string (cpu) + " ";

    for (std::string line; std::getline (in, line);)
    {
        if (line.rfind (want, 0) != 0)
            continue;

        std::istringstream fields (line.substr (want.size()));
        long long v[8] {};
        for (auto& x : v)
            fields >> x;

        return (double) v[7] / (double) sysconf (_SC_CLK_TCK);
    }

    return -1;
}

// While it lives, the calling thread runs on the core named by GORRAKIN_BENCH_AUDIO_CORE (when set);
// threads started meanwhile would inherit that, so only the pacing holds one.
class AudioCore
{
public:
    AudioCore()
    {
        const char* core = std::getenv ("GORRAKIN_BENCH_AUDIO_CORE");
        if (core == nullptr || *core == 0 || pthread_getaffinity_np (pthread_self(), sizeof before, &before) != 0)
            return;

        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (std::atoi (core), &one);
        moved = pthread_setaffinity_np (pthread_self(), sizeof one, &one) == 0;
    }

    ~AudioCore()
    {
        if (moved)
            pthread_setaffinity_np (pthread_self(), sizeof before, &before);
    }

private:
    cpu_set_t before {};
    bool moved = false;
};

// What the pacing saw of each block, beside the processor's own stage times.
struct BlockSeen
{
    double wall = 0, cpu = 0;
    long faults = 0, voluntary = 0, involuntary = 0;
    double stealMs = -1;   // steal on this core over the stretch of about 0.1 s that holds the block
};

const char* spaceName (int64_t i) { return i == 0 ? "Pine Forest" : i == 1 ? "Deep Lair" : "Dry"; }

// A processor with the default preset holding a note in the space, its response built, loaded
// (both parts) and cross-faded in. layout 0: today's single convolution; 1: head and worker tail.
bool makeReady (GorrakinProcessor& p, int block, const char* space, bool split, juce::AudioBuffer<float>& buffer,
                bool withNote = true)
{
    if (! split)
        TA::single (p);
    const bool dry = juce::String (space) == "Dry";
    p.applyPlace (juce::JSON::parse (dry ? juce::String ("{\"on\":false}") : juce::String ("{\"sel\":\"") + space + "\"}"));
    p.prepareToPlay (sampleRate, block);

    juce::MidiBuffer note;
    if (withNote)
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
void pace (benchmark::State& state, double period, int blocks, Work&& work, std::vector<BlockSeen>* seen = nullptr)
{
    const AudioCore audioCore;
    std::vector<double> times;
    times.reserve ((size_t) blocks);
    if (seen != nullptr)
        seen->reserve ((size_t) blocks);
    const int cpuIndex = sched_getcpu();
    const double steal0 = stealSeconds (cpuIndex);
    double cpu = 0, ownCpu = 0, wall = 0;
    struct Block { double wall, cpu, faults, switches, at; } slowest { 0, 0, 0, 0, 0 };
    int faultBlocks = 0, switchBlocks = 0;

    for (auto _ : state)
    {
        times.clear();
        const auto start = std::chrono::steady_clock::now();
        const double cpu0 = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
        const double own0 = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);

        // Steal is read every stretch of about 0.1 s (between blocks), and given to each block of it.
        const int stretch = std::max (1, (int) (0.1 / period));
        double stretchSteal = stealSeconds (cpuIndex);

        for (int b = 0; b < blocks; ++b)
        {
            if (seen != nullptr && b > 0 && b % stretch == 0)
            {
                const double now = stealSeconds (cpuIndex);
                for (size_t i = seen->size() - (size_t) stretch; i < seen->size(); ++i)
                    (*seen)[i].stealMs = (now - stretchSteal) * 1e3;
                stretchSteal = now;
            }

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
            if (seen != nullptr)
                seen->push_back ({ t, c1 - c0, faults, u1.ru_nvcsw - u0.ru_nvcsw, switches });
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
    // Blocks whose wall time ran at least 50 us past this thread's own processor time without a
    // context switch: the thread was not running, nor waiting in this system's run queue.
    if (seen != nullptr)
    {
        double stalled = 0;
        int stalledBlocks = 0;
        for (const auto& b : *seen)
            if (b.wall - b.cpu > 50e-6 && b.voluntary == 0 && b.involuntary == 0)
            {
                stalled += b.wall - b.cpu;
                ++stalledBlocks;
            }
        state.counters["stalledBlocks"] = stalledBlocks;
        state.counters["stalledMs"] = stalled * 1e3;
    }

    const double steal1 = stealSeconds (cpuIndex);
    if (steal0 >= 0 && steal1 >= 0)
        state.counters["stealMs"] = (steal1 - steal0) * 1e3;   // the hypervisor's share of this core meanwhile
    state.counters["coreShare"] = cpu / wall;
    state.counters["pluginShare"] = (sum + cpu - ownCpu) / wall;
}

// The slowest blocks beside a median one, stage by stage (microseconds), on stderr; also written to
// the file named by GORRAKIN_BLOCK_STAGES when set (appended).
void reportStages (const std::string& title, const BlockProbe& probe, const std::vector<BlockSeen>& seen,
                   double period)
{
    const size_t n = std::min (probe.size(), seen.size());
    if (n == 0)
        return;

    std::vector<size_t> order (n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::sort (order.begin(), order.end(), [&] (size_t a, size_t b) { return seen[a].wall > seen[b].wall; });

    std::ostringstream out;
    char line[512];
    const char* label = std::getenv ("GORRAKIN_BENCH_LABEL");
    out << "== " << (label != nullptr ? std::string (label) + ": " : std::string()) << title << ": " << n
        << " blocks, period " << (int) (period * 1e6) << " us\n";
    std::snprintf (line, sizeof line, "%-8s %7s %6s %7s %7s %5s %4s %4s %5s |", "block", "at_s", "pos%1k", "wall",
                   "cpu", "flt", "vcs", "ics", "steal");
    out << line;
    for (int s = 0; s < BlockProbe::numStages; ++s)
    {
        std::snprintf (line, sizeof line, " %9s", BlockProbe::stageName (s));
        out << line;
    }
    out << "\n";

    const double t0 = (double) probe[0].startNs * 1e-9;
    const auto row = [&] (const std::string& label, size_t i)
    {
        const auto& r = probe[i];
        const auto& b = seen[i];
        std::snprintf (line, sizeof line, "%-8s %7.3f %6lld %7.1f %7.1f %5ld %4ld %4ld %5.0f |", label.c_str(),
                       (double) r.startNs * 1e-9 - t0, r.position < 0 ? -1LL : (long long) (r.position % 1024),
                       b.wall * 1e6, b.cpu * 1e6, b.faults, b.voluntary, b.involuntary, b.stealMs);
        out << line;
        for (int s = 0; s < BlockProbe::numStages; ++s)
        {
            std::snprintf (line, sizeof line, " %9.1f", r.stageNs[s] * 1e-3);
            out << line;
        }
        out << "\n";
    };

    row ("median", order[n / 2]);

    // Each stage's own median, and its largest value over the run.
    for (int pass = 0; pass < 2; ++pass)
    {
        std::snprintf (line, sizeof line, "%-8s %7s %6s %7s %7s %5s %4s %4s %5s |", pass == 0 ? "stageMed" : "stageMax",
                       "", "", "", "", "", "", "", "");
        out << line;
        for (int s = 0; s < BlockProbe::numStages; ++s)
        {
            std::vector<int32_t> v (n);
            for (size_t i = 0; i < n; ++i)
                v[i] = probe[i].stageNs[s];
            std::sort (v.begin(), v.end());
            std::snprintf (line, sizeof line, " %9.1f", (pass == 0 ? v[n / 2] : v.back()) * 1e-3);
            out << line;
        }
        out << "\n";
    }

    for (size_t k = 0; k < std::min<size_t> (8, n); ++k)
        row ("slow" + std::to_string (k + 1), order[k]);

    // By where the block starts within the head's 512-sample partitions: median and largest total.
    {
        const int partition = SpaceConvolution::innerHeadSize;
        const int samples = std::max (1, probe[0].samples);
        const int phases = std::max (1, partition / samples);
        out << "by phase in the head's partition (start: median/max us):";
        for (int ph = 0; ph < phases; ++ph)
        {
            std::vector<int32_t> v;
            for (size_t i = 0; i < n; ++i)
                if (probe[i].position >= 0 && (int) ((probe[i].position % partition) / samples) == ph)
                    v.push_back (probe[i].totalNs);
            if (v.empty())
                continue;
            std::sort (v.begin(), v.end());
            std::snprintf (line, sizeof line, "  %d: %.1f/%.1f", ph * samples, v[v.size() / 2] * 1e-3, v.back() * 1e-3);
            out << line;
        }
        out << "\n";
    }

    std::fputs (out.str().c_str(), stderr);

    if (const char* path = std::getenv ("GORRAKIN_BLOCK_STAGES"))
        std::ofstream (path, std::ios::app) << out.str();
}

// processBlock at the pace of real time for `seconds` of audio (see pace), and how many tail samples
// came too late to be heard.
void runPaced (benchmark::State& state, bool split, const char* space, int block, int seconds, bool idle = false,
               bool passOver = true)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    GorrakinProcessor p;
    TA::setRestSkip (p, passOver);
    TA::setPassOverSilence (p, passOver);
    juce::AudioBuffer<float> buffer (2, block);
    if (! makeReady (p, block, space, split, buffer, ! idle))
    {
        state.SkipWithError ("impulse response was not loaded");
        return;
    }

    const int64_t lateBefore = TA::late (p);
    const int blocks = (int) (seconds * sampleRate) / block;
    BlockProbe probe ((size_t) blocks);
    std::vector<BlockSeen> seen;
    TA::attachProbe (p, &probe);

    pace (state, block / sampleRate, blocks, [&]
    {
        juce::MidiBuffer none;
        p.processBlock (buffer, none);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }, &seen);

    TA::attachProbe (p, nullptr);
    reportStages (std::string (idle ? (passOver ? "idle, " : "idle, rendering everything, ") : "")
                      + (split ? "split " : "single ") + space + ", block "
                      + std::to_string (block), probe, seen, block / sampleRate);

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

// No note ever played: what the program costs while nobody plays it. range(0) space (as BM_RealTime),
// range(1) block, range(2) seconds, range(3) 0: the resting voice rendered and silence convolved as
// before, 1: both passed over.
void BM_Idle (benchmark::State& state)
{
    runPaced (state, true, spaceName (state.range (0)), (int) state.range (1), (int) state.range (2), true,
              state.range (3) != 0);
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

BENCHMARK (BM_Idle)
    ->ArgNames ({ "space", "block", "seconds", "passOver" })
    ->ArgsProduct ({ { 0, 2 }, { 64, 512 }, { 8 }, { 0, 1 } })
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
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, numSpaces - 1, 1), { 64, 128 }, { 8 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK (BM_ProcessBlock)
    ->ArgNames ({ "block", "space", "split" })
    ->ArgsProduct ({ { 64, 128, 512 }, { 0, 1, 2 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (1.0);
