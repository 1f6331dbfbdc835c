#include "editor/PageEvents.h"

#include "engine/Engine.h"
#include "engine/EngineParams.h"
#include "processor/GorrakinProcessor.h"

#include <cmath>
#include <limits>
#include <optional>

namespace
{
    // A key number truncated toward zero; nothing when it lies outside an int.
    std::optional<int> keyOf (const juce::var& v)
    {
        const double d = std::trunc (varToDouble (v, 60.0));

        if (! (d >= (double) std::numeric_limits<int>::min() && d <= (double) std::numeric_limits<int>::max()))
            return std::nullopt;

        return (int) d;
    }

    // The page load number a message carries; 0 when it has none.
    double loadOf (const juce::var& payload)
    {
        return varToDouble (payload["load"], 0.0);
    }
}

PageEvents::PageEvents (GorrakinProcessor& p, SaveRequest saveRequest)
    : processor (p), save (std::move (saveRequest)), seenStateVersion (p.stateVersion.load())
{
}

void PageEvents::handle (const juce::var& payload)
{
    const auto type = payload["type"].toString();

    if (type == "hello")
    {
        // A hello from an older load (still in flight after a reload) does not start the batches.
        if (fromCurrentLoad (payload))
            helloReceived = true;
    }
    else if (type == "save")
    {
        if (save != nullptr)
            save (payload["name"].toString(), payload["text"].toString());
    }
    else if (type == "engine")
    {
        engineMessage (payload["m"]);
    }
    else if (type == "place")
    {
        if (fromCurrentLoad (payload))
            processor.applyPlace (payload["p"]);
    }
    else if (type == "snap")
    {
        const auto& s = payload["s"];

        // A state that is not an object would make the next saved session unloadable. The user
        // presets do not belong to the session: the text of the page served last is mirrored even
        // when a restore made its state stale (an older page's text would overwrite what the file
        // gave the newer page).
        if (fromCurrentLoad (payload))
        {
            if (s.getDynamicObject() != nullptr)
                processor.takePageSnapshot (s, payload["user"]);
        }
        else if (juce::exactlyEqual (loadOf (payload), (double) servedLoad))
        {
            processor.storeUserPresets (payload["user"]);
        }
    }
}

void PageEvents::engineMessage (const juce::var& m)
{
    const auto t = m["t"].toString();

    if (t == "on")
    {
        if (const auto key = keyOf (m["n"]))
            pageKeys.insert (*key);
    }
    else if (t == "off")
    {
        if (const auto key = keyOf (m["n"]))
            pageKeys.erase (*key);
    }
    else if (t == "panic")
    {
        pageKeys.clear();
    }

    const juce::SpinLock::ScopedLockType lock (processor.engineLock);
    applyEngineMessage (processor.engineForChange(), m);
}

void PageEvents::applyEngineMessage (Engine& engine, const juce::var& m)
{
    const auto t = m["t"].toString();

    if (t == "on")
    {
        if (const auto key = keyOf (m["n"]))
            engine.noteOn (*key, varToDouble (m["v"], 100.0));
    }
    else if (t == "off")
    {
        if (const auto key = keyOf (m["n"]))
            engine.noteOff (*key);
    }
    else if (t == "p")
    {
        applyEngineParams (engine, m["p"]);
    }
    else if (t == "ctl")
    {
        const auto k = m["k"].toString();
        engine.setCtl (k.toRawUTF8(), varToDouble (m["v"], 0.0));
    }
    else if (t == "panic")
    {
        engine.allOff();
    }
}

int PageEvents::pageServed()
{
    ++servedLoad;
    servedVersion = processor.stateVersion.load();
    helloReceived = false;
    return servedLoad;
}

bool PageEvents::takeRestore()
{
    const int version = processor.stateVersion.load();

    if (version == seenStateVersion)
        return false;

    seenStateVersion = version;
    helloReceived = false;
    releasePageNotes();
    return true;
}

void PageEvents::releasePageNotes()
{
    if (pageKeys.empty())
        return;

    const auto keys = std::move (pageKeys);
    pageKeys.clear();

    const juce::SpinLock::ScopedLockType lock (processor.engineLock);

    for (const int key : keys)
        if (! processor.hostHoldsKey (key))
            processor.engineForChange().noteOff (key);
}

bool PageEvents::fromCurrentLoad (const juce::var& payload) const
{
    return servedLoad > 0 && juce::exactlyEqual (loadOf (payload), (double) servedLoad)
        && servedVersion == processor.stateVersion.load();
}
