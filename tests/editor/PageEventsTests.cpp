/*
 * Tests PageEvents, which applies JSON messages from the editor page to a GorrakinProcessor.
 * Engine messages play the voice engine, "hello" marks the page ready, and "save" hands a name and
 * text to a callback. "snap" and "place" replace the processor's state and space, and write the
 * user presets file. Every message carries a load number: pageServed starts a new load, a session
 * restore makes the served load stale, and takeRestore reports a pending reload once, dropping
 * readiness and releasing the notes the page holds. The fixture gives each test its own HOME
 * directory, so written files land there, and it serves one page before each test starts.
 */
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
// Parsed from UTF-8 so that non-ASCII literals survive.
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
        // HOME is read once per process because each SetUp overwrites it. Without the static,
        // later tests would nest their scratch folders inside earlier ones.
        static const juce::File startHome (juce::String::fromUTF8 (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "."));
        home = startHome.getChildFile ("page-events-scratch")
                   .getChildFile (::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run left. A failed createDirectory is tried once more.
        home.deleteRecursively();
        if (! home.createDirectory().wasOk())
            home.createDirectory();
        ::unsetenv ("XDG_CONFIG_HOME");
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        // The processor is built after HOME is changed, so what it reads or writes under the home
        // directory uses the scratch folder.
        processor = std::make_unique<GorrakinProcessor>();
        events = std::make_unique<PageEvents> (*processor, [this] (const juce::String& n, const juce::String& t)
        {
            // Every save callback is recorded in call order, for the save checks.
            saves.push_back ({ n, t });
        });
        // Serves the first load, so page() has a load number to attach and the page starts not yet
        // ready.
        events->pageServed();
    }

    void TearDown() override
    {
        // events is built from a reference to the processor, so it is destroyed first.
        events.reset();
        processor.reset();
        home.deleteRecursively();
    }

    Engine& engine() { return *processor->voiceEngine; }

    // A message from the page load served last, unless it names its load.
    juce::var page (const char* text)
    {
        auto v = json (text);
        // Non-object messages, and messages that already carry "load", pass through unchanged.
        if (auto* o = v.getDynamicObject(); o != nullptr && ! o->hasProperty ("load"))
            o->setProperty ("load", events->getServedLoad());
        return v;
    }

    // A host MIDI message, in one block as the audio thread would apply it.
    void hostMidi (const juce::MidiMessage& m)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        midi.addEvent (m, 0);
        // The note sits at sample 0 of a 64-sample block, so one processBlock applies it the way
        // the audio thread would.
        processor->processBlock (buffer, midi);
    }

    void restoreSession()
    {
        juce::MemoryBlock block;
        // A restore whose name, shift of -12 and place let the stale-load checks tell the restored
        // state from the page's state.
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
    // In these cases n defaults to 60 and v to 100. Numbers truncate toward zero for n but not for
    // v, and numeric strings and true count as numbers. null and arrays fall back to the defaults,
    // and an out-of-range n plays nothing. The names in t and k are case sensitive. Unknown,
    // missing or non-object content leaves the engine unchanged.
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

        // The same message and direct call run on identical engines, and the resulting states must
        // match exactly.
        PageEvents::applyEngineMessage (viaMessage, json (c.message));
        c.direct (direct);
        EXPECT_EQ (engineState (viaMessage), engineState (direct));
    }
}

TEST_F (PageEventsTest, EngineEventsReachTheCurrentEngine)
{
    events->handle (page (R"({"type":"engine","m":{"t":"on","n":62,"v":64}})"));
    ASSERT_EQ (engine().vk.size(), 1u);
    EXPECT_EQ (engine().vk[0].n, 62);

    events->handle (page (R"({"type":"engine","m":{"t":"ctl","k":"bend","v":-1}})"));
    EXPECT_EQ (engine().bend, -1.0);

    // A page release never touches the host's held-key flags.
    processor->heldKeys[62].store (true);
    events->handle (page (R"({"type":"engine","m":{"t":"off","n":62}})"));
    EXPECT_TRUE (engine().vk.empty());
    EXPECT_TRUE (processor->heldKeys[62].load());

    // An engine event with no m, or with an m that is not an object, does nothing.
    events->handle (page (R"({"type":"engine"})"));
    events->handle (page (R"({"type":"engine","m":"x"})"));
    EXPECT_TRUE (engine().vk.empty());
}

