// The editor in the real web view, with a small fixture page standing in for the page files.
#include "ViewTestUtil.h"

#include "editor/GorrakinEditor.h"
#include "editor/OutgoingBatch.h"
#include "processor/GorrakinProcessor.h"
#include "processor/SessionState.h"
#include "processor/UserPresetsFile.h"
#include "web/PageResources.h"

#include <atomic>
#include <mutex>
#include <csignal>
#include <thread>

#include <pthread.h>
#include <signal.h>

namespace
{
const char* fixturePage = R"(<!doctype html><html><head><title>view fixture</title></head>
<body style="background:#141712;color:#ddd"><h1>fixture</h1>
<script>
window.__probe = { hellos: 0, batches: 0, times: [], held: null, types: '', specLen: 0, stLen: 0,
                   name: window.__GK__ && window.__GK__.saved ? window.__GK__.saved.name : null,
                   standalone: window.__GK__ ? window.__GK__.standalone : null, bridge: !!window.__bridgeLoaded, inDaw: null,
                   user: window.__GK__ ? window.__GK__.user : null };
function start() {
  var j = window.__JUCE__, p = window.__probe;
  p.inDaw = j.initialisationData.inDaw ? j.initialisationData.inDaw[0] : null;
  j.backend.addEventListener('fromPlugin', function (b) {
    p.batches++;
    if (p.times.length < 1000) p.times.push(performance.now());
    p.types = b.t + ':' + b.list.map(function (m) { return m.t; }).join(',');
    p.held = b.list[2].n; p.specLen = b.list[1].b.length; p.stLen = b.list[0].d.st.length;
  });
  j.backend.emitEvent('toPlugin', { type: 'hello', load: window.__GK__.load });
  p.hellos++;
}
window.flood = function () {
  setInterval(function () {
    for (var i = 0; i < 20; i++)
      window.__JUCE__.backend.emitEvent('toPlugin', { type: 'engine', m: { t: i % 2 ? 'off' : 'on', n: 60 + (i % 12) } });
    window.__JUCE__.backend.emitEvent('toPlugin', { type: 'engine', m: { t: 'on', n: 67 } });
  }, 1);
};
if (window.__JUCE__) start(); else window.addEventListener('load', start);
</script></body></html>)";

// This process's own children (the web view's helpers), and the state letter of a process (0 when gone).
std::set<int> childProcesses()
{
    std::set<int> children;
    for (const int pid : viewtest::descendants())
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        if (fields.size() > 1 && fields[1].getIntValue() == (int) getpid())
            children.insert (pid);
    }
    return children;
}

char processState (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trim();
    return state.isEmpty() ? 0 : (char) state[0];
}

void signalAll (const std::set<int>& pids, int sig)
{
    for (const int pid : pids)
        kill (pid, sig);
}

