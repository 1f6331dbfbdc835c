// render-scenario SCENARIO.json OUT.f32
//
// Renders a scenario with the voice engine and writes the left channel as raw
// little-endian 32-bit floats to OUT.f32, and the generator's draw count at
// the end of every block, as a JSON array of integers, to OUT.f32.draws.json.
//
// A scenario: {"sampleRate": 48000, "seed": 12345, "frames": 96000, "block": 128,
//              "events": [{"at": 0, "m": {"t": "on", "n": 60, "v": 100}}, ...]}
// Each "m" is an engine message ("on", "off", "p", "ctl", "panic"), applied
// before the sample at position "at". Bad input exits with code 2.

#include "engine/Engine.h"
#include "engine/EngineParams.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// One scheduled engine message. Its time at is a sample position, clamped when read to the range 0
// to 1e15.
struct ScenarioEvent
{
    int64_t at;
    juce::var message;
};

struct Scenario
{
    // Defaults used when the scenario omits a field; only frames is required.
    double sampleRate = 48000;
    uint32_t seed = 0;
    int64_t frames = 0;
    int block = 128;
    std::vector<ScenarioEvent> events;
};

// Prints the reason and ends the process with the given code, so the callers below never continue
// past a failure.
[[noreturn]] void fail (int code, const juce::String& text)
{
    std::fprintf (stderr, "render-scenario: %s\n", text.toRawUTF8());
    std::exit (code);
}

bool isNumber (const juce::var& v)
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

double numberField (const juce::var& object, const char* name, double fallback, bool required = false)
{
    // A missing field gives the fallback, or exits with code 2 when required. A present field must
    // be a finite number of any JSON numeric kind.
    const auto& v = object[name];
    if (v.isVoid())
    {
        if (required)
            fail (2, juce::String ("missing \"") + name + "\"");
        return fallback;
    }
    if (! isNumber (v) || ! std::isfinite ((double) v))
        fail (2, juce::String ("\"") + name + "\" is not a finite number");
    return (double) v;
}

// An integer key number, truncated toward zero; nothing when it does not fit.
bool keyNumber (const juce::var& message, int& key)
{
    const double n = std::trunc (varToDouble (message["n"], 60));
    // The negated range test also rejects NaN, since every comparison with NaN is false.
    if (! (n >= (double) std::numeric_limits<int>::min() && n <= (double) std::numeric_limits<int>::max()))
        return false;
    key = (int) n;
    return true;
}

bool isKnownMessage (const juce::String& t)
{
    // rec is accepted when reading but ignored by applyMessage, so a scenario that contains it
    // still renders.
    return t == "on" || t == "off" || t == "p" || t == "ctl" || t == "panic" || t == "rec";
}

// The native handling of one engine message ("rec" belongs to the page alone).
void applyMessage (Engine& engine, const juce::var& m)
{
    const auto t = m["t"].toString();
    int key = 0;

    if (t == "on")
    {
        if (keyNumber (m, key))
            engine.noteOn (key, varToDouble (m["v"], 100));
    }
    else if (t == "off")
    {
        if (keyNumber (m, key))
            engine.noteOff (key);
    }
    else if (t == "p")
    {
        applyEngineParams (engine, m["p"]);
    }
    else if (t == "ctl")
    {
        engine.setCtl (m["k"].toString().toStdString(), varToDouble (m["v"], 0));
    }
    else if (t == "panic")
    {
        engine.allOff();
    }
}