TEST_F (PageEventsTest, HelloSaveAndUnknownTypes)
{
    EXPECT_FALSE (events->isReady());
    // Readiness needs a "type" of exactly "hello". A repeated hello keeps the page ready.
    events->handle (page (R"({"type":"Hello"})"));
    events->handle (page (R"({"kind":"hello"})"));
    events->handle (page (R"("hello")"));
    EXPECT_FALSE (events->isReady());
    events->handle (page (R"({"type":"hello"})"));
    events->handle (page (R"({"type":"hello"})"));
    EXPECT_TRUE (events->isReady());

    events->handle (page (R"({"type":"save","name":"Wyvern.gorrakin.json","text":"{\n \"name\": \"Wyvern\"\n}"})"));
    // A numeric name becomes its text and a null text becomes empty. The save is still forwarded.
    events->handle (page (R"({"type":"save","name":12,"text":null})"));
    ASSERT_EQ (saves.size(), 2u);
    EXPECT_EQ (saves[0].first, "Wyvern.gorrakin.json");
    EXPECT_EQ (saves[0].second, "{\n \"name\": \"Wyvern\"\n}");
    EXPECT_EQ (saves[1].first, "12");
    EXPECT_EQ (saves[1].second, "");

    const auto before = juce::JSON::toString (processor->getSnapshot(), true);
    // An unknown type leaves the snapshot exactly as it was.
    events->handle (page (R"({"type":"nonsense","s":{}})"));
    EXPECT_EQ (juce::JSON::toString (processor->getSnapshot(), true), before);
}

TEST_F (PageEventsTest, PlaceEventSetsTheSpace)
{
    events->handle (page (R"({"type":"place","p":{"sel":"Deep Lair","on":true,"mix":0.6,"size":1.5,"dist":0.2,"bright":0.8}})"));
    auto place = processor->getPlace();
    EXPECT_EQ (place.sel, "Deep Lair");
    EXPECT_EQ (place.mix, 0.6);
    EXPECT_EQ (place.size, 1.5);

    // A null mix keeps the previous value.
    events->handle (page (R"({"type":"place","p":{"mix":null,"size":"x"}})"));
    EXPECT_EQ (processor->getPlace().mix, 0.6);
    EXPECT_EQ (processor->getPlace().size, 0.5);   // a string's leading number, 0, brought into range
    // A place event without p keeps the selected space.
    events->handle (page (R"({"type":"place"})"));
    EXPECT_EQ (processor->getPlace().sel, "Deep Lair");
}

TEST_F (PageEventsTest, SnapKeepsStateShiftPlaceAndUserText)
{
    const auto file = getUserPresetsFile();
    // kbShift 12.7 truncates to 12. The user text is written with "\n" turned into "\r\n".
    events->handle (page (R"({"type":"snap","s":{"params":{},"current":3,"name":"Wyvern","kbShift":12.7,"place":{"sel":"Lava Tube"}},"user":"[1]\n"})"));
    EXPECT_EQ (processor->getSnapshot()["name"].toString(), "Wyvern");
    EXPECT_EQ (processor->kbShift.load(), 12);
    EXPECT_EQ (processor->getPlace().sel, "Lava Tube");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.loadFileAsString(), "[1]\r\n");

    // No kbShift: 0; no place: the space stays.
    events->handle (page (R"({"type":"snap","s":{"name":"B"},"user":"[1]\n"})"));
    EXPECT_EQ (processor->kbShift.load(), 0);
    EXPECT_EQ (processor->getPlace().sel, "Lava Tube");

    // A null user text deletes the file.
    events->handle (page (R"({"type":"snap","s":{"name":"C"},"user":null})"));
    EXPECT_FALSE (file.exists());
}