// A voice that keeps sounding, rendered as a host's audio thread would: a note that the page would
// play (no host key shows as held), so that every tick has new telemetry for the editor to send.
// Host MIDI goes in with the next block.
struct SoundingVoice
{
    // withNote false: only the host's blocks, so that the voice comes to rest.
    explicit SoundingVoice (GorrakinProcessor& p, bool withNote = true) : processor (p)
    {
        if (withNote)
        {
            const juce::SpinLock::ScopedLockType lock (p.engineLock);
            p.engineForChange().noteOn (67, 100);
        }
        thread = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            while (running)
            {
                juce::MidiBuffer midi;
                {
                    const std::lock_guard<std::mutex> lock (queueLock);
                    for (const auto& m : queue)
                        midi.addEvent (m, 0);
                    queue.clear();
                }
                buffer.clear();
                processor.processBlock (buffer, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
    }

    ~SoundingVoice()
    {
        running = false;
        thread.join();
    }

    void add (const juce::MidiMessage& m)
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        queue.push_back (m);
    }

    GorrakinProcessor& processor;
    std::mutex queueLock;
    std::vector<juce::MidiMessage> queue;
    std::atomic<bool> running { true };
    std::thread thread;
};

class EditorView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PageResources::setFileSourceForTests ([] (const juce::String& name) -> std::optional<juce::MemoryBlock>
        {
            if (name == "index.html")
                return juce::MemoryBlock (fixturePage, std::strlen (fixturePage));
            if (name == "bridge.js")
            {
                const char* bridge = "window.__bridgeLoaded = true;";
                return juce::MemoryBlock (bridge, std::strlen (bridge));
            }
            return std::nullopt;
        });
    }

    void TearDown() override
    {
        voice.reset();
        editor.reset();
        processor.reset();
        PageResources::setFileSourceForTests (nullptr);
    }

    void create (juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Standalone)
    {
        if (processor == nullptr)
        {
            juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
            processor = std::make_unique<GorrakinProcessor>();
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
            processor->prepareToPlay (48000.0, 512);
        }
        editor.reset (dynamic_cast<GorrakinEditor*> (processor->createEditorIfNeeded()));
    }

    void open (juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Standalone)
    {
        create (wrapper);
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (20, 20);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    juce::var probe() { return viewtest::evaluate (*editor->getBrowser(), "window.__probe"); }

    bool waitForHello (int timeoutMs = 30000)
    {
        return viewtest::pumpUntil ([this] { return editor->getPageEvents().isReady(); }, timeoutMs);
    }

    // Batches go only when something the page shows changes: a voice that sounds keeps them coming.
    void sound()
    {
        voice = std::make_unique<SoundingVoice> (*processor);
    }

    void hostMidi (const juce::MidiMessage& m)
    {
        if (voice != nullptr)
        {
            voice->add (m);
            return;
        }

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (m, 0);
        processor->processBlock (buffer, midi);
    }

    std::unique_ptr<GorrakinProcessor> processor;
    std::unique_ptr<GorrakinEditor> editor;
    std::unique_ptr<SoundingVoice> voice;
};
} // namespace

TEST_F (EditorView, PageLoadsSaysHelloAndGetsBatchesThatFollowTheHost)
{
    open();
    EXPECT_EQ (editor->getWidth(), 1600);
    EXPECT_EQ (editor->getHeight(), 1000);
    ASSERT_TRUE (waitForHello()) << "the page never said hello";

    auto p = probe();
    ASSERT_TRUE (p.isObject());
    EXPECT_EQ ((int) p["hellos"], 1);
    EXPECT_TRUE ((bool) p["bridge"]);
    EXPECT_FALSE ((bool) p["inDaw"]);
    EXPECT_TRUE ((bool) p["standalone"]);

    sound();
    viewtest::pump (1500);
    p = probe();
    EXPECT_GE ((int) p["batches"], 10);
    EXPECT_EQ (p["types"].toString(), "batch:tele,spec,held");
    EXPECT_EQ ((int) p["specLen"], 2732);
    EXPECT_EQ ((int) p["stLen"], 264);

    // The spacing of the batches as the page saw them (the timer's 33 ms, give or take the load).
    std::vector<double> gaps;
    if (const auto* times = p["times"].getArray())
        for (int i = 1; i < times->size(); ++i)
            gaps.push_back ((double) (*times)[i] - (double) (*times)[i - 1]);
    ASSERT_GE (gaps.size(), 5u);
    std::sort (gaps.begin(), gaps.end());
    const double median = gaps[gaps.size() / 2];
    std::cout << "median gap between batches: " << median << " ms over " << gaps.size() << " gaps" << std::endl;
    EXPECT_GT (median, 15.0);
    EXPECT_LT (median, 100.0);

    // A host note shows as a held key, and goes again.
    hostMidi (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return juce::JSON::toString (probe()["held"], true) == "[64]"; }, 5000));
    hostMidi (juce::MidiMessage::noteOff (1, 64));
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return juce::JSON::toString (probe()["held"], true) == "[]"; }, 5000));

    // Sizes are kept within the limits; the web view always covers the editor.
    editor->setBoundsConstrained ({ 20, 20, 800, 500 });
    EXPECT_EQ (editor->getBounds().getWidth(), 1000);
    EXPECT_EQ (editor->getBounds().getHeight(), 640);
    EXPECT_EQ (editor->getBrowser()->getBounds(), editor->getLocalBounds());
    editor->setBoundsConstrained ({ 20, 20, 4000, 2500 });
    EXPECT_EQ (editor->getWidth(), 3000);
    EXPECT_EQ (editor->getHeight(), 2000);
    EXPECT_EQ (editor->getBrowser()->getBounds(), editor->getLocalBounds());
    editor->setSize (1600, 1000);
}

