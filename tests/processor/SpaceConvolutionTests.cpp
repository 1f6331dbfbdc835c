/*
 * Tests the split convolution that renders the spaces: a head and a tail, fed with a stereo
 * response built by makeResponse and run over blocks. Most tests load one response into
 * SpaceConvolution and into Reference, a single JUCE convolution of the whole response. They wait
 * until both report their full sizes, then compare outputs sample for sample over uneven blocks
 * and resets. Records the convolution hands back through takeFinished are deleted by dropFinished
 * after each process call. Other tests drive JUCE's convolution directly, a processor with a space
 * selected, the passing over of silence, and the resting worker.
 */
#include "ProcessorTestAccess.h"

#include "processor/SpaceConvolution.h"
#include "processor/spaces/ImpulseResponse.h"
#include "processor/spaces/Spaces.h"

#include <cmath>
#include <random>

namespace
{
using juce::dsp::Convolution;

// Every response is made at the rate the convolutions are prepared with.
constexpr double rate = 48000.0;

struct Response
{
    std::vector<float> left, right;
    // Length of the left channel; every builder here fills both channels to the same length.
    int length() const { return (int) left.size(); }
};

Response noiseResponse (int length, uint32_t seed)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    Response r;
    for (int i = 0; i < length; ++i)
    {
        // The envelope starts at 0.05 and falls by e^-3 over the length, to about 0.0025 by the
        // last sample.
        const float decay = std::exp (-3.0f * (float) i / (float) length) * 0.05f;
        r.left.push_back (u (gen) * decay);
        r.right.push_back (u (gen) * decay);
    }
    return r;
}

Response spaceResponse (const char* name)
{
    // Builds the named space's response at the test rate and keeps both channels.
    auto ir = build (SPACES[findSpace (name)], rate, 1, 1);
    return { ir.left, ir.right };
}

void load (SpaceConvolution& c, const Response& r)
{
    // makeResponse gets the convolution's own split length, and load receives the raw pointer that
    // release gives up.
    c.load (SpaceConvolution::makeResponse (r.left.data(), r.right.data(), r.length(), rate, c.splitLength()).release());
}

void dropFinished (SpaceConvolution& c)
{
    // Each record handed back is deleted here, until takeFinished returns null.
    while (auto* done = c.takeFinished())
        delete done;
}

// Today's single convolution of the whole response, the reference.
struct Reference
{
    // Uses SpaceConvolution's innerHeadSize as its non-uniform head.
    Convolution conv { Convolution::NonUniform { SpaceConvolution::innerHeadSize } };

    Reference (const Response& r, int block)
    {
        conv.prepare ({ rate, (juce::uint32) block, 2 });
        juce::AudioBuffer<float> b (2, r.length());
        b.copyFrom (0, 0, r.left.data(), r.length());
        b.copyFrom (1, 0, r.right.data(), r.length());
        // Stereo, untrimmed and unnormalised, so its output is the plain convolution the split
        // must equal.
        conv.loadImpulseResponse (std::move (b), rate, Convolution::Stereo::yes, Convolution::Trim::no,
                                  Convolution::Normalise::no);
    }

