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
        helloReceived = true;
        reloadPending = false;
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
        if (pageStateIsCurrent())
            processor.applyPlace (payload["p"]);
    }
    else if (type == "snap")
    {
        const auto& s = payload["s"];

        // A state that is not an object would make the next saved session unloadable.
        if (pageStateIsCurrent() && s.getDynamicObject() != nullptr)
            processor.takePageSnapshot (s, payload["user"]);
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
    applyEngineMessage (*processor.voiceEngine, m);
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

bool PageEvents::takeRestore()
{
    const int version = processor.stateVersion.load();

    if (version == seenStateVersion)
        return false;

    seenStateVersion = version;
    helloReceived = false;
    reloadPending = true;
    releasePageNotes();
    return true;
}

void PageEvents::releasePageNotes()
{
    if (pageKeys.empty())
        return;

    pageKeys.clear();
    const juce::SpinLock::ScopedLockType lock (processor.engineLock);
    processor.voiceEngine->allOff();
}

bool PageEvents::pageStateIsCurrent() const
{
    // The page was served before a restore, or is the old page still talking after the reload.
    return ! reloadPending && processor.stateVersion.load() == seenStateVersion;
}
