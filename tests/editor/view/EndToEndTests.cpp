// The whole instrument in the real web view: the real page and bridge against the processor.
#include "editor/GorrakinEditor.h"
#include "processor/GorrakinProcessor.h"
#include "processor/SessionState.h"
#include "processor/UserPresetsFile.h"
#include "web/PageResources.h"

#include "ViewTestUtil.h"

namespace
{
// A processor with its editor on screen, showing the page as the program serves it.
struct Instance
{
    explicit Instance (juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Standalone)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        processor = std::make_unique<GorrakinProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor->prepareToPlay (48000.0, 512);
    }

    ~Instance()
    {
        editor.reset();
        processor.reset();
    }

    bool open()
    {
        editor.reset (dynamic_cast<GorrakinEditor*> (processor->createEditorIfNeeded()));
        if (editor == nullptr)
            return false;
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        return waitForHello();
    }

    bool waitForHello (int timeoutMs = 40000)
    {
        return viewtest::pumpUntil ([this] { return editor->getPageEvents().isReady(); }, timeoutMs);
    }

    juce::var js (const juce::String& expression) { return viewtest::evaluate (*editor->getBrowser(), expression); }
    void run (const juce::String& script) { editor->getBrowser()->evaluateJavascript (script); }

    // Renders blocks on this thread, as the host's audio thread would; the largest sample.
    float render (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            buffer.clear();
            processor->processBlock (buffer, midi);
            peak = std::max (peak, buffer.getMagnitude (0, 512));
            viewtest::pump (1);
        }
        return peak;
    }

    // One block with one host MIDI message.
    void hostMidi (const juce::MidiMessage& m)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (m, 0);
        processor->processBlock (buffer, midi);
    }

    // A session block of the processor's state with some members replaced.
    juce::MemoryBlock sessionWith (const juce::String& name, double pitch, int shift)
    {
        auto state = juce::JSON::parse (juce::JSON::toString (processor->getSnapshot(), true));
        state.getDynamicObject()->setProperty ("name", name);
        state.getDynamicObject()->setProperty ("kbShift", shift);
        state["params"].getDynamicObject()->setProperty ("pitch", pitch);
        juce::MemoryBlock block;
        SessionState::write (state, block);
        return block;
    }

    void restore (const juce::MemoryBlock& block) { processor->setStateInformation (block.getData(), (int) block.getSize()); }

    std::set<int> engineKeys()
    {
        std::set<int> keys;
        const juce::SpinLock::ScopedLockType lock (processor->engineLock);
        for (const auto& k : processor->voiceEngine->vk)
            keys.insert (k.n);
        return keys;
    }

    // Presses or lets go of an on-screen key with the pointer, as a player would.
    void pointerOnKey (int note, bool down)
    {
        const auto key = "document.querySelector('.key[data-n=\"" + juce::String (note) + "\"]')";
        if (down)
            run ("(function(){var k=" + key + ";var r=k.getBoundingClientRect(),x=r.left+r.width/2,y=r.bottom-12;"
                 "k.dispatchEvent(new PointerEvent('pointerdown',{bubbles:true,clientX:x,clientY:y,pointerId:1,button:0,buttons:1}));})()");
        else
            run ("(function(){var k=" + key + ";k.dispatchEvent(new PointerEvent('pointerup',{bubbles:true,pointerId:1,button:0}));"
                 "window.dispatchEvent(new PointerEvent('pointerup',{bubbles:true,pointerId:1,button:0}));})()");
    }

    double engineParam (int index)
    {
        const juce::SpinLock::ScopedLockType lock (processor->engineLock);
        return processor->voiceEngine->p[index];
    }

    std::unique_ptr<GorrakinProcessor> processor;
    std::unique_ptr<GorrakinEditor> editor;
};

constexpr int pitchIndex = 1;

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PageResources::setFileSourceForTests (nullptr);
        getUserPresetsFile().deleteFile();
    }
};
} // namespace