// A voice at rest changes nothing that the page shows: after the first batch only a rare refresh goes,
// and a change (a host key) goes.
TEST_F (EditorView, AnIdleVoiceGetsNoBatchesUntilSomethingChanges)
{
    open();
    ASSERT_TRUE (waitForHello());
    ASSERT_TRUE (viewtest::pumpUntil ([&] { return (int) probe()["batches"] >= 1; }, 5000));
    const int first = (int) probe()["batches"];
    viewtest::pump (2000);
    EXPECT_LE ((int) probe()["batches"] - first, 2) << "batches for an idle voice";

    hostMidi (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return juce::JSON::toString (probe()["held"], true) == "[64]"; }, 5000));
}

// While the processor is still the editor's timer rests; whatever changes what the page shows wakes
// it at once, not at its next resting tick (which the test puts out of reach).
TEST_F (EditorView, AStillProcessorLetsTheTimerRestAndEveryChangeWakesIt)
{
    open();
    ASSERT_TRUE (waitForHello());
    editor->restingPeriodMs = 600000;
    voice = std::make_unique<SoundingVoice> (*processor, false);

    const auto untilResting = [&]
    {
        return viewtest::pumpUntil ([&] { return editor->isResting(); }, 30000);
    };
    const auto held = [&] { return juce::JSON::toString (probe()["held"], true); };

    ASSERT_TRUE (untilResting()) << "the timer never rested";
    const int batches = (int) probe()["batches"];
    viewtest::pump (500);
    EXPECT_EQ ((int) probe()["batches"], batches);

    // A host note (on the audio thread).
    hostMidi (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return held() == "[64]"; }, 5000)) << "a host note";
    EXPECT_FALSE (editor->isResting());
    hostMidi (juce::MidiMessage::noteOff (1, 64));
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return held() == "[]"; }, 5000));
    ASSERT_TRUE (untilResting());

    // A note from the page: its telemetry reaches the page.
    const int before = (int) probe()["batches"];
    editor->getBrowser()->evaluateJavascript (
        "window.__JUCE__.backend.emitEvent('toPlugin', { type: 'engine', m: { t: 'on', n: 67 } })");
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return (int) probe()["batches"] > before + 3; }, 5000)) << "a page note";
    editor->getBrowser()->evaluateJavascript (
        "window.__JUCE__.backend.emitEvent('toPlugin', { type: 'engine', m: { t: 'off', n: 67 } })");
    ASSERT_TRUE (untilResting());

    // A session restored from the host's thread: the page reloads.
    std::thread ([&]
    {
        juce::MemoryBlock block;
        SessionState::write (juce::JSON::parse (R"({"params":{},"name":"Restored","kbShift":0})"), block);
        processor->setStateInformation (block.getData(), (int) block.getSize());
    }).join();
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return ! editor->getPageEvents().isReady(); }, 5000)) << "a restore";
}

TEST_F (EditorView, ARestoreReloadsThePageWithTheRestoredStateAndBatchesResume)
{
    open (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE (waitForHello());
    EXPECT_TRUE ((bool) probe()["inDaw"]);
    EXPECT_FALSE ((bool) probe()["standalone"]);
    sound();
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return (int) probe()["batches"] > 3; }, 5000));

    juce::MemoryBlock block;
    SessionState::write (juce::JSON::parse (R"({"params":{},"name":"Restored","kbShift":0})"), block);
    processor->setStateInformation (block.getData(), (int) block.getSize());

    // The next tick reloads; the new page carries the restored state and says hello again.
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return ! editor->getPageEvents().isReady(); }, 2000));
    ASSERT_TRUE (waitForHello());
    EXPECT_TRUE (viewtest::pumpUntil ([&]
    {
        const auto p = probe();
        return p["name"].toString() == "Restored" && (int) p["batches"] > 3;
    }, 10000));
    EXPECT_EQ ((int) probe()["hellos"], 1);
    EXPECT_EQ (processor->getSnapshot()["name"].toString(), "Restored");
}