    void process (float* l, float* r, int n)
    {
        float* ch[] = { l, r };
        juce::dsp::AudioBlock<float> block (ch, 2, (size_t) n);
        conv.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
};

// Feeds silence until both have their whole response in place.
bool waitUntilLoaded (SpaceConvolution& c, Reference& ref, int length, int block)
{
    // With a split, the head is expected to hold min(length, split) and the tail the rest, but at
    // least 2, so a response no longer than the split expects a tail of 2. Without a split, the
    // head expects the whole response and the tail 0; the head too must be at least 2.
    const int head = std::min (length, c.splitLength() > 0 ? c.splitLength() : length);
    const int tail = c.splitLength() > 0 ? std::max (2, length - head) : 0;
    std::vector<float> l ((size_t) block), r ((size_t) block);

    for (int i = 0; i < 5000; ++i)
    {
        // Done only when the head, the tail and the reference all report their full sizes.
        // Otherwise a block of silence goes through both and the loop sleeps, up to 5000 times.
        if (c.getCurrentIRSize() == std::max (2, head) && c.getTailIRSize() == tail
            && ref.conv.getCurrentIRSize() == length)
            return true;

        std::fill (l.begin(), l.end(), 0.0f);
        std::fill (r.begin(), r.end(), 0.0f);
        c.process (l.data(), r.data(), block, true);
        ref.process (l.data(), r.data(), block);
        // Handed-back records are deleted each block so they do not pile up.
        dropFinished (c);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}

struct Case
{
    const char* what;
    int prepared;
    std::vector<int> blocks;   // cycled
    // Passed as process's last argument; a case that is not offline also sleeps 10 ms after each
    // block.
    bool offline;
};
} // namespace

// The split gives today's single convolution within float rounding, with resets in the middle of the
// worker's chunks, blocks of every size up to the prepared one, offline and in (slowed) real time.
TEST (SpaceConvolution, SplitEqualsOneConvolutionOfTheWholeResponse)
{
    // A long noise response, a real space and a short noise response.
    const Response responses[] = { noiseResponse (50000, 1), spaceResponse ("Birch Grove"), noiseResponse (3000, 2) };
    const Case cases[] = { { "64", 64, { 64 }, true },
                           { "uneven", 512, { 37, 512, 1, 200, 511, 64 }, true },
                           { "4096", 4096, { 4096, 1000 }, true },
                           { "real time", 256, { 256 }, false } };

    for (const auto& response : responses)
        for (const auto& k : cases)
        {
            SCOPED_TRACE (std::string (k.what) + ", response of " + std::to_string (response.length()));
            SpaceConvolution c;
            c.prepare (rate, k.prepared);
            Reference ref (response, k.prepared);
            load (c, response);
            ASSERT_TRUE (waitUntilLoaded (c, ref, response.length(), k.prepared));

            std::mt19937 gen (7);
            std::uniform_real_distribution<float> u (-0.5f, 0.5f);
            // Offline cases run 60000 samples; the real-time case runs 16000 because each of its
            // blocks sleeps.
            const int total = k.offline ? 60000 : 16000;
            // Resets at the start and at total/2 + 333, which for 60000 is 30333, an odd spot
            // within the worker's chunks.
            const int resetAt[] = { 0, total / 2 + 333 };
            std::vector<float> l ((size_t) k.prepared), r ((size_t) k.prepared), rl ((size_t) k.prepared),
                rr ((size_t) k.prepared);
            double worst = 0, peak = 0;
            size_t b = 0;

            for (int pos = 0; pos < total; ++b)
            {
                // A block is cut short so a reset point always falls at a block's start: with pos
                // 30000 and a block of 512, n becomes 333.
                int n = std::min (k.blocks[b % k.blocks.size()], total - pos);
                for (int at : resetAt)
                    if (at > pos && at < pos + n)
                        n = at - pos;
                for (int at : resetAt)
                    if (at == pos)
                    {
                        // Both are reset at the same sample, so they start again from equal
                        // histories.
                        c.reset();
                        ref.conv.reset();
                    }

                for (int i = 0; i < n; ++i)
                {
                    // The same random input goes into both pairs of buffers, and each convolution
                    // works in place.
                    l[(size_t) i] = rl[(size_t) i] = u (gen);
                    r[(size_t) i] = rr[(size_t) i] = u (gen);
                }
                c.process (l.data(), r.data(), n, k.offline);
                ref.process (rl.data(), rr.data(), n);
                for (int i = 0; i < n; ++i)
                {
                    worst = std::max ({ worst, (double) std::abs (l[(size_t) i] - rl[(size_t) i]),
                                        (double) std::abs (r[(size_t) i] - rr[(size_t) i]) });
                    peak = std::max ({ peak, (double) std::abs (rl[(size_t) i]), (double) std::abs (rr[(size_t) i]) });
                }
                pos += n;

                if (! k.offline)   // slower than real time: the worker has time to spare
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }

            EXPECT_GT (peak, 0.05);
            // The tolerance is relative to the reference's peak: 2e-5 of it.
            EXPECT_LE (worst, 2e-5 * peak);
            // No sample of the worker's part may have arrived late.
            EXPECT_EQ (c.getLateSamples(), 0);
            dropFinished (c);
        }
}

// A few taps, so that the expected output is known exactly: the head and the tail sit where they belong.
TEST (SpaceConvolution, TapsLandAtTheirDelays)
{
    Response taps;
    // The response has 30001 samples, so the last tap at 30000 fits. The taps lie near the start
    // and far into the response.
    taps.left.assign (30001, 0.0f);
    taps.right.assign (30001, 0.0f);
    taps.left[0] = 0.5f;
    taps.left[9000] = -0.25f;
    taps.right[100] = 1.0f;
    taps.right[30000] = 0.125f;

    SpaceConvolution c;
    c.prepare (rate, 128);
    Reference ref (taps, 128);
    load (c, taps);
    ASSERT_TRUE (waitUntilLoaded (c, ref, taps.length(), 128));
    // Reset after loading, so the silence fed while waiting leaves nothing and the input starts at
    // t = 0.
    c.reset();

    // 60032 is 469 blocks of 128, so every block is full.
    std::vector<float> x (60032);
    std::mt19937 gen (3);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (auto& v : x)
        v = u (gen);

    std::vector<float> l (128), r (128);
    double worst = 0;
    for (int pos = 0; pos < (int) x.size(); pos += 128)
    {
        std::copy (x.begin() + pos, x.begin() + pos + 128, l.begin());
        std::copy (x.begin() + pos, x.begin() + pos + 128, r.begin());
        c.process (l.data(), r.data(), 128, true);
        for (int i = 0; i < 128; ++i)
        {
            const int t = pos + i;
            // Input d samples back, or 0 before the start; both channels get the same input.
            const auto at = [&] (int d) { return t - d >= 0 ? (double) x[(size_t) (t - d)] : 0.0; };
            // Left expects 0.5 x(t) - 0.25 x(t - 9000), and right expects x(t - 100) + 0.125 x(t -
            // 30000).
            worst = std::max (worst, std::abs (l[(size_t) i] - (0.5 * at (0) - 0.25 * at (9000))));
            worst = std::max (worst, std::abs (r[(size_t) i] - (at (100) + 0.125 * at (30000))));
        }
    }
    EXPECT_LT (worst, 1e-5);
    dropFinished (c);
}

// JUCE's convolution itself, as the spaces use it (a non-uniform head, zero latency, its later stage
// spread or not): taps in every partition of every stage land exactly at their delays, whatever the
// calls' lengths, also after a reset part-way through a partition.
TEST (SpaceConvolution, ConvolutionKeepsTapsOverUnevenCalls)
{
    struct Tap { int at; float gain; };
    // Taps sit on both sides of partition edges (63/64, 511/512, 1023/1024, 8191/8192) and far
    // out, up to 39999 of a 40000-sample response.
    const std::vector<Tap> taps = { { 0, 0.5f },     { 63, -0.25f },  { 64, 0.125f },   { 511, 0.3f },
                                    { 512, -0.2f },  { 700, 0.1f },   { 1023, -0.15f }, { 1024, 0.12f },
                                    { 1535, 0.05f }, { 2048, -0.06f }, { 4000, -0.07f }, { 8191, 0.15f },
                                    { 8192, 0.1f },  { 16383, 0.2f },  { 20000, -0.1f }, { 33333, 0.05f },
                                    { 39999, 0.08f } };
    struct Case
    {
        const char* what;
        int prepared, headSize;
        bool spread;
        std::vector<int> calls;   // cycled
    };
    // The case labelled uniform passes a head size of 0; the others vary the prepared size, the
    // head, the spread flag and the call lengths.
    const Case cases[] = { { "64, head 512", 64, 512, false, { 64 } },
                           { "64 uneven, head 512", 64, 512, false, { 37, 64, 1, 20, 63, 64 } },
                           { "512 uneven, head 512", 512, 512, false, { 37, 512, 1, 200, 511, 64 } },
                           { "1024, head 8192", 1024, 8192, false, { 1024 } },
                           { "1024 uneven, head 8192", 1024, 8192, false, { 1000, 24, 1024, 3, 700 } },
                           { "uniform 128", 128, 0, false, { 128, 5, 100 } },
                           { "64, head 512 spread", 64, 512, true, { 64 } },
                           { "64 uneven, head 512 spread", 64, 512, true, { 37, 64, 1, 20, 63, 64 } },
                           { "128 uneven, head 512 spread", 128, 512, true, { 128, 5, 100, 128, 77 } },
                           { "32 uneven, head 128 spread", 32, 128, true, { 32, 7, 25, 32, 1 } },
                           { "512 uneven, head 512 spread", 512, 512, true, { 37, 512, 1, 200, 511, 64 } },
                           { "2048 uneven, head 512 spread", 2048, 512, true, { 2048, 1500, 3, 2000 } } };
    const int length = 40000;

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        Convolution conv { Convolution::NonUniform { k.headSize, k.spread } };
        conv.prepare ({ rate, (juce::uint32) k.prepared, 2 });

        juce::AudioBuffer<float> ir (2, length);
        ir.clear();
        for (const auto& t : taps)
            for (int ch = 0; ch < 2; ++ch)
                ir.setSample (ch, t.at, t.gain * (ch == 0 ? 1.0f : -1.0f));
        conv.loadImpulseResponse (std::move (ir), rate, Convolution::Stereo::yes, Convolution::Trim::no,
                                  Convolution::Normalise::no);

        std::vector<float> l ((size_t) k.prepared), r ((size_t) k.prepared);
        const auto run = [&] (int n)
        {
            float* ch[] = { l.data(), r.data() };
            juce::dsp::AudioBlock<float> block (ch, 2, (size_t) n);
            conv.process (juce::dsp::ProcessContextReplacing<float> (block));
        };

        // Until the response is in place and the cross-fade to it is over.
        for (int i = 0; i < 5000 && conv.getCurrentIRSize() != length; ++i)
        {
            std::fill (l.begin(), l.end(), 0.0f);
            std::fill (r.begin(), r.end(), 0.0f);
            run (k.prepared);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        ASSERT_EQ (conv.getCurrentIRSize(), length);
        // After the size is reached, 4 * rate / prepared / 10 more blocks run, in integer
        // division: 300 blocks of 64, about 0.4 s, or 18 blocks of 1024.
        for (int i = 0; i < 4 * (int) rate / k.prepared / 10; ++i)
        {
            std::fill (l.begin(), l.end(), 0.0f);
            std::fill (r.begin(), r.end(), 0.0f);
            run (k.prepared);
        }
        // The reset clears what the warm-up left, so the history starts with the test input at
        // origin 0.
        conv.reset();

        std::vector<float> x (120000);
        std::mt19937 gen (5);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        for (auto& v : x)
            v = u (gen);

        const int resetAt = 70000 + 333;   // inside a partition of every stage
        // origin is where the history begins; taps that reach back before it add nothing once the
        // reset has happened.
        int origin = 0;
        double worst = 0;
        size_t c = 0;

        for (int pos = 0; pos < (int) x.size(); ++c)
        {
            // A call is never longer than the case's length, the prepared block or the input left,
            // and is cut to end at the reset point.
            int n = std::min ({ k.calls[c % k.calls.size()], k.prepared, (int) x.size() - pos });
            if (pos < resetAt && pos + n > resetAt)
                n = resetAt - pos;
            if (pos == resetAt)
            {
                conv.reset();
                origin = pos;
            }

            std::copy (x.begin() + pos, x.begin() + pos + n, l.begin());
            std::copy (x.begin() + pos, x.begin() + pos + n, r.begin());
            run (n);

            for (int i = 0; i < n; ++i)
            {
                const int t = pos + i;
                double want = 0;
                for (const auto& tap : taps)
                    if (t - tap.at >= origin)
                        want += tap.gain * (double) x[(size_t) (t - tap.at)];
                worst = std::max ({ worst, std::abs (l[(size_t) i] - want), std::abs (r[(size_t) i] + want) });
            }
            pos += n;
        }

        EXPECT_LT (worst, 2e-5);
    }
}

// Nothing of the input passes before a real response is in place, nor through the cross-fade from
// JUCE's placeholder: every output sample is one of the sums a clean start can give.
TEST (SpaceConvolution, NothingPassesBeforeARealResponse)
{
    for (int prepared : { 64, 512 })
    {
        SpaceConvolution c;
        c.prepare (rate, prepared);

        // Input is drawn from 0.1 to 1, so any dry leak or partial sum shows as a value other than
        // the allowed ones.
        std::vector<float> x (200000);
        std::mt19937 gen (11);
        std::uniform_real_distribution<float> u (0.1f, 1.0f);
        for (auto& v : x)
            v = u (gen);

        std::vector<float> l ((size_t) prepared), r ((size_t) prepared);
        int bad = 0, wet = 0;
        for (int pos = 0; pos + prepared <= (int) x.size(); pos += prepared)
        {
            // The response is loaded at the fifth block; before that no real response is in place.
            if (pos == 4 * prepared)   // a delay of 5000 (in the head) and of 20000 (in the tail)
            {
                Response d;
                d.left.assign (20001, 0.0f);
                d.left[5000] = 1.0f;
                d.left[20000] = 0.5f;
                d.right = d.left;
                load (c, d);
            }
            std::copy (x.begin() + pos, x.begin() + pos + prepared, l.begin());
            std::copy (x.begin() + pos, x.begin() + pos + prepared, r.begin());
            c.process (l.data(), r.data(), prepared, true);
            dropFinished (c);

            for (int i = 0; i < prepared; ++i)
            {
                const int t = pos + i;
                // a is what the tap at 5000 gives and b what the tap at 20000 gives. A clean
                // output is 0 (within 1e-6) or a, b, or a + b (each within 1e-5).
                const float a = t >= 5000 ? x[(size_t) (t - 5000)] : 0.0f;
                const float b = t >= 20000 ? 0.5f * x[(size_t) (t - 20000)] : 0.0f;
                const float y = l[(size_t) i];
                const bool clean = std::abs (y) < 1e-6f || std::abs (y - a) < 1e-5f || std::abs (y - b) < 1e-5f
                                || std::abs (y - a - b) < 1e-5f;
                bad += clean ? 0 : 1;
                // wet counts samples that hold the full sum and exceed 0.1, which shows the
                // response did arrive.
                wet += std::abs (y - a - b) < 1e-5f && y > 0.1f ? 1 : 0;
            }
            // While either part holds under 1000 samples, each block sleeps 10 ms so the loading
            // keeps pace. After that the loop sleeps 1 ms whenever pos is a multiple of 2048.
            if (pos >= 4 * prepared && (c.getCurrentIRSize() < 1000 || c.getTailIRSize() < 1000))
                std::this_thread::sleep_for (std::chrono::milliseconds (10));   // until it arrives, however slow
            else if (pos % 2048 == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        EXPECT_EQ (bad, 0) << prepared;
        EXPECT_GT (wet, 10000) << prepared;   // and the response does arrive
    }
}

// Before the first response is in place, a space at full mix sounds nothing at all.
TEST (SpaceConvolution, FirstActivationAddsNoDryVoice)
{
    GorrakinProcessor p;
    // Full mix with a space selected. The note is played in the first block, before any response
    // is in place.
    p.applyPlace (juce::JSON::parse (R"({"sel":"Birch Grove","mix":1,"dist":1})"));
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buf (2, 256);
    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 120), 0);
    p.processBlock (buf, note);

    float before = 0;
    int blocks = 0;
    // (the worker's part may be in place first: from then on the space rightly sounds)
    for (WaitLimit limit; limit.open() && TA::irSize (p) < 1000 && TA::tailIRSize (p) < 1000; ++blocks)
    {
        juce::MidiBuffer none;
        p.processBlock (buf, none);
        // The magnitude is counted only while the tail is not in place. This loop stops when
        // either part reaches 1000 samples, and the next one waits for the head.
        if (TA::tailIRSize (p) < 1000)
            before = std::max (before, buf.getMagnitude (0, 256));
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    for (WaitLimit limit; limit.open() && TA::irSize (p) < 1000;)
    {
        juce::MidiBuffer none;
        p.processBlock (buf, none);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_GT (TA::irSize (p), 1000);
    // More than five blocks must have passed before either part arrived, so the silence check
    // covered real blocks.
    EXPECT_GT (blocks, 5);
    EXPECT_LT (before, 1e-6f);

    // the block that installs it is silent too; afterwards the space sounds
    float after = 0;
    for (int b = 0; b < 40; ++b)
    {
        juce::MidiBuffer none;
        p.processBlock (buf, none);
        after = std::max (after, buf.getMagnitude (0, 256));
    }
    EXPECT_GT (after, 1e-3f);
}

// "Dry" and back starts the space from a clean history instead of replaying what it held.
TEST (SpaceConvolution, SpaceTurnedBackOnStartsClean)
{
    GorrakinProcessor p;
    p.applyPlace (juce::JSON::parse (R"({"sel":"Birch Grove","mix":0.7})"));
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buf (2, 256);
    auto run = [&] (juce::MidiBuffer m = {}) { p.processBlock (buf, m); return buf.getMagnitude (0, 256); };

    for (WaitLimit limit; limit.open() && (TA::irSize (p) < 1000 || TA::tailIRSize (p) < 1000);)
    {
        run();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_GT (TA::tailIRSize (p), 1000);

    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 120), 0);
    run (note);
    for (int i = 0; i < 60; ++i)
        run();
    // Read before going dry, so the test can require exactly one more activation reset.
    const int resets = TA::activationResets (p);

    // Dry while the space rings, the voice silenced, then the space again.
    p.applyPlace (juce::JSON::parse (R"({"on":false})"));
    // A freshly seeded engine is silent, so anything heard later could only come from the space's
    // old history.
    TA::seedEngine (p, 9);
    for (int i = 0; i < 40; ++i)
        run();
    p.applyPlace (juce::JSON::parse (R"({"on":true})"));
    float rest = 0;
    // Blocks run until the space is active again, then 60 more, and every one must be silent.
    for (WaitLimit limit; limit.open() && ! TA::spaceActive (p);)
    {
        rest = std::max (rest, run());
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_TRUE (TA::spaceActive (p));
    for (int i = 0; i < 60; ++i)
        rest = std::max (rest, run());
    EXPECT_EQ (rest, 0.0f);
    EXPECT_EQ (TA::activationResets (p), resets + 1);
}

// Silence after silence is passed over, and what follows it comes out as if every zero had been
// convolved: sample for sample, with the sound starting again at every phase of the partitions,
// a reset in the middle of a silence, and silence that starts right after the sound.
TEST (SpaceConvolution, PassingOverSilenceChangesNoSample)
{
    const Response responses[] = { noiseResponse (3000, 4), noiseResponse (50000, 5) };
    const std::vector<int> blockSets[] = { { 64 }, { 37, 512, 1, 200, 511, 64 } };

    for (const auto& response : responses)
        for (const auto& blocks : blockSets)
        {
            SCOPED_TRACE ("response of " + std::to_string (response.length()) + ", blocks from " + std::to_string (blocks[0]));
            SpaceConvolution fast, every;
            // every convolves each zero. fast keeps the default, which the skip counts below
            // require to pass over silence.
            every.setPassOverSilence (false);
            for (auto* c : { &fast, &every })
            {
                c->prepare (rate, 512);
                load (*c, response);
            }
            // Both fed alike until both have their response, then both start afresh at one sample.
            const int headLength = std::min (response.length(), fast.splitLength());
            // The tail is expected to hold at least 2 samples; the tail check is skipped when the
            // response fits in the head.
            const int tailLength = std::max (2, response.length() - headLength);
            std::vector<float> zl (512), zr (512);
            bool loaded = false;
            for (int i = 0; i < 5000 && ! loaded; ++i)
            {
                loaded = true;
                for (auto* c : { &fast, &every })
                {
                    loaded = loaded && c->getCurrentIRSize() == std::max (2, headLength)
                             && (response.length() <= headLength || c->getTailIRSize() == tailLength);
                    std::fill (zl.begin(), zl.end(), 0.0f);
                    std::fill (zr.begin(), zr.end(), 0.0f);
                    c->process (zl.data(), zr.data(), 512, true);
                    dropFinished (*c);
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            ASSERT_TRUE (loaded);
            // Both are reset so they start from the same sample with empty histories.
            fast.reset();
            every.reset();

            // Sound, then silences of odd lengths, long enough to be passed over.
            struct Run { int length; bool sound; };
            // Sound runs of 9000, 777, 5 and 30000 samples start at different phases of the
            // partitions; the silences last from 60000 to 200000 samples.
            const Run runs[] = { { 9000, true }, { 200000, false }, { 777, true }, { 150001, false },
                                 { 5, true }, { 170000, false }, { 30000, true }, { 60000, false } };
            // 309777 lies 100000 samples into the second silence, which runs from 209777 to
            // 359778.
            const int resetAt = 9000 + 200000 + 777 + 100000;

            std::mt19937 gen (11);
            std::uniform_real_distribution<float> u (-0.5f, 0.5f);
            std::vector<float> fl (512), fr (512), el (512), er (512);
            int pos = 0, runStart = 0, mismatches = 0, firstMismatch = -1;
            size_t b = 0, run = 0;
            double peak = 0;

            while (run < std::size (runs))
            {
                // A block never crosses the end of a run, so each block is all sound or all
                // silence.
                int n = std::min (blocks[b++ % blocks.size()], runStart + runs[run].length - pos);
                if (pos < resetAt && pos + n > resetAt)
                    n = resetAt - pos;
                if (pos == resetAt)
                {
                    fast.reset();
                    every.reset();
                }

                for (int i = 0; i < n; ++i)
                {
                    fl[(size_t) i] = el[(size_t) i] = runs[run].sound ? u (gen) : 0.0f;
                    fr[(size_t) i] = er[(size_t) i] = runs[run].sound ? u (gen) : 0.0f;
                }
                fast.process (fl.data(), fr.data(), n, true);
                every.process (el.data(), er.data(), n, true);

                for (int i = 0; i < n; ++i)
                {
                    peak = std::max (peak, (double) std::abs (el[(size_t) i]));
                    // Compared with !=, because passing over silence must give bit-equal output.
                    if (fl[(size_t) i] != el[(size_t) i] || fr[(size_t) i] != er[(size_t) i])
                    {
                        if (mismatches++ == 0)
                            firstMismatch = pos + i;
                    }
                }

                pos += n;
                // The run advances only when pos lands exactly on its end, which the clamp above
                // ensures.
                if (pos == runStart + runs[run].length)
                {
                    runStart = pos;
                    ++run;
                }
            }

            EXPECT_GT (peak, 0.01);
            EXPECT_EQ (mismatches, 0) << "first at sample " << firstMismatch;
            // fast must have skipped over 300000 head samples and every none; the tail's skip is
            // checked only when the response is longer than the split.
            EXPECT_GT (fast.getHeadSkipped(), 300000);
            EXPECT_EQ (every.getHeadSkipped(), 0);
            if (response.length() > fast.splitLength())
                EXPECT_GT (fast.getTailSkipped(), 100000);
            EXPECT_EQ (fast.getLateSamples(), 0);
            dropFinished (fast);
            dropFinished (every);
        }
}

// With only silence to pass over the tail's worker rests; the first sound and a new response wake it
// at once (its own look comes only after the test's time).
TEST (SpaceConvolution, TheRestingWorkerWakesAtTheFirstSoundAndANewResponse)
{
    const auto response = noiseResponse (50000, 6);
    SpaceConvolution c;
    // Set before prepare: a 600000 ms rest keeps the worker's own look beyond the test, so a wake
    // can only come from the sound or the new response.
    c.workerRestForTestsMs = 600000;
    c.prepare (rate, 512);
    load (c, response);

    std::vector<float> l (512), r (512);
    // One 512-sample block of 0.25 and -0.25, or of silence, run with the last argument false,
    // then finished records dropped and a 1 ms sleep.
    const auto feed = [&] (bool sound)
    {
        std::fill (l.begin(), l.end(), sound ? 0.25f : 0.0f);
        std::fill (r.begin(), r.end(), sound ? -0.25f : 0.0f);
        c.process (l.data(), r.data(), 512, false);
        dropFinished (c);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    const auto untilResting = [&]
    {
        // Feeds silence until the worker reports resting, up to the 30 s default limit.
        for (WaitLimit limit; limit.open() && ! c.isWorkerResting();)
            feed (false);
        return c.isWorkerResting();
    };
    const auto untilAwake = [&]
    {
        // Waits up to 5 s without feeding anything, so only the wake from the last call can end
        // the rest.
        for (WaitLimit limit (5000); limit.open() && c.isWorkerResting();)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return ! c.isWorkerResting();
    };

    ASSERT_TRUE (untilResting()) << "the worker never rested";
    feed (true);
    EXPECT_TRUE (untilAwake()) << "sound";

    ASSERT_TRUE (untilResting());
    // canLoad must hold before the second response is loaded.
    ASSERT_TRUE (c.canLoad());
    load (c, noiseResponse (40000, 7));
    EXPECT_TRUE (untilAwake()) << "a new response";
    dropFinished (c);
}