TEST_F (EndToEnd, ANoteClickedOnThePagePlaysTheNativeVoiceAndTheDrawingsFollowIt)
{
    Instance a;
    ASSERT_TRUE (a.open()) << "the page never said hello";
    EXPECT_EQ (a.js ("window.Gorrakin.getState().name").toString(), "Wyvern");
    EXPECT_FALSE ((bool) a.js ("window.Gorrakin.inDaw"));
    EXPECT_EQ (a.render (40), 0.0f) << "silent before any note";

    // Press the on-screen key of note 60 with the pointer, as a player would.
    a.run ("(function(){var k=document.querySelector('.key[data-n=\"60\"]');"
           "var r=k.getBoundingClientRect(),x=r.left+r.width/2,y=r.bottom-12;"
           "k.dispatchEvent(new PointerEvent('pointerdown',{bubbles:true,clientX:x,clientY:y,pointerId:1,button:0,buttons:1}));})()");
    ASSERT_TRUE (viewtest::pumpUntil ([&]
    {
        const juce::SpinLock::ScopedLockType lock (a.processor->engineLock);
        return ! a.processor->voiceEngine->vk.empty();
    }, 5000)) << "the key press never reached the engine";

    const float peak = a.render (200);
    EXPECT_GT (peak, 0.01f);
    EXPECT_LE (peak, 1.0f);

    // The native batches reach the drawings: telemetry with a pitch, fold frames, a spectrum with energy.
    ASSERT_TRUE (viewtest::pumpUntil ([&]
    {
        a.render (2);
        return (double) a.js ("tele.f0") > 50.0 && (int) a.js ("stData ? stData.length : 0") == 264
               && (int) a.js ("(function(){var b=new Uint8Array(analyser.frequencyBinCount);analyser.getByteFrequencyData(b);"
                              "return b.reduce(function(s,v){return s+v;},0);})()") > 1000;
    }, 10000));

    // The sonogram canvas has drawn something other than black.
    ASSERT_TRUE (viewtest::pumpUntil ([&]
    {
        a.render (2);
        return (int) a.js ("(function(){var c=document.getElementById('sono');var d=c.getContext('2d').getImageData(0,0,c.width,c.height).data;"
                           "var n=0;for(var i=0;i<d.length;i+=4)if(d[i]+d[i+1]+d[i+2]>60)n++;return n;})()") > 200;
    }, 10000));
    viewtest::screenshot ({ 0, 0, 1600, 1000 }, juce::File (GORRAKIN_ARTEFACTS).getChildFile ("end-to-end-playing.png"));

    a.run ("(function(){var k=document.querySelector('.key[data-n=\"60\"]');"
           "k.dispatchEvent(new PointerEvent('pointerup',{bubbles:true,pointerId:1,button:0}));"
           "window.dispatchEvent(new PointerEvent('pointerup',{bubbles:true,pointerId:1,button:0}));})()");

    // Released: the voice and the space die away and the lungs refill. The batches stop only once the
    // page has that rest: full lungs, the voice's last pressure and a silent spectrum (its sonogram
    // then scrolls to black).
    ASSERT_TRUE (viewtest::pumpUntil ([&]
    {
        a.render (4);
        double lung = 0, ps = 0;
        {
            const juce::SpinLock::ScopedLockType lock (a.processor->engineLock);
            lung = a.processor->voiceEngine->tele.lung;
            ps = a.processor->voiceEngine->tele.ps;
        }
        return juce::exactlyEqual (lung, 1.0) && juce::exactlyEqual ((double) a.js ("tele.lung"), 1.0)
               && juce::exactlyEqual ((double) a.js ("tele.ps"), ps)
               && (int) a.js ("(function(){var b=new Uint8Array(analyser.frequencyBinCount);analyser.getByteFrequencyData(b);"
                              "return b.reduce(function(s,v){return s+v;},0);})()") == 0;
    }, 60000)) << "the page never got the voice's rest";
}

