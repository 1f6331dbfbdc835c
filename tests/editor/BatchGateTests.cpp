#include "editor/BatchGate.h"
#include "processor/GorrakinProcessor.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using Frame = OutgoingBatch::Frame;
using Send = BatchGate::Send;

// A resting voice as the page last drew it.
Frame resting()
{
    Frame f;
    const float areas[] = { 0.5f, 0.8f, 1.2f, 1.6f, 2.0f, 1.4f, 1.0f, 0.7f };
    std::copy (std::begin (areas), std::end (areas), f.tele.area);
    f.tele.jaw = 0.3;
    f.tele.lung = 1;
    f.tele.f0 = 380;
    f.tele.amin = 0.05;
    f.stiffness = 0.5;   // the wobble band: 0.16 * 0.5 * 0.5 = 4 % either way
    f.sampleRate = 48000;
    for (size_t i = 0; i < f.strobe.size(); ++i)
        f.strobe[i] = 0.01f * (float) i;
    return f;
}

Frame sounding()
{
    auto f = resting();
    f.tele.ps = 0.02;
    f.tele.eff = 0.8;
    return f;
}

void scaleAreas (Frame& f, float by)
{
    for (auto& a : f.tele.area)
        a *= by;
}

struct Case
{
    const char* what;
    std::function<Frame()> base;
    std::function<void (Frame&)> change;
    bool sent;
};
} // namespace

TEST (BatchGate, SendsAFrameOnlyWhenThePageWouldDrawOrShowItDifferently)
{
    const Case cases[] = {
        { "nothing changed", resting, [] (Frame&) {}, false },
        { "jaw, pitch and opening are not drawn", resting, [] (Frame& f) { f.tele.jaw = 0.4; f.tele.f0 = 200; f.tele.amin = 0.1; }, false },
        { "a resting throat's wobble", resting, [] (Frame& f) { scaleAreas (f, 1.03f); f.tele.area[0] *= 0.99f; }, false },
        { "a resting throat moved beyond its wobble", resting, [] (Frame& f) { f.tele.area[3] *= 1.1f; }, true },
        { "a stiff resting throat moves less unseen", [] { auto f = resting(); f.stiffness = 1; return f; },
          [] (Frame& f) { f.tele.area[3] *= 1.01f; }, true },
        { "the stroboscope of a resting voice", resting, [] (Frame& f) { f.strobe[5] += 1; }, false },
        { "the lungs refill", resting, [] (Frame& f) { f.tele.lung = 0.98; }, true },
        { "breathing in", resting, [] (Frame& f) { f.tele.inh = 0.1; }, true },
        { "pressure below the live mark", resting, [] (Frame& f) { f.tele.ps = 0.0001; }, true },
        { "growl", resting, [] (Frame& f) { f.tele.growl = 0.01; }, true },
        { "the effort of a resting voice", resting, [] (Frame& f) { f.tele.eff = 0.2; }, false },
        { "a spectrum bin", resting, [] (Frame& f) { f.spectrum[700] = 1; }, true },
        { "the spectrum's rate", resting, [] (Frame& f) { f.sampleRate = 44100; }, true },
        { "a held key", resting, [] (Frame& f) { f.held[60] = true; }, true },
        { "a voice starts", resting, [] (Frame& f) { f.tele.ps = 0.001; }, true },
        { "a sounding throat's smallest change", sounding, [] (Frame& f) { f.tele.area[2] = std::nextafter (f.tele.area[2], 2.0f); }, true },
        { "a sounding voice's stroboscope", sounding, [] (Frame& f) { f.strobe[100] += 0.001f; }, true },
        { "a sounding voice's effort (the pads glow)", sounding, [] (Frame& f) { f.tele.eff = 0.7; }, true },
        { "a sounding voice, nothing drawn changed", sounding, [] (Frame& f) { f.tele.f0 = 300; }, false },
        { "not a number twice", [] { auto f = resting(); f.tele.lung = std::nan (""); return f; },
          [] (Frame& f) { f.tele.lung = std::numeric_limits<double>::infinity(); }, false },
        { "a number after none", [] { auto f = resting(); f.tele.lung = std::nan (""); return f; },
          [] (Frame& f) { f.tele.lung = 1; }, true },
    };

    for (const auto& c : cases)
    {
        BatchGate gate;
        auto f = c.base();
        EXPECT_EQ (gate.offer (f), Send::changed) << c.what << ": the first frame of a page load always goes";
        c.change (f);
        EXPECT_EQ (gate.offer (f), c.sent ? Send::changed : Send::no) << c.what;
        EXPECT_EQ (gate.offer (f), Send::no) << c.what << ": the same frame again";
    }
}