// A page that listens for batches but says hello only when told.
const char* silentPage = R"(<!doctype html><html><head><title>no hello yet</title></head><body><script>
window.__got = 0;
function start() {
  window.__JUCE__.backend.addEventListener('fromPlugin', function () { window.__got++; });
  window.sayHello = function (load) { window.__JUCE__.backend.emitEvent('toPlugin', { type: 'hello', load: load }); };
}
if (window.__JUCE__) start(); else window.addEventListener('load', start);
</script></body></html>)";

TEST_F (EditorView, NoBatchBeforeThePageServedLastSaysHello)
{
    PageResources::setFileSourceForTests ([] (const juce::String& name) -> std::optional<juce::MemoryBlock>
    {
        if (name == "index.html")
            return juce::MemoryBlock (silentPage, std::strlen (silentPage));
        return juce::MemoryBlock();
    });
    open();
    ASSERT_TRUE (viewtest::pumpUntil ([&]
    {
        return editor->getBrowser() != nullptr
            && viewtest::evaluate (*editor->getBrowser(), "typeof window.sayHello", 1000).toString() == "function";
    }, 30000)) << "the page never loaded";

    const auto got = [&] { return (int) viewtest::evaluate (*editor->getBrowser(), "window.__got"); };
    viewtest::pump (1000);
    EXPECT_EQ (got(), 0) << "batches before hello";

    // A hello naming another page load is not this page's.
    editor->getBrowser()->evaluateJavascript ("sayHello(window.__GK__.load + 1)");
    viewtest::pump (500);
    EXPECT_FALSE (editor->getPageEvents().isReady());
    EXPECT_EQ (got(), 0);

    sound();
    viewtest::pump (500);
    EXPECT_EQ (got(), 0) << "batches before hello";
    editor->getBrowser()->evaluateJavascript ("sayHello(window.__GK__.load)");
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return got() > 3; }, 5000));
}

TEST_F (EditorView, ClosedFromInsideItsOwnEventCallbackWhileThePagePlays)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        open();
        ASSERT_TRUE (waitForHello());
        editor->getBrowser()->evaluateJavascript ("flood()");
        std::atomic<int> events { 0 };
        editor->afterPageEvent = [this, &events, round]
        {
            if (++events == 50 + 200 * round)
                editor.reset();
        };
        ASSERT_TRUE (viewtest::pumpUntil ([this] { return editor == nullptr; }, 20000)) << events.load();
        viewtest::pump (300);

        // The page's notes were released with it.
        const juce::SpinLock::ScopedLockType lock (processor->engineLock);
        EXPECT_TRUE (processor->voiceEngine->vk.empty());
    }

    const auto left = viewtest::descendantsAfter (5000);
    EXPECT_TRUE (left.empty()) << left.size() << " helper processes left";
}

TEST_F (EditorView, TextBeyondAsciiTravelsBothWays)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    processor = std::make_unique<GorrakinProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    const auto served = juce::String::fromUTF8 ("[\"Caf\xc3\xa9 \xf0\x9f\x90\x89\"]");
    processor->storeUserPresets (served);

    open();
    ASSERT_TRUE (waitForHello());
    EXPECT_EQ (probe()["user"].toString(), served);

    // A snap with such text reaches the processor and the user-presets file whole.
    const auto name = juce::String::fromUTF8 ("\xc3\x9cn\xc3\xaf \xf0\x9f\x90\xb2");
    editor->getBrowser()->evaluateJavascript ("window.__JUCE__.backend.emitEvent('toPlugin', { type: 'snap', s: { name: '"
                                              + name + "', kbShift: 3 }, user: '[\"" + name + "\"]', load: window.__GK__.load })");
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return processor->kbShift.load() == 3; }, 5000));
    EXPECT_EQ (processor->getSnapshot()["name"].toString(), name);
    EXPECT_EQ (getUserPresetsFile().loadFileAsString(), "[\"" + name + "\"]");
}