TEST_F (EndToEnd, APresetChosenOnThePageReachesTheEngineAndTheSessionRestoresIt)
{
    juce::MemoryBlock saved;
    {
        Instance a (juce::AudioProcessor::wrapperType_VST3);
        ASSERT_TRUE (a.open());
        EXPECT_TRUE ((bool) a.js ("window.Gorrakin.inDaw"));
        a.run ("(function(){var b=[].slice.call(document.querySelectorAll('#bestiary .pre'))"
               ".filter(function(e){return e.textContent==='Elder Dragon';})[0];b.click();})()");
        ASSERT_TRUE (viewtest::pumpUntil ([&] { return juce::exactlyEqual (a.engineParam (pitchIndex), 62.0); }, 5000))
            << "pitch in the engine: " << a.engineParam (pitchIndex);
        {
            const juce::SpinLock::ScopedLockType lock (a.processor->engineLock);
            EXPECT_EQ (a.processor->voiceEngine->shapeName, "dragon");
        }
        // The snapshot carries the choice into the session.
        ASSERT_TRUE (viewtest::pumpUntil ([&] { return a.processor->getSnapshot()["name"].toString() == "Elder Dragon"; }, 5000));
        a.processor->getStateInformation (saved);
    }

    // A fresh instance restored from that session: the engine and, after the page reloads, the page.
    Instance b (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE (b.open());
    EXPECT_EQ (b.js ("window.Gorrakin.getState().name").toString(), "Wyvern");
    b.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (juce::exactlyEqual (b.engineParam (pitchIndex), 62.0));
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return ! b.editor->getPageEvents().isReady(); }, 3000));
    ASSERT_TRUE (b.waitForHello());
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return b.js ("window.Gorrakin.getState().name").toString() == "Elder Dragon"; }, 10000));
    EXPECT_EQ ((int) b.js ("params.pitch"), 62);
    EXPECT_EQ (b.js ("document.getElementById('name').textContent").toString(), "Elder Dragon");
    EXPECT_TRUE (juce::exactlyEqual (b.engineParam (pitchIndex), 62.0)) << "the reloaded page keeps the restored creature";
}

TEST_F (EndToEnd, UserPresetsSavedInOneInstanceAppearInAnotherAfterItsPageLoads)
{
    Instance a;
    ASSERT_TRUE (a.open());
    Instance b;
    ASSERT_TRUE (b.open());

    a.run ("(function(){document.getElementById('userName').value='Cave Thing';document.getElementById('uSave').click();})()");
    ASSERT_TRUE (viewtest::pumpUntil ([&] { return getUserPresetsFile().loadFileAsString().contains ("Cave Thing"); }, 5000))
        << "the presets file was not written";

    // b's page learns of it when it next loads.
    EXPECT_FALSE (b.js ("document.getElementById('bestiary').textContent").toString().contains ("Cave Thing"));
    b.editor.reset();
    ASSERT_TRUE (b.open());
    EXPECT_TRUE (b.js ("document.getElementById('bestiary').textContent").toString().contains ("Cave Thing"))
        << b.js ("JSON.stringify([window.__GK__.user, localStorage.getItem('gorrakin.user')])").toString()
        << " file: " << getUserPresetsFile().loadFileAsString();
    EXPECT_TRUE (getUserPresetsFile().loadFileAsString().contains ("Cave Thing")) << "reopening an editor lost the presets";
}