TEST (BatchGate, KeepsTheRestingAreasThePageKeepsAlsoWhenItRefreshes)
{
    BatchGate gate;
    auto f = resting();
    ASSERT_EQ (gate.offer (f), Send::changed);

    // Within the wobble of what the page drew: not sent, and the page keeps its areas.
    auto wobbled = resting();
    scaleAreas (wobbled, 1.05f);
    EXPECT_EQ (gate.offer (wobbled), Send::no);

    // Quiet ticks: the frame goes again now and then (a batch may have been dropped), which the
    // page takes without drawing.
    std::vector<int> refreshes;
    for (int i = 1; i < 3 * BatchGate::refreshTicks; ++i)
        if (gate.offer (wobbled) != Send::no)
            refreshes.push_back (i);
    EXPECT_EQ (refreshes, (std::vector<int> { BatchGate::refreshTicks - 1, 2 * BatchGate::refreshTicks - 1,
                                              3 * BatchGate::refreshTicks - 1 }));

    // A resting editor's offers each stand for many ticks: the refresh is due after as many.
    EXPECT_EQ (gate.offer (wobbled, BatchGate::refreshTicks - 1), Send::no);
    EXPECT_EQ (gate.offer (wobbled, 1), Send::refresh);
    EXPECT_EQ (gate.offer (wobbled, BatchGate::refreshTicks), Send::refresh);
    EXPECT_EQ (gate.offer (wobbled, BatchGate::refreshTicks), Send::refresh);

    // 10 % beyond the areas the page still shows (more than its wobble), 5 % beyond the last ones sent.
    auto further = resting();
    scaleAreas (further, 1.1f);
    EXPECT_EQ (gate.offer (further), Send::changed);

    // A new page load takes the next frame whatever it is.
    gate.restart();
    EXPECT_EQ (gate.offer (further), Send::changed);
    EXPECT_EQ (gate.offer (further), Send::no);
}

TEST (BatchGate, AVoiceThatComesToRestStopsTheBatchesOnceThePageShowsTheRest)
{
    GorrakinProcessor p;
    p.prepareToPlay (48000.0, 512);
    BatchGate gate;

    juce::AudioBuffer<float> buffer (2, 512);
    const auto render = [&] (double seconds, const juce::MidiMessage* m)
    {
        juce::MidiBuffer midi;
        if (m != nullptr)
            midi.addEvent (*m, 0);
        for (int done = 0; done < (int) (seconds * 48000); done += 512)
        {
            p.processBlock (buffer, midi);
            midi.clear();
        }
    };

    // A held note, ticks of about 33 ms: every tick changes what the page draws.
    const auto on = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), off = juce::MidiMessage::noteOff (1, 60);
    render (0.1, &on);
    int sentWhilePlaying = 0;
    for (int tick = 0; tick < 20; ++tick)
    {
        render (0.033, nullptr);
        sentWhilePlaying += gate.offer (OutgoingBatch::collectFrame (p)) == Send::changed ? 1 : 0;
    }
    EXPECT_EQ (sentWhilePlaying, 20);

    // Released: the voice and the space's tail die away and the lungs refill, then the batches stop
    // but for the refresh.
    render (0.001, &off);
    OutgoingBatch::Frame last;
    int lastChange = -1;
    const int ticks = 600;   // 20 s
    for (int tick = 0; tick < ticks; ++tick)
    {
        render (0.033, nullptr);
        const auto f = OutgoingBatch::collectFrame (p);
        const auto verdict = gate.offer (f);
        if (verdict != Send::no)
            last = f;
        if (verdict == Send::changed)
            lastChange = tick;
    }

    EXPECT_LT (lastChange, ticks / 2) << "batches still going after 10 s of rest";
    for (auto b : last.spectrum)
        ASSERT_EQ (b, 0) << "the page's sonogram would not reach black";
    EXPECT_EQ (last.tele.lung, 1.0) << "the page would not show the lungs full";
    EXPECT_EQ (last.tele.ps, 0.0);
    EXPECT_EQ (last.tele.inh, 0.0);
}