// A host that catches signals (a SIGCHLD handler of its own, a profiler's timer) interrupts the message
// thread's system calls, the web view's start-up and its messages to the page among them.
TEST_F (EditorView, PageLoadsAndTalksWhileTheMessageThreadCatchesSignals)
{
    struct sigaction caught {}, previous {};
    caught.sa_handler = [] (int) {};
    sigemptyset (&caught.sa_mask);
    caught.sa_flags = 0;   // no SA_RESTART: a blocking call returns EINTR
    ASSERT_EQ (sigaction (SIGUSR2, &caught, &previous), 0);

    const pthread_t messageThread = pthread_self();
    std::atomic<bool> stop { false };
    std::atomic<int> sent { 0 };
    std::thread storm ([&]
    {
        while (! stop)
        {
            pthread_kill (messageThread, SIGUSR2);
            ++sent;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    open();
    sound();
    const bool hello = waitForHello();
    const bool talking = hello && viewtest::pumpUntil ([&] { return (int) probe()["batches"] >= 30; }, 10000);
    stop = true;
    storm.join();
    sigaction (SIGUSR2, &previous, nullptr);

    EXPECT_GT (sent.load(), 100);
    ASSERT_TRUE (hello) << "the page never said hello";
    EXPECT_TRUE (talking) << (int) probe()["batches"];
    EXPECT_EQ ((int) probe()["hellos"], 1);
    EXPECT_EQ (probe()["types"].toString(), "batch:tele,spec,held");
}

TEST_F (EditorView, OpenedAndClosedTenTimesWithNotesPlaying)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    processor = std::make_unique<GorrakinProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor->prepareToPlay (48000.0, 256);

    auto audio = std::make_unique<viewtest::HostAudio> (*processor);

    juce::Random random (42);
    int hellos = 0;
    for (int i = 0; i < 10; ++i)
    {
        open();
        // Some closes come while the page is still loading, every other one while it floods the
        // editor with notes.
        if (i % 2 == 0)
        {
            const auto t0 = juce::Time::getMillisecondCounter();
            if (waitForHello (20000))
            {
                ++hellos;
                std::cout << "open " << i << ": hello after " << (juce::Time::getMillisecondCounter() - t0) << " ms; ";
                editor->getBrowser()->evaluateJavascript ("flood()");
            }
        }
        viewtest::pump (random.nextInt (i % 2 == 0 ? 150 : 600));
        const auto t1 = juce::Time::getMillisecondCounter();
        editor.reset();
        std::cout << "close " << i << " took " << (juce::Time::getMillisecondCounter() - t1) << " ms" << std::endl;
    }

    audio.reset();
    EXPECT_GE (hellos, 4);

    const auto left = viewtest::descendantsAfter (5000);
    EXPECT_TRUE (left.empty()) << left.size() << " helper processes left";
}

// A host that builds an editor only to ask whether there is one (and one that keeps it off screen)
// starts no web view; once the editor is shown the web view starts, and until its window arrives the
// editor shows its background colour.
TEST_F (EditorView, AnEditorThatIsNotShownStartsNoWebView)
{
    create();
    ASSERT_NE (editor, nullptr);
    viewtest::pump (700);
    EXPECT_EQ (editor->getBrowser(), nullptr);
    EXPECT_TRUE (viewtest::descendants().empty());

    editor->addToDesktop (0);   // on the desktop, but never made visible
    viewtest::pump (700);
    EXPECT_EQ (editor->getBrowser(), nullptr);
    EXPECT_TRUE (viewtest::descendants().empty());
    editor.reset();

    open();
    ASSERT_TRUE (viewtest::pumpUntil ([this] { return editor->getBrowser() != nullptr; }, 2000));
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    for (const auto point : { juce::Point<int> (5, 5), juce::Point<int> (800, 500), juce::Point<int> (1500, 900) })
        EXPECT_EQ (image.getPixelAt (point.x, point.y).getARGB(), GorrakinEditor::backgroundColour) << point.toString();
    ASSERT_TRUE (waitForHello());
}

// A helper that stops reading (here stopped outright) must not hold the host's message thread: batches
// that the pipe cannot take are dropped, and the page talks again once the helper goes on.
TEST_F (EditorView, AStoppedHelperDoesNotBlockTheBatches)
{
    open();
    ASSERT_TRUE (waitForHello());
    sound();
    const auto helpers = childProcesses();
    ASSERT_FALSE (helpers.empty());
    signalAll (helpers, SIGSTOP);

    // Should a send wait for the helper, the watchdog lets the helper go on after 20 s.
    std::atomic<bool> sent { false }, rescued { false };
    std::thread watchdog ([&]
    {
        for (int i = 0; i < 2000 && ! sent; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (! sent)
        {
            rescued = true;
            signalAll (helpers, SIGCONT);
        }
    });

    const auto batch = OutgoingBatch::makeBatch (*processor);
    for (int i = 0; i < 300; ++i)   // about 1.3 MB, far beyond what a pipe holds
        editor->getBrowser()->emitEventIfBrowserIsVisible ("fromPlugin", batch);
    viewtest::pump (500);           // and the editor's own batches
    sent = true;
    watchdog.join();
    EXPECT_FALSE (rescued.load()) << "a send waited for the stopped helper";

    signalAll (helpers, SIGCONT);
    const int before = (int) probe()["batches"];
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return (int) probe()["batches"] > before + 5; }, 10000));
    const auto p = probe();
    EXPECT_EQ (p["types"].toString(), "batch:tele,spec,held");
    EXPECT_EQ ((int) p["hellos"], 1);
}