// The sliders in WebKitGTK look as the page draws them in Chromium: a round ember thumb of 14 px on
// a dark track filled in ember up to it, and nothing of the engine's own white thumb.
TEST_F (EndToEnd, SlidersAreDrawnByThePagesOwnStyle)
{
    Instance a;
    ASSERT_TRUE (a.open());
    const auto box = a.js ("(function(){document.getElementById('wake').hidden=true;params.stiffness=0.5;showParams();"
                           "var r=document.getElementById('mac-stiffness').getBoundingClientRect();"
                           "return {x:r.left,y:r.top,w:r.width,h:r.height};})()");
    ASSERT_TRUE (box.isObject()) << "no Stiffness slider";
    viewtest::pump (500);

    const auto at = a.editor->getScreenPosition();
    const auto area = juce::Rectangle<int> ((int) std::floor ((double) box["x"]), (int) std::floor ((double) box["y"]),
                                            (int) std::ceil ((double) box["w"]), (int) std::ceil ((double) box["h"]))
                          + at;
    const auto png = juce::File (GORRAKIN_ARTEFACTS).getChildFile ("webkitgtk-slider.png");
    const auto ember = [] (juce::Colour c)
    {
        return std::abs (c.getRed() - 232) < 24 && std::abs (c.getGreen() - 100) < 24 && std::abs (c.getBlue() - 44) < 24;
    };
    const auto emberOnRow = [&] (const juce::Image& i, int y)
    {
        for (int x = 0; x < i.getWidth(); ++x)
            if (ember (i.getPixelAt (x, y)))
                return true;
        return false;
    };

    // The web view may take a while to paint the new view (a slow machine, the sanitizers).
    juce::Image img;
    viewtest::pumpUntil ([&]
    {
        if (! viewtest::screenshot (area, png))
            return false;
        img = juce::ImageFileFormat::loadFrom (png);
        return img.isValid() && emberOnRow (img, img.getHeight() / 2 - 4);
    }, 10000);
    viewtest::screenshot ({ at.x, at.y, 1600, 1000 }, juce::File (GORRAKIN_ARTEFACTS).getChildFile ("webkitgtk-page-1600x1000.png"));
    ASSERT_TRUE (img.isValid());
    const int w = img.getWidth(), mid = img.getHeight() / 2;

    // The thumb: a chord of about 11.5 px 4 px above its centre, 14 px from top to bottom.
    int x0 = -1, x1 = -1;
    for (int x = 0; x < w; ++x)
        if (ember (img.getPixelAt (x, mid - 4)))
        {
            if (x0 < 0)
                x0 = x;
            x1 = x;
        }
    ASSERT_GE (x0, 0) << "no ember thumb in " << area.toString() << " (the editor at " << at.toString() << ")";
    EXPECT_NEAR (x1 - x0 + 1, 11.5, 1.5);
    const int cx = (x0 + x1) / 2;
    EXPECT_NEAR (cx, w / 2, 3);
    int tall = 0;
    for (int y = 0; y < img.getHeight(); ++y)
        tall += ember (img.getPixelAt (cx, y)) ? 1 : 0;
    EXPECT_NEAR (tall, 14, 1.5);

    // The track: ember up to the thumb, dark after it; no light pixel anywhere on the middle row.
    EXPECT_TRUE (ember (img.getPixelAt (4, mid)));
    EXPECT_TRUE (ember (img.getPixelAt (w / 4, mid)));
    for (int x : { 3 * w / 4, w - 4 })
    {
        const auto c = img.getPixelAt (x, mid);
        EXPECT_TRUE (c.getRed() < 90 && c.getGreen() < 90 && c.getBlue() < 90) << "track at " << x << ": " << c.toString();
    }
    for (int x = 0; x < w; ++x)
    {
        const auto c = img.getPixelAt (x, mid);
        EXPECT_LT (std::min ({ c.getRed(), c.getGreen(), c.getBlue() }), 200) << "a light pixel at " << x;
    }
}

// At the editor's smallest size the header stays one row and nothing scrolls sideways, also with
// the longest name the save field takes.
TEST_F (EndToEnd, AtTheSmallestSizeTheHeaderIsOneRowAndNothingScrollsSideways)
{
    Instance a;
    ASSERT_TRUE (a.open());
    a.editor->setSize (1000, 640);
    ASSERT_TRUE (viewtest::pumpUntil ([&] { return (int) a.js ("innerWidth") == 1000 && (int) a.js ("innerHeight") == 640; }, 5000));
    a.run ("document.getElementById('userName').value='" + juce::String::repeatedString ("W", 40) + "';"
           "document.getElementById('uSave').click();");
    viewtest::pump (300);
    const auto k = a.js ("(function(){var q=function(s){var r=document.querySelector(s).getBoundingClientRect();"
                         "return {y:r.top,b:r.bottom,r:r.right,h:r.height};};var st=document.getElementById('stage'),"
                         "be=document.getElementById('bestiary');return {header:q('header'),h1:q('h1'),bar:q('header .bar'),"
                         "info:q('#infoBtn'),save:q('#uSave'),best:q('#bestiary'),on:q('#bestiary .pre.on'),"
                         "box:q('.userbox'),stage:[st.scrollWidth,st.clientWidth],"
                         "list:[be.scrollWidth,be.clientWidth],doc:document.scrollingElement.scrollWidth,"
                         "name:document.getElementById('name').textContent};})()");
    ASSERT_TRUE (k.isObject());
    viewtest::screenshot ({ 0, 0, 1000, 640 }, juce::File (GORRAKIN_ARTEFACTS).getChildFile ("webkitgtk-page-1000x640.png"));

    EXPECT_EQ (k["name"].toString(), juce::String::repeatedString ("W", 40));
    EXPECT_LT ((double) k["bar"]["y"], (double) k["h1"]["b"]) << "the bar wrapped under the heading";
    EXPECT_LT ((double) k["header"]["h"], 90.0);
    EXPECT_LE ((double) k["info"]["r"], 1000.5);
    EXPECT_LE ((int) k["doc"], 1000);
    EXPECT_LE ((int) k["stage"][0], (int) k["stage"][1]);
    EXPECT_LE ((int) k["list"][0], (int) k["list"][1]);
    EXPECT_LE ((double) k["save"]["b"], (double) k["best"]["b"] + 0.5) << "the Save button is out of view";
    EXPECT_LE ((double) k["on"]["b"], (double) k["box"]["y"] + 0.5) << "the new entry is under the save row";
    EXPECT_GE ((double) k["on"]["y"], (double) k["best"]["y"] - 0.5) << "the new entry is above the list";

    // scrolled to the top, the save row still sits at the list's bottom edge, with nothing under it
    const auto t = a.js ("(function(){var be=document.getElementById('bestiary');be.scrollTop=0;"
                         "return [document.querySelector('.userbox').getBoundingClientRect().bottom,be.getBoundingClientRect().bottom];})()");
    EXPECT_NEAR ((double) t[0], (double) t[1], 1.0);
}

