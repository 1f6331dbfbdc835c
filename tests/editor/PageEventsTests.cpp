#include "editor/PageEvents.h"
#include "engine/Engine.h"
#include "engine/EngineParams.h"
#include "processor/GorrakinProcessor.h"
#include "processor/SessionState.h"
#include "processor/UserPresetsFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
juce::var json (const char* text) { return juce::JSON::parse (juce::String::fromUTF8 (text)); }

// What an engine holds that a page message can change.
std::string engineState (const Engine& e)
{
    juce::String s;
    for (const auto& k : e.vk)
        s << "k" << k.n << "/" << k.v << " ";
    for (const auto& g : e.gs)
        s << "g" << g.key << "/" << g.id << "/" << (int) g.rel << "/" << g.v << " ";
    for (int i = 0; i < voice::numMods; ++i)
        s << "m" << e.mod[i] << " ";
    s << "w" << e.wheel << " b" << e.bend << " t" << e.touch << " shape " << juce::String (e.shapeName);
    for (int i = 0; i < voice::numParams; ++i)
        s << " " << e.p[i];
    return s.toStdString();
}

class PageEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static const juce::File startHome (juce::String::fromUTF8 (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "."));
        home = startHome.getChildFile ("page-events-scratch")
                   .getChildFile (::testing::UnitTest::GetInstance()->current_test_info()->name());
        home.deleteRecursively();
        if (! home.createDirectory().wasOk())
            home.createDirectory();
        ::unsetenv ("XDG_CONFIG_HOME");
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<GorrakinProcessor>();
        events = std::make_unique<PageEvents> (*processor, [this] (const juce::String& n, const juce::String& t)
        {
            saves.push_back ({ n, t });
        });
    }

    void TearDown() override
    {
        events.reset();
        processor.reset();
        home.deleteRecursively();
    }

    Engine& engine() { return *processor->voiceEngine; }

    void restoreSession()
    {
        juce::MemoryBlock block;
        SessionState::write (json (R"({"params":{},"name":"Restored","kbShift":-12,"place":{"sel":"Deep Lair"}})"), block);
        processor->setStateInformation (block.getData(), (int) block.getSize());
    }

    juce::File home;
    std::unique_ptr<GorrakinProcessor> processor;
    std::unique_ptr<PageEvents> events;
    std::vector<std::pair<juce::String, juce::String>> saves;
};
} // namespace