// Closing does not wait for the helper: a helper that cannot quit (stopped) is still there when the close
// returns, and is ended and reaped in the background.
TEST_F (EditorView, ClosingLeavesTheHelperToTheReaper)
{
    open();
    ASSERT_TRUE (waitForHello());
    const auto helpers = childProcesses();
    ASSERT_FALSE (helpers.empty());
    signalAll (helpers, SIGSTOP);

    editor.reset();
    for (const int pid : helpers)
        EXPECT_EQ (processState (pid), 'T') << pid;

    const auto left = viewtest::descendantsAfter (8000);
    EXPECT_TRUE (left.empty()) << left.size() << " helper processes left";
    EXPECT_TRUE (viewtest::pumpUntil ([&]
    {
        return std::all_of (helpers.begin(), helpers.end(), [] (int pid) { return processState (pid) == 0; });
    }, 3000)) << "a helper was not reaped";
}

// A host keeps a closed plug-in window unmapped: no batches go to the page while it is, the page is
// told it is hidden (so it can stop drawing), and both come back as soon as the window is mapped. On a
// bare display and on a desktop whose window manager announces its hints (as every desktop's does).
TEST_F (EditorView, BatchesPauseWhileTheHostsWindowIsUnmapped)
{
    for (const bool desktop : { false, true })
    {
        SCOPED_TRACE (desktop ? "a window manager's hints announced" : "a bare display");
        std::unique_ptr<viewtest::WindowManagerAnnounced> manager;
        if (desktop)
            manager = std::make_unique<viewtest::WindowManagerAnnounced>();

        viewtest::ForeignWindow host (1600, 1000);
        ASSERT_NE (host.display, nullptr);
        create (juce::AudioProcessor::wrapperType_VST3);
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);
        editor->addToDesktop (0, (void*) (juce::pointer_sized_uint) host.window);

        ASSERT_TRUE (waitForHello());
        sound();
        EXPECT_TRUE (viewtest::pumpUntil ([&] { return (int) probe()["batches"] > 3; }, 5000));

        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE (round);
            host.setMapped (false);
            viewtest::pump (200);
            const int atUnmap = (int) probe()["batches"];
            viewtest::pump (1500);
            EXPECT_EQ ((int) probe()["batches"], atUnmap);
            EXPECT_TRUE (viewtest::pumpUntil ([&] { return (bool) viewtest::evaluate (*editor->getBrowser(), "document.hidden"); }, 3000))
                << "the page does not know it is hidden";

            host.setMapped (true);
            EXPECT_TRUE (viewtest::pumpUntil ([&] { return (int) probe()["batches"] > atUnmap + 3; }, 5000));
            EXPECT_TRUE (viewtest::pumpUntil ([&] { return ! (bool) viewtest::evaluate (*editor->getBrowser(), "document.hidden"); }, 3000))
                << "the page does not know it is shown again";
        }
        voice.reset();
        editor.reset();
    }
}