Scenario readScenario (const juce::File& file)
{
    if (! file.existsAsFile())
        fail (2, "cannot read " + file.getFullPathName());

    juce::var root;
    const auto parsed = juce::JSON::parse (file.loadFileAsString(), root);
    if (parsed.failed())
        fail (2, "scenario is not valid JSON: " + parsed.getErrorMessage());
    // Arrays are rejected explicitly, as well as anything that is not an object.
    if (! root.isObject() || root.isArray())
        fail (2, "scenario is not a JSON object");

    Scenario s;
    s.sampleRate = numberField (root, "sampleRate", 48000);
    if (s.sampleRate <= 0)
        fail (2, "\"sampleRate\" must be above 0");

    const double seed = numberField (root, "seed", 0);
    // The seed must fit uint32_t exactly; for example, 1.5 or -1 exits with code 2.
    if (seed < 0 || seed > 4294967295.0 || seed != std::floor (seed))
        fail (2, "\"seed\" must be an integer from 0 to 4294967295");
    s.seed = (uint32_t) seed;

    const double frames = numberField (root, "frames", 0, true);
    // Frames are capped at 1e10, so the cast to int64_t cannot overflow.
    if (frames < 0 || frames != std::floor (frames) || frames > 1e10)
        fail (2, "\"frames\" must be a whole number of at least 0");
    s.frames = (int64_t) frames;

    const double block = numberField (root, "block", 128);
    // The block is capped at 1 << 20 (1048576), so it fits an int and bounds the per-block
    // buffers.
    if (block < 1 || block != std::floor (block) || block > 1 << 20)
        fail (2, "\"block\" must be a whole number from 1 to 1048576");
    s.block = (int) block;

    const auto& events = root["events"];
    if (! events.isVoid() && ! events.isArray())
        fail (2, "\"events\" is not an array");

    // A missing events field gives a null array pointer, which means no events.
    if (auto* list = events.getArray())
    {
        for (int i = 0; i < list->size(); ++i)
        {
            const auto& ev = list->getReference (i);
            const auto where = "event " + juce::String (i);
            if (! ev.isObject() || ev.isArray())
                fail (2, where + " is not an object");

            const double at = numberField (ev, "at", 0, true);
            const auto& m = ev["m"];
            if (! m.isObject() || m.isArray())
                fail (2, where + ": \"m\" is not an object");
            const auto t = m["t"].toString();
            if (! isKnownMessage (t))
                fail (2, where + ": unknown message \"" + t + "\"");

            // Times are truncated and clamped to 0 to 1e15; a negative time applies before the
            // first sample.
            s.events.push_back ({ (int64_t) std::max (0.0, std::min (std::trunc (at), 1e15)), m });
        }
    }

    // A stable sort keeps events with the same time in file order, so their messages are applied
    // in that order.
    std::stable_sort (s.events.begin(), s.events.end(),
                      [] (const ScenarioEvent& a, const ScenarioEvent& b) { return a.at < b.at; });
    return s;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
        fail (2, "usage: render-scenario SCENARIO.json OUT.f32");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto scenario = readScenario (cwd.getChildFile (juce::String::fromUTF8 (argv[1])));
    const auto outFile = cwd.getChildFile (juce::String::fromUTF8 (argv[2]));
    const auto drawsFile = outFile.getSiblingFile (outFile.getFileName() + ".draws.json");

    auto engine = std::make_unique<Engine> (scenario.sampleRate, scenario.seed);

    // Buffers sized once for a full block; a shorter last block uses only their start.
    std::vector<float> left ((size_t) scenario.block), right ((size_t) scenario.block);
    juce::MemoryOutputStream samples;
    juce::String draws ("[");
    size_t next = 0;

    for (int64_t start = 0; start < scenario.frames; start += scenario.block)
    {
        const int64_t end = std::min (scenario.frames, start + scenario.block);
        int64_t pos = start;

        // Each block is split at event positions. For example, with a block of 128 and an event at
        // 200, the block starting at 128 renders 72 samples at offset 0, applies the event, then
        // renders 56 samples at offset 72.
        while (pos < end)
        {
            // Applies every event due at or before the current sample. This means stop below is
            // always past pos, so n is never 0. Events at or after frames are never applied.
            while (next < scenario.events.size() && scenario.events[next].at <= pos)
                applyMessage (*engine, scenario.events[next++].message);

            int64_t stop = end;
            if (next < scenario.events.size())
                stop = std::min (stop, scenario.events[next].at);

            const int n = (int) (stop - pos);
            const int offset = (int) (pos - start);
            engine->render (left.data() + offset, right.data() + offset, n);
            pos = stop;
        }

        // Only the left channel is written, and only the samples this block produced.
        for (int64_t i = 0; i < end - start; ++i)
            samples.writeFloat (left[(size_t) i]); // little-endian

        // A comma goes before every count except the first block's, so the result is a valid JSON
        // array.
        if (start > 0)
            draws << ",";
        // One draw count per block, taken after the block's last render.
        draws << juce::String ((juce::int64) engine->drawCount());
    }
    draws << "]";

    {
        juce::FileOutputStream out (outFile);
        if (out.openedOk())
        {
            // A JUCE FileOutputStream opens an existing file at its end. Rewinding and truncating
            // makes the samples replace the old contents rather than append to them.
            out.setPosition (0);
            out.truncate();
            out.write (samples.getData(), samples.getDataSize());
            out.flush();
        }
        if (! out.openedOk() || out.getStatus().failed())
            fail (1, "cannot write " + outFile.getFullPathName());
    }
    // The draws are written as plain text, with no byte-order mark and with newline line endings.
    if (! drawsFile.replaceWithText (draws, false, false, "\n"))
        fail (1, "cannot write " + drawsFile.getFullPathName());

    return 0;
}