TEST (EngineMessage, EachMessageDoesWhatTheDirectCallDoes)
{
    const struct
    {
        const char* message;
        std::function<void (Engine&)> direct;
    } cases[] = {
        { R"({"t":"on"})", [] (Engine& e) { e.noteOn (60, 100); } },
        { R"({"t":"on","n":64,"v":30})", [] (Engine& e) { e.noteOn (64, 30); } },
        { R"({"t":"on","n":60.9,"v":12.5})", [] (Engine& e) { e.noteOn (60, 12.5); } },
        { R"({"t":"on","n":-0.5})", [] (Engine& e) { e.noteOn (0, 100); } },
        { R"({"t":"on","n":"61","v":"90"})", [] (Engine& e) { e.noteOn (61, 90); } },
        { R"({"t":"on","n":true})", [] (Engine& e) { e.noteOn (1, 100); } },
        { R"({"t":"on","n":null,"v":[1]})", [] (Engine& e) { e.noteOn (60, 100); } },
        { R"({"t":"on","n":"1e300"})", [] (Engine&) {} },
        { R"({"t":"on","n":40})", [] (Engine& e) { e.noteOn (40, 100); } },
        { R"({"t":"on","n":75})", [] (Engine& e) { e.noteOn (75, 100); } },
        { R"({"t":"off","n":60})", [] (Engine& e) { e.noteOff (60); } },
        { R"({"t":"off"})", [] (Engine& e) { e.noteOff (60); } },
        { R"({"t":"p","p":{"size":1.7,"shape":"dog"}})", [] (Engine& e) { applyEngineParams (e, json (R"({"size":1.7,"shape":"dog"})")); } },
        { R"({"t":"p","p":5})", [] (Engine&) {} },
        { R"({"t":"ctl","k":"wheel"})", [] (Engine& e) { e.setCtl ("wheel", 0); } },
        { R"({"t":"ctl","k":"wheel","v":0.4})", [] (Engine& e) { e.setCtl ("wheel", 0.4); } },
        { R"({"t":"ctl","k":"bend","v":3})", [] (Engine& e) { e.setCtl ("bend", 3); } },
        { R"({"t":"ctl","k":"touch","v":"0.5"})", [] (Engine& e) { e.setCtl ("touch", 0.5); } },
        { R"({"t":"ctl","k":"Wheel","v":0.9})", [] (Engine&) {} },
        { R"({"t":"panic"})", [] (Engine& e) { e.allOff(); } },
        { R"({"t":"rec","on":true})", [] (Engine&) {} },
        { R"({"t":"On","n":60})", [] (Engine&) {} },
        { R"({"n":60})", [] (Engine&) {} },
        { R"([1,2])", [] (Engine&) {} },
        { R"("on")", [] (Engine&) {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        // Both engines start with a sounding key, a call and a set wheel, so that off and panic show.
        Engine viaMessage (48000, 7), direct (48000, 7);
        for (auto* e : { &viaMessage, &direct })
        {
            e->noteOn (60, 80);
            e->noteOn (38, 80);
            e->noteOn (74, 80);
            e->setCtl ("wheel", 0.7);
        }

        PageEvents::applyEngineMessage (viaMessage, json (c.message));
        c.direct (direct);
        EXPECT_EQ (engineState (viaMessage), engineState (direct));
    }
}

TEST_F (PageEventsTest, EngineEventsReachTheCurrentEngine)
{
    events->handle (json (R"({"type":"engine","m":{"t":"on","n":62,"v":64}})"));
    ASSERT_EQ (engine().vk.size(), 1u);
    EXPECT_EQ (engine().vk[0].n, 62);

    events->handle (json (R"({"type":"engine","m":{"t":"ctl","k":"bend","v":-1}})"));
    EXPECT_EQ (engine().bend, -1.0);

    // A page release never touches the host's held-key flags.
    processor->heldKeys[62].store (true);
    events->handle (json (R"({"type":"engine","m":{"t":"off","n":62}})"));
    EXPECT_TRUE (engine().vk.empty());
    EXPECT_TRUE (processor->heldKeys[62].load());

    events->handle (json (R"({"type":"engine"})"));
    events->handle (json (R"({"type":"engine","m":"x"})"));
    EXPECT_TRUE (engine().vk.empty());
}

TEST_F (PageEventsTest, HelloSaveAndUnknownTypes)
{
    EXPECT_FALSE (events->isReady());
    events->handle (json (R"({"type":"Hello"})"));
    events->handle (json (R"({"kind":"hello"})"));
    events->handle (json (R"("hello")"));
    EXPECT_FALSE (events->isReady());
    events->handle (json (R"({"type":"hello"})"));
    events->handle (json (R"({"type":"hello"})"));
    EXPECT_TRUE (events->isReady());

    events->handle (json (R"({"type":"save","name":"Wyvern.gorrakin.json","text":"{\n \"name\": \"Wyvern\"\n}"})"));
    events->handle (json (R"({"type":"save","name":12,"text":null})"));
    ASSERT_EQ (saves.size(), 2u);
    EXPECT_EQ (saves[0].first, "Wyvern.gorrakin.json");
    EXPECT_EQ (saves[0].second, "{\n \"name\": \"Wyvern\"\n}");
    EXPECT_EQ (saves[1].first, "12");
    EXPECT_EQ (saves[1].second, "");

    const auto before = juce::JSON::toString (processor->getSnapshot(), true);
    events->handle (json (R"({"type":"nonsense","s":{}})"));
    EXPECT_EQ (juce::JSON::toString (processor->getSnapshot(), true), before);
}

TEST_F (PageEventsTest, PlaceEventSetsTheSpace)
{
    events->handle (json (R"({"type":"place","p":{"sel":"Deep Lair","on":true,"mix":0.6,"size":1.5,"dist":0.2,"bright":0.8}})"));
    auto place = processor->getPlace();
    EXPECT_EQ (place.sel, "Deep Lair");
    EXPECT_EQ (place.mix, 0.6);
    EXPECT_EQ (place.size, 1.5);

    events->handle (json (R"({"type":"place","p":{"mix":null,"size":"x"}})"));
    EXPECT_EQ (processor->getPlace().mix, 0.6);
    EXPECT_EQ (processor->getPlace().size, 0.5);   // a string's leading number, 0, brought into range
    events->handle (json (R"({"type":"place"})"));
    EXPECT_EQ (processor->getPlace().sel, "Deep Lair");
}

TEST_F (PageEventsTest, SnapKeepsStateShiftPlaceAndUserText)
{
    const auto file = getUserPresetsFile();
    events->handle (json (R"({"type":"snap","s":{"params":{},"current":3,"name":"Wyvern","kbShift":12.7,"place":{"sel":"Lava Tube"}},"user":"[1]\n"})"));
    EXPECT_EQ (processor->getSnapshot()["name"].toString(), "Wyvern");
    EXPECT_EQ (processor->kbShift.load(), 12);
    EXPECT_EQ (processor->getPlace().sel, "Lava Tube");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.loadFileAsString(), "[1]\r\n");

    // No kbShift: 0; no place: the space stays.
    events->handle (json (R"({"type":"snap","s":{"name":"B"},"user":"[1]\n"})"));
    EXPECT_EQ (processor->kbShift.load(), 0);
    EXPECT_EQ (processor->getPlace().sel, "Lava Tube");

    // A null user text deletes the file.
    events->handle (json (R"({"type":"snap","s":{"name":"C"},"user":null})"));
    EXPECT_FALSE (file.exists());
}

TEST_F (PageEventsTest, SnapWhoseStateIsNotAnObjectIsIgnored)
{
    events->handle (json (R"({"type":"snap","s":{"name":"Kept","kbShift":5},"user":null})"));
    for (const char* bad : { R"({"type":"snap","s":[1,2],"user":"[9]"})", R"({"type":"snap","s":"text","kbShift":3})",
                             R"({"type":"snap","s":4})", R"({"type":"snap","user":"[9]"})", R"({"type":"snap","s":null})" })
    {
        SCOPED_TRACE (bad);
        events->handle (json (bad));
        EXPECT_EQ (processor->getSnapshot()["name"].toString(), "Kept");
        EXPECT_EQ (processor->kbShift.load(), 5);
        EXPECT_FALSE (getUserPresetsFile().exists());

        // The state the host saves next still loads.
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        GorrakinProcessor other;
        other.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (other.getSnapshot()["name"].toString(), "Kept");
    }
}

TEST_F (PageEventsTest, AfterARestoreTheOldPagesStateIsIgnoredUntilTheNewHello)
{
    events->handle (json (R"({"type":"hello"})"));
    events->handle (json (R"({"type":"engine","m":{"t":"on","n":60}})"));
    restoreSession();

    // Restored, not yet reloaded: the old page's snap and place are stale.
    const char* staleSnap = R"({"type":"snap","s":{"name":"Old","kbShift":7,"place":{"sel":"Cathedral"}},"user":null})";
    const char* stalePlace = R"({"type":"place","p":{"sel":"Ice Cavern"}})";
    events->handle (json (staleSnap));
    events->handle (json (stalePlace));
    EXPECT_EQ (processor->getSnapshot()["name"].toString(), "Restored");
    EXPECT_EQ (processor->kbShift.load(), -12);
    EXPECT_EQ (processor->getPlace().sel, "Deep Lair");
    EXPECT_FALSE (engine().vk.empty());

    // The tick reloads: once, releasing the page's notes and waiting for hello.
    EXPECT_TRUE (events->takeRestore());
    EXPECT_FALSE (events->takeRestore());
    EXPECT_FALSE (events->isReady());
    EXPECT_TRUE (engine().vk.empty());
    events->handle (json (staleSnap));
    events->handle (json (stalePlace));
    EXPECT_EQ (processor->getSnapshot()["name"].toString(), "Restored");
    EXPECT_EQ (processor->getPlace().sel, "Deep Lair");

    // The reloaded page says hello; its state is taken again.
    events->handle (json (R"({"type":"hello"})"));
    EXPECT_TRUE (events->isReady());
    events->handle (json (R"({"type":"snap","s":{"name":"New","kbShift":2},"user":null})"));
    events->handle (json (stalePlace));
    EXPECT_EQ (processor->getSnapshot()["name"].toString(), "New");
    EXPECT_EQ (processor->kbShift.load(), 2);
    EXPECT_EQ (processor->getPlace().sel, "Ice Cavern");
}

TEST_F (PageEventsTest, OnlyNotesThePageHoldsAreReleasedWhenItGoes)
{
    // A host note alone is left sounding.
    {
        const juce::SpinLock::ScopedLockType lock (processor->engineLock);
        engine().noteOn (50, 100);
    }
    events->releasePageNotes();
    EXPECT_EQ (engine().vk.size(), 1u);

    // A page note still down: everything is released.
    events->handle (json (R"({"type":"engine","m":{"t":"on","n":64}})"));
    events->releasePageNotes();
    EXPECT_TRUE (engine().vk.empty());

    // Pressed and released again: nothing to do.
    {
        const juce::SpinLock::ScopedLockType lock (processor->engineLock);
        engine().noteOn (50, 100);
    }
    events->handle (json (R"({"type":"engine","m":{"t":"on","n":64}})"));
    events->handle (json (R"({"type":"engine","m":{"t":"off","n":64.2}})"));
    events->releasePageNotes();
    EXPECT_EQ (engine().vk.size(), 1u);
}

TEST_F (PageEventsTest, AVersionChangeBeforeTheEditorDoesNotReload)
{
    restoreSession();
    PageEvents later (*processor, nullptr);
    EXPECT_FALSE (later.takeRestore());
    later.handle (json (R"({"type":"snap","s":{"name":"Fresh"},"user":null})"));
    EXPECT_EQ (processor->getSnapshot()["name"].toString(), "Fresh");
}