// The web view's library is loaded by its helper alone: the host's process never maps it (loading it
// held the host's message thread 100-200 ms at its first editor).
TEST_F (EditorView, TheHostProcessNeverLoadsTheWebViewLibrary)
{
    open (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE (waitForHello());
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return (int) probe()["batches"] > 3; }, 5000));

    const auto maps = juce::File ("/proc/self/maps").loadFileAsString();
    for (const char* library : { "libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3" })
        EXPECT_FALSE (maps.contains (library)) << library;
}

// Scripts are queued and written by the web view's own thread: a burst from the message thread arrives
// whole and in order, each answer reaching its own callback.
TEST_F (EditorView, ABurstOfScriptsIsAnsweredWholeAndInOrder)
{
    open();
    ASSERT_TRUE (waitForHello());

    constexpr int count = 500;
    std::vector<int> answers;
    for (int i = 0; i < count; ++i)
        editor->getBrowser()->evaluateJavascript ("(window.__seen = (window.__seen || 0) + 1, " + juce::String (i) + ")",
                                                  [&answers] (juce::WebBrowserComponent::EvaluationResult r)
                                                  {
                                                      answers.push_back (r.getResult() != nullptr ? (int) *r.getResult() : -1);
                                                  });

    ASSERT_TRUE (viewtest::pumpUntil ([&] { return (int) answers.size() >= count; }, 20000)) << answers.size();
    EXPECT_EQ ((int) viewtest::evaluate (*editor->getBrowser(), "window.__seen"), count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ (answers[(size_t) i], i) << "answer " << i;
}

// Resources are made into their message on the web view's own thread: one much larger than the pipe
// (so written in many pieces while the page keeps talking) reaches the page byte for byte.
TEST_F (EditorView, AResourceLargerThanThePipeReachesThePageWhole)
{
    juce::MemoryBlock big (3 * 1024 * 1024 + 17);
    juce::Random random (1234);
    for (size_t i = 0; i < big.getSize(); ++i)
        big[i] = (char) random.nextInt (256);

    // FNV-1a over the bytes, as the page computes it.
    juce::uint32 hash = 2166136261u;
    for (size_t i = 0; i < big.getSize(); ++i)
        hash = (hash ^ (juce::uint8) big[i]) * 16777619u;

    PageResources::setFileSourceForTests ([big] (const juce::String& name) -> std::optional<juce::MemoryBlock>
    {
        if (name == "index.html")
            return juce::MemoryBlock (fixturePage, std::strlen (fixturePage));
        if (name == "presets.js")
            return big;
        return juce::MemoryBlock();
    });
    open();
    ASSERT_TRUE (waitForHello());

    editor->getBrowser()->evaluateJavascript (R"(window.__big = null;
fetch('presets.js').then(function (r) { return r.arrayBuffer(); }).then(function (b) {
  var a = new Uint8Array(b), h = 2166136261;
  for (var i = 0; i < a.length; i++) h = Math.imul(h ^ a[i], 16777619) >>> 0;
  window.__big = { length: a.length, hash: h };
}, function (e) { window.__big = { error: String(e) }; });)");

    juce::var got;
    ASSERT_TRUE (viewtest::pumpUntil ([&]
    {
        got = viewtest::evaluate (*editor->getBrowser(), "window.__big", 1000);
        return got.isObject();
    }, 30000)) << "the page never got the resource";
    EXPECT_EQ (got["error"].toString(), "");
    EXPECT_EQ ((juce::int64) got["length"], (juce::int64) big.getSize());
    EXPECT_EQ ((juce::int64) got["hash"], (juce::int64) hash);

    // And the batches went on meanwhile.
    const int before = (int) probe()["batches"];
    EXPECT_TRUE (viewtest::pumpUntil ([&] { return (int) probe()["batches"] > before + 3; }, 5000));
}