TEST_F (PageEventsTest, SnapWhoseStateIsNotAnObjectIsIgnored)
{
    // Sets a baseline of name "Kept", shift 5 and no presets file, which each bad snap must leave
    // intact.
    events->handle (page (R"({"type":"snap","s":{"name":"Kept","kbShift":5},"user":null})"));
    for (const char* bad : { R"({"type":"snap","s":[1,2],"user":"[9]"})", R"({"type":"snap","s":"text","kbShift":3})",
                             R"({"type":"snap","s":4})", R"({"type":"snap","user":"[9]"})", R"({"type":"snap","s":null})" })
    {
        SCOPED_TRACE (bad);
        // Even a bad snap that carries user text must not write the presets file.
        events->handle (page (bad));
        EXPECT_EQ (processor->getSnapshot()["name"].toString(), "Kept");
        EXPECT_EQ (processor->kbShift.load(), 5);
        EXPECT_FALSE (getUserPresetsFile().exists());

        // The state the host saves next still loads.
        juce::MemoryBlock block;
        // Saves through the host and loads into a fresh processor, checking that the ignored snaps
        // did not corrupt the saved state.
        processor->getStateInformation (block);
        GorrakinProcessor other;
        other.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (other.getSnapshot()["name"].toString(), "Kept");
    }
}

TEST_F (PageEventsTest, OnlyThePageLoadServedLastAfterTheLastRestoreChangesTheState)
{
    events->handle (page (R"({"type":"hello"})"));
    events->handle (page (R"({"type":"engine","m":{"t":"on","n":60}})"));
    restoreSession();

    // Restored, not yet reloaded: the page's snap and place are stale, but the user presets it
    // carries are kept.
    const char* staleSnap = R"({"type":"snap","s":{"name":"Old","kbShift":7,"place":{"sel":"Cathedral"}},"user":"[\"Saved meanwhile\"]","load":1})";
    const char* stalePlace = R"({"type":"place","p":{"sel":"Ice Cavern"},"load":1})";
    // Both messages carry load 1, which was served before the restore.
    events->handle (json (staleSnap));
    events->handle (json (stalePlace));
    EXPECT_EQ (processor->getSnapshot()["name"].toString(), "Restored");
    EXPECT_EQ (processor->kbShift.load(), -12);
    EXPECT_EQ (processor->getPlace().sel, "Deep Lair");
    EXPECT_FALSE (engine().vk.empty());
    // The presets file is still written, even though the rest of the stale snap was ignored.
    EXPECT_EQ (getUserPresetsFile().loadFileAsString(), "[\"Saved meanwhile\"]");

    // The tick reloads: once, releasing the page's notes and waiting for hello.
    EXPECT_TRUE (events->takeRestore());
    EXPECT_FALSE (events->takeRestore());
    EXPECT_FALSE (events->isReady());
    EXPECT_TRUE (engine().vk.empty());

    // The reloaded page is served. What the old load still sends (its hello and first snap were in
    // flight) changes nothing, and neither do messages without a load number.
    EXPECT_EQ (events->pageServed(), 2);
    // Old load numbers, missing ones and non-numeric ones are all refused.
    for (const char* old : { R"({"type":"hello","load":1})", R"({"type":"hello"})", R"({"type":"hello","load":"x"})",
                             R"({"type":"snap","s":{"name":"Old","kbShift":7},"user":"[\"Old\"]","load":1})",
                             R"({"type":"snap","s":{"name":"Old","kbShift":7},"user":"[\"Old\"]"})", stalePlace })
    {
        SCOPED_TRACE (old);
        events->handle (json (old));
        EXPECT_FALSE (events->isReady());
        EXPECT_EQ (processor->getSnapshot()["name"].toString(), "Restored");
        EXPECT_EQ (processor->kbShift.load(), -12);
        EXPECT_EQ (processor->getPlace().sel, "Deep Lair");
        EXPECT_EQ (getUserPresetsFile().loadFileAsString(), "[\"Saved meanwhile\"]");
    }

    // The reloaded page says hello; its state is taken again.
    events->handle (json (R"({"type":"hello","load":2})"));
    EXPECT_TRUE (events->isReady());
    events->handle (json (R"({"type":"snap","s":{"name":"New","kbShift":2},"user":null,"load":2})"));
    events->handle (json (R"({"type":"place","p":{"sel":"Ice Cavern"},"load":2})"));
    EXPECT_EQ (processor->getSnapshot()["name"].toString(), "New");
    EXPECT_EQ (processor->kbShift.load(), 2);
    EXPECT_EQ (processor->getPlace().sel, "Ice Cavern");

    // A restore after the page was served makes it stale even before the tick; so does a newer serve.
    restoreSession();
    events->handle (json (R"({"type":"snap","s":{"name":"Late"},"user":null,"load":2})"));
    // The restore came after load 2 was served, so load 2 is already stale.
    EXPECT_EQ (processor->getSnapshot()["name"].toString(), "Restored");
    EXPECT_TRUE (events->takeRestore());
    // Load 3 is served, and its hello is sent before load 4 is served. After that, a hello for
    // load 3 no longer makes the page ready.
    events->pageServed();
    events->handle (json (R"({"type":"hello","load":3})"));
    events->pageServed();
    EXPECT_FALSE (events->isReady()) << "a newer load was served: the earlier one's hello is over";
    events->handle (json (R"({"type":"hello","load":3})"));
    EXPECT_FALSE (events->isReady());
}

