#include "ProcessorTestAccess.h"

#include "engine/VoiceTables.h"

#include <cmath>

#include <atomic>
#include <cstddef>

// Counts heap allocations and frees (malloc family and operator new) made by a thread while it has
// counting switched on. Not available under the address sanitizer, which owns malloc.
#if defined(__SANITIZE_ADDRESS__)
 #define GORRAKIN_COUNT_HEAP 0
#else
 #define GORRAKIN_COUNT_HEAP 1
#endif

namespace
{
thread_local bool counting = false;
std::atomic<int> heapCalls { 0 };

struct CountHeapCalls
{
    CountHeapCalls() { heapCalls = 0; counting = true; }
    ~CountHeapCalls() { counting = false; }
};
} // namespace

#if GORRAKIN_COUNT_HEAP
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t n)
{
    if (counting)
        ++heapCalls;
    return __libc_malloc (n);
}

void* calloc (std::size_t n, std::size_t size)
{
    if (counting)
        ++heapCalls;
    return __libc_calloc (n, size);
}

void* realloc (void* p, std::size_t n)
{
    if (counting)
        ++heapCalls;
    return __libc_realloc (p, n);
}

void free (void* p)
{
    if (counting && p != nullptr)
        ++heapCalls;
    __libc_free (p);
}
}
#endif

TEST (AudioThread, SteadyProcessingAndResponseInstallNeitherAllocateNorFree)
{
    if (! GORRAKIN_COUNT_HEAP)
        GTEST_SKIP() << "heap counting needs the system allocator";

    GorrakinProcessor p;
    p.applyPlace (juce::JSON::parse (R"({"sel":"Birch Grove"})"));
    p.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (TA::waitForJobs (p));
    ASSERT_TRUE (TA::responseWaiting (p));

    juce::AudioBuffer<float> buf (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 9);
    midi.addEvent (juce::MidiMessage::noteOff (1, 57), 100);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 120);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 200);
    midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 90), 201);
    {
        CountHeapCalls count;   // takes the waiting response and hands it to the convolution
        p.processBlock (buf, midi);
        EXPECT_EQ (heapCalls.load(), 0);
    }

    for (WaitLimit limit; limit.open() && TA::irSize (p) < 1000;)
    {
        juce::MidiBuffer none;
        p.processBlock (buf, none);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_GT (TA::irSize (p), 1000);

    {
        CountHeapCalls count;
        for (int b = 0; b < 400; ++b)
        {
            juce::MidiBuffer m;   // empty: no storage to allocate
            p.processBlock (buf, m);
        }
        EXPECT_EQ (heapCalls.load(), 0);
    }

    // The one growth that is allowed: a block longer than any before (shows the count works).
    juce::AudioBuffer<float> longer (2, 1024);
    juce::MidiBuffer none;
    CountHeapCalls count;
    p.processBlock (longer, none);
    EXPECT_GT (heapCalls.load(), 0);
}

// The safety net swaps in a spare made off the audio thread and leaves the broken engine to another
// thread: a replacement neither allocates nor frees on the audio thread.
TEST (AudioThread, SafetyNetReplacementNeitherAllocatesNorFrees)
{
    if (! GORRAKIN_COUNT_HEAP)
        GTEST_SKIP() << "heap counting needs the system allocator";

    GorrakinProcessor p;
    p.applyPlace (juce::JSON::parse (R"({"on":false})"));
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buf (2, 256);
    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
    p.processBlock (buf, note);
    ASSERT_TRUE (TA::waitForSpare (p));

    for (int round = 0; round < 2; ++round)   // the copy of the broken engine, then the applied settings
    {
        const Engine* broken = TA::enginePtr (p);
        TA::engine (p).dl2 = std::nan ("");   // a state gone to NaN
        {
            CountHeapCalls count;
            juce::MidiBuffer none;
            p.processBlock (buf, none);
            EXPECT_EQ (heapCalls.load(), 0) << round;
        }
        EXPECT_NE (TA::enginePtr (p), broken);
        ASSERT_TRUE (TA::waitForSpare (p));   // the next spare is made elsewhere
    }
    EXPECT_EQ (TA::engine (p).p[voice::Param::gain], 0.8);
}

// A parsed parameter set is copied into an engine without allocating (the lock is held only for that),
// and gives what the one-step application gives.
TEST (AudioThread, ParsedParametersCopyInWithoutAllocating)
{
    if (! GORRAKIN_COUNT_HEAP)
        GTEST_SKIP() << "heap counting needs the system allocator";

    const char* const texts[] = {
        R"({"pitch":222,"shape":"horn","jaw":0.9,"unknown":3})",
        R"({"shape":"a shape name far too long for any short string buffer","tract":40})",
        R"({"shape":[1,2,3,4,5,6,7,8],"pitch":"300"})",
        R"({"shape":5,"gain":0.1})",
        R"([1,2,3])",
    };

    for (const auto* text : texts)
    {
        const auto v = juce::JSON::parse (text);
        Engine a (48000.0, 1), b (48000.0, 1);
        applyEngineParams (a, v);

        auto set = parseEngineParams (v);
        {
            CountHeapCalls count;
            applyEngineParams (b, set);
            EXPECT_EQ (heapCalls.load(), 0) << text;
        }
        EXPECT_TRUE (std::equal (std::begin (a.p), std::end (a.p), std::begin (b.p))) << text;
        EXPECT_EQ (a.shapeName, b.shapeName) << text;
        EXPECT_EQ (a.customShape, b.customShape) << text;
        EXPECT_TRUE (std::equal (std::begin (a.sh), std::end (a.sh), std::begin (b.sh))) << text;
    }
}