// The host steps through sessions faster than the page loads: each restore comes while the page
// reloaded for the one before is starting, at a different delay after its first message.
TEST_F (EndToEnd, ARestoreWhileThePageIsStartingIsNeverLost)
{
    Instance a (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE (a.open());

    // The time the first message of each page load arrived.
    std::map<int, juce::uint32> firstMessage;
    a.editor->afterPageEvent = [&]
    {
        firstMessage.emplace (a.editor->getPageEvents().getServedLoad(), juce::Time::getMillisecondCounter());
    };

    constexpr int runs = 32;
    int lost = 0;
    for (int run = 0; run < runs; ++run)
    {
        SCOPED_TRACE (run);
        const int delayMs = (run * 37) % 160;

        // A restore that reloads the page; the next one comes while that page starts.
        const int before = a.editor->getPageEvents().getServedLoad();
        a.restore (a.sessionWith ("Between " + juce::String (run), 250.0, 0));
        ASSERT_TRUE (viewtest::pumpUntil ([&]
        {
            const int load = a.editor->getPageEvents().getServedLoad();
            return load > before && firstMessage.count (load) != 0;
        }, 20000)) << "the reloaded page sent nothing";
        const int starting = a.editor->getPageEvents().getServedLoad();
        viewtest::pumpUntil ([&] { return juce::Time::getMillisecondCounter() >= firstMessage[starting] + (juce::uint32) delayMs; }, 1000);

        const auto name = "Restored " + juce::String (run);
        const double pitch = 300.0 + run;
        const int shift = run % 2 == 0 ? 12 : -12;
        a.restore (a.sessionWith (name, pitch, shift));

        // The page reloaded for this restore has started and sent its first snapshots.
        ASSERT_TRUE (viewtest::pumpUntil ([&]
        {
            return a.editor->getPageEvents().getServedLoad() > starting && a.editor->getPageEvents().isReady();
        }, 20000));
        viewtest::pump (500);

        const auto page = a.js ("window.Gorrakin.getState()");
        const bool kept = a.processor->getSnapshot()["name"].toString() == name
                       && juce::exactlyEqual ((double) a.processor->getSnapshot()["params"]["pitch"], pitch)
                       && a.processor->kbShift.load() == shift
                       && juce::exactlyEqual (a.engineParam (pitchIndex), pitch)
                       && page["name"].toString() == name
                       && juce::exactlyEqual ((double) page["params"]["pitch"], pitch)
                       && (int) page["kbShift"] == shift;
        if (! kept)
        {
            ++lost;
            std::cout << "run " << run << " (" << delayMs << " ms after the first message): session "
                      << a.processor->getSnapshot()["name"].toString() << ", engine pitch " << a.engineParam (pitchIndex)
                      << ", page " << page["name"].toString() << std::endl;
        }
    }
    EXPECT_EQ (lost, 0) << "of " << runs;
}

// What reached the engine is what the session keeps, however soon the editor closes after it.
TEST_F (EndToEnd, AnEditThatReachedTheEngineIsInTheSessionAtOnce)
{
    Instance a (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE (a.open());
    viewtest::pump (500);

    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE (round);
        const double pitch = 333.0 + round;
        a.run ("setUser('pitch', " + juce::String (pitch) + ")");
        ASSERT_TRUE (viewtest::pumpUntil ([&] { return juce::exactlyEqual (a.engineParam (pitchIndex), pitch); }, 5000));
        // One round trip to the page: what it sent before the answer has arrived.
        a.js ("1");
        EXPECT_TRUE (juce::exactlyEqual ((double) a.processor->getSnapshot()["params"]["pitch"], pitch))
            << "the session holds " << (double) a.processor->getSnapshot()["params"]["pitch"];
    }

    // Closed right after an edit: the session, the engine and the next page keep it.
    a.run ("setUser('pitch', 347)");
    ASSERT_TRUE (viewtest::pumpUntil ([&] { return juce::exactlyEqual (a.engineParam (pitchIndex), 347.0); }, 5000));
    a.js ("1");
    a.editor.reset();
    juce::MemoryBlock saved;
    a.processor->getStateInformation (saved);
    EXPECT_TRUE (juce::String::fromUTF8 ((const char*) saved.getData() + 4).contains ("\"pitch\": 347"));
    ASSERT_TRUE (a.open());
    EXPECT_EQ ((double) a.js ("params.pitch"), 347.0);
    viewtest::pump (300);
    EXPECT_TRUE (juce::exactlyEqual (a.engineParam (pitchIndex), 347.0));
}

// The host's notes outlive the page: a reload or a close releases only what the page holds.
TEST_F (EndToEnd, ReloadingOrClosingThePageLeavesTheHostsNotesSounding)
{
    Instance a (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE (a.open());
    a.hostMidi (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 100));

    a.pointerOnKey (64, true);
    ASSERT_TRUE (viewtest::pumpUntil ([&] { return a.engineKeys().count (64) != 0; }, 5000));
    EXPECT_EQ (a.engineKeys(), (std::set<int> { 50, 64 }));

    // A restore reloads the page while its key is down.
    juce::MemoryBlock block;
    a.processor->getStateInformation (block);
    a.restore (block);
    ASSERT_TRUE (viewtest::pumpUntil ([&] { return ! a.editor->getPageEvents().isReady(); }, 3000));
    ASSERT_TRUE (a.waitForHello());
    viewtest::pump (300);
    EXPECT_EQ (a.engineKeys(), std::set<int> { 50 });
    EXPECT_TRUE (a.processor->heldKeys[50].load());

    // The editor closes while the page holds a key.
    a.pointerOnKey (64, true);
    ASSERT_TRUE (viewtest::pumpUntil ([&] { return a.engineKeys().count (64) != 0; }, 5000));
    a.editor.reset();
    viewtest::pump (300);
    EXPECT_EQ (a.engineKeys(), std::set<int> { 50 });

    a.hostMidi (juce::MidiMessage::noteOff (1, 50));
    EXPECT_TRUE (a.engineKeys().empty());
}

// The host prepares another rate while the page is open: the sonogram's rows follow it.
TEST_F (EndToEnd, APageOpenWhileTheHostChangesTheRateLearnsTheNewRate)
{
    Instance a (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE (a.open());
    EXPECT_EQ ((double) a.js ("ctx.sampleRate"), 48000.0);
    a.processor->prepareToPlay (96000.0, 512);
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return (double) a.js ("ctx.sampleRate") == 96000.0; }, 5000))
        << (double) a.js ("ctx.sampleRate");
    a.processor->prepareToPlay (44100.0, 512);
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return (double) a.js ("ctx.sampleRate") == 44100.0; }, 5000));
}

// A preset saved on the page just as a restore comes is written, and the reloaded page offers it.
TEST_F (EndToEnd, APresetSavedAsARestoreComesIsKept)
{
    Instance a (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE (a.open());
    viewtest::pump (300);

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        const auto name = "Saved In Time " + juce::String (round);
        juce::MemoryBlock block;
        a.processor->getStateInformation (block);
        a.restore (block);
        a.run ("(function(){document.getElementById('userName').value='" + name + "';document.getElementById('uSave').click();})()");

        ASSERT_TRUE (viewtest::pumpUntil ([&] { return ! a.editor->getPageEvents().isReady(); }, 3000));
        ASSERT_TRUE (a.waitForHello());
        viewtest::pump (300);
        EXPECT_TRUE (getUserPresetsFile().loadFileAsString().contains (name)) << "the presets file lost it";
        EXPECT_TRUE (a.js ("document.getElementById('bestiary').textContent").toString().contains (name))
            << "the reloaded page lost it";
    }
}