TEST_F (PageEventsTest, OnlyTheKeysThePageHoldsAndTheHostDoesNotAreReleasedWhenItGoes)
{
    // The host holds voice key 50 and modifier 74 (the page leaves its keyboard shift to the page).
    hostMidi (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 100));
    hostMidi (juce::MidiMessage::noteOn (1, 74, (juce::uint8) 100));
    // The page holds nothing yet, so the host's key and modifier stay.
    events->releasePageNotes();
    ASSERT_EQ (engine().vk.size(), 1u);
    EXPECT_GT (engine().mod[2], 0.0);

    // The page holds 64, modifier 75, and the host's own 50 and 74 too.
    for (const char* on : { R"({"t":"on","n":64})", R"({"t":"on","n":75})", R"({"t":"on","n":50})", R"({"t":"on","n":74})" })
        events->handle (page ((juce::String (R"({"type":"engine","m":)") + on + "}").toRawUTF8()));
    events->releasePageNotes();
    ASSERT_EQ (engine().vk.size(), 1u);
    EXPECT_EQ (engine().vk[0].n, 50);
    EXPECT_GT (engine().mod[2], 0.0) << "the host's modifier stays";
    EXPECT_EQ (engine().mod[3], 0.0) << "the page's modifier goes";

    // A key the host let go of but keeps with the sustain pedal stays as well.
    hostMidi (juce::MidiMessage::controllerEvent (1, 64, 127));
    hostMidi (juce::MidiMessage::noteOn (1, 55, (juce::uint8) 100));
    hostMidi (juce::MidiMessage::noteOff (1, 55));
    events->handle (page (R"({"type":"engine","m":{"t":"on","n":55}})"));
    events->releasePageNotes();
    EXPECT_EQ (engine().vk.size(), 2u);

    // Pressed and released again: nothing to do.
    events->handle (page (R"({"type":"engine","m":{"t":"on","n":64}})"));
    // An n of 64.2 truncates to 64, which matches the key the page pressed, so nothing is left to
    // release.
    events->handle (page (R"({"type":"engine","m":{"t":"off","n":64.2}})"));
    events->releasePageNotes();
    EXPECT_EQ (engine().vk.size(), 2u);

    // Through a restore's reload likewise.
    events->handle (page (R"({"type":"engine","m":{"t":"on","n":66}})"));
    restoreSession();
    // The reload releases only the page's key 66. The host's keys 50 and 55 and its modifier stay.
    EXPECT_TRUE (events->takeRestore());
    EXPECT_EQ (engine().vk.size(), 2u);
    EXPECT_GT (engine().mod[2], 0.0);
}

TEST_F (PageEventsTest, AVersionChangeBeforeTheEditorDoesNotReload)
{
    restoreSession();
    // This PageEvents is built after the restore, with no save callback. No reload is pending for
    // it, and its first serve is load 1, whose snap applies.
    PageEvents later (*processor, nullptr);
    EXPECT_FALSE (later.takeRestore());
    EXPECT_EQ (later.pageServed(), 1);
    later.handle (json (R"({"type":"snap","s":{"name":"Fresh"},"user":null,"load":1})"));
    EXPECT_EQ (processor->getSnapshot()["name"].toString(), "Fresh");
}
