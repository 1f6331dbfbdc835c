// Opens the plug-in's real editor in a host (JUCE's VST3 hosting, as the project's host tests do),
// inside a window of the host's own making, and reports per process the CPU used over a stretch of
// time with the editor open and idle, with a note held, and with the window unmapped (as a host
// keeps a closed plug-in window), and the message thread's longest stall while the editor opens,
// closes and sends its batches. Run under a virtual display: bench/editor/editor-bench.sh.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace juce::detail
{
// pumpFor reads a false result as an empty queue and sleeps instead of timing it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Xlib functions declared by hand, with void* for the Display, so the bench needs no X headers;
// window ids are unsigned long.
extern "C"
{
void* XOpenDisplay (const char*);
unsigned long XInternAtom (void*, const char*, int);
int XSync (void*, int);
unsigned long XDefaultRootWindow (void*);
unsigned long XCreateSimpleWindow (void*, unsigned long, int, int, unsigned, unsigned, unsigned, unsigned long, unsigned long);
int XMapWindow (void*, unsigned long);
int XUnmapWindow (void*, unsigned long);
}

namespace
{
// Millisecond clock for the bench's own timings; mark stamps with CLOCK_MONOTONIC instead, the
// clock the stall sampler also writes in.
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// On stderr, in CLOCK_MONOTONIC milliseconds: where stall_stacks.py places the stalls it finds.
void mark (const char* what, int i = -1)
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    std::fprintf (stderr, "mark %.2f %s", (double) ts.tv_sec * 1000.0 + (double) ts.tv_nsec / 1.0e6, what);
    // The index is printed only when given: mark ("open", 3) ends in " 3", while mark ("editor
    // open, idle") has none.
    if (i >= 0)
        std::fprintf (stderr, " %d", i);
    std::fprintf (stderr, "\n");
}

// The longest single dispatch of the message loop while it runs for ms milliseconds.
double pumpFor (double ms)
{
    double longest = 0;
    const auto end = nowMs() + ms;
    // Runs until the deadline, but a dispatch that crosses it still finishes and is counted, so
    // the call can last a little longer than ms.
    while (nowMs() < end)
    {
        const auto t0 = nowMs();
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
        {
            // On an empty queue it sleeps 1 ms instead of spinning, so idle waits neither count as
            // stalls nor add to the message thread's CPU that measure reports.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            continue;
        }
        // Only a dispatched message's own time counts; the 1 ms sleeps never do.
        longest = std::max (longest, nowMs() - t0);
    }
    return longest;
}

long ticksOf (const juce::String& statPath)
{
    const auto stat = juce::File (statPath).loadFileAsString();
    // A name in /proc/PID/stat can hold spaces and parentheses, so parsing starts after the last
    // ")". Field 0 is then the state, which makes 11 and 12 the user and system ticks (fields 14
    // and 15 of the whole line).
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    // A missing or short file, such as that of a process that has already exited, counts as 0
    // ticks.
    return fields.size() > 12 ? fields[11].getLargeIntValue() + fields[12].getLargeIntValue() : 0;
}

juce::String nameOf (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
}

// Every live process below this one at any depth, itself excluded, from a single scan of /proc.
std::set<int> descendants()
{
    std::map<int, int> parentOf;
    if (auto* dir = opendir ("/proc"))
    {
        while (auto* e = readdir (dir))
        {
            // Non-numeric entries such as "self" parse as 0 and are skipped.
            const int pid = atoi (e->d_name);
            if (pid <= 0)
                continue;
            const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
            // Zombies are left out; the field after the state is the parent pid.
            if (fields.size() > 2 && fields[0] != "Z")
                parentOf[pid] = fields[1].getIntValue();
        }
        closedir (dir);
    }
    std::set<int> found { (int) getpid() };
    // Passes repeat until one adds nothing, so grandchildren are found in any pid order; a child
    // whose parent joins later in the same pass is caught on the next pass.
    for (bool grew = true; grew;)
    {
        grew = false;
        for (const auto& [pid, parent] : parentOf)
            if (found.count (parent) != 0 && found.insert (pid).second)
                grew = true;
    }
    found.erase ((int) getpid());
    return found;
}

// Written by HostAudio's thread when it starts. Until then it is 0, which sampleTicks reads as
// having no audio thread.
std::atomic<int> audioThreadId { 0 };

// CPU ticks per part: the host's message thread, its audio thread, the rest of the host, and each
// process below it by name.
std::map<juce::String, long> sampleTicks()
{
    std::map<juce::String, long> t;
    const auto self = juce::String ("/proc/") + juce::String (getpid());
    const long all = ticksOf (self + "/stat");
    // The main thread's task id equals the pid, and main runs the message loop on it.
    const long main = ticksOf (self + "/task/" + juce::String (getpid()) + "/stat");
    const long audio = audioThreadId > 0 ? ticksOf (self + "/task/" + juce::String (audioThreadId.load()) + "/stat") : 0;
    t["host: message thread"] = main;
    t["host: audio thread"] = audio;
    // The process's ticks cover every thread, so this row is what neither named thread used.
    t["host: other threads"] = all - main - audio;
    for (const int pid : descendants())
        t[nameOf (pid)] += ticksOf ("/proc/" + juce::String (pid) + "/stat");
    return t;
}

struct Phase
{
    juce::String name;
    std::map<juce::String, double> cpu;   // % of one core
    // In milliseconds, from pumpFor over the same stretch.
    double longestStall = 0;
};

// CPU per part, as a percentage of one core, over `seconds` of pumping, together with the longest
// dispatch meanwhile.
Phase measure (const juce::String& name, double seconds)
{
    mark (name.toRawUTF8());
    const auto before = sampleTicks();
    const auto t0 = nowMs();
    Phase p { name, {}, pumpFor (seconds * 1000.0) };
    const auto elapsed = (nowMs() - t0) / 1000.0;
    const auto after = sampleTicks();
    const double hz = (double) sysconf (_SC_CLK_TCK);
    for (const auto& [part, ticks] : after)
    {
        const auto it = before.find (part);
        // A part missing from before, such as a helper started during the stretch, counts from
        // zero; parts gone by after are dropped. Example: at 100 ticks per second, 250 ticks over
        // 10 s gives 100 * 250 / 100 / 10 = 25%.
        p.cpu[part] = 100.0 * (double) (ticks - (it != before.end() ? it->second : 0)) / hz / elapsed;
    }
    return p;
}

// Renders blocks in real time, as a host's audio thread would.
struct HostAudio
{
    // The thread starts in the body, after running and pendingNote are initialised, and renders
    // until the destructor clears running.
    explicit HostAudio (juce::AudioProcessor& p) : plugin (p)
    {
        thread = std::thread ([this]
        {
            // The kernel thread id, which names this thread under /proc/self/task.
            audioThreadId = (int) syscall (SYS_gettid);
            juce::AudioBuffer<float> buffer (2, 256);
            auto next = std::chrono::steady_clock::now();
            while (running)
            {
                juce::MidiBuffer midi;
                // exchange consumes one request per block. A positive value is a note-on of that
                // key, a negative one a note-off of its negation, and 0 is nothing. Of two writes
                // before a block, only the last is seen.
                if (const int n = pendingNote.exchange (0); n > 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8) 100), 0);
                else if (n < 0)
                    midi.addEvent (juce::MidiMessage::noteOff (1, -n), 0);
                // Silent input for each block; the plug-in writes into the same buffer.
                buffer.clear();
                plugin.processBlock (buffer, midi);
                // 256 samples at 48 kHz is 256000000 / 48000 = 5333 µs in integer maths. The
                // deadline advances by a fixed step, so render time adds no drift, and after a
                // late block the next ones skip their sleep until the loop catches up.
                next += std::chrono::microseconds (256 * 1000000 / 48000);
                std::this_thread::sleep_until (next);
            }
        });
    }

    ~HostAudio()
    {
        running = false;
        // Must end before releaseResources, which is why main resets this first.
        thread.join();
    }

    juce::AudioProcessor& plugin;
    std::atomic<bool> running { true };
    std::atomic<int> pendingNote { 0 };
    std::thread thread;
};
} // namespace

int main (int argc, char** argv)
{
    juce::String bundle;
    double seconds = 10;
    int opens = 5;
    // Any argument other than the two options is taken as the bundle; the last one wins.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        if (a == "--seconds" && i + 1 < argc) seconds = juce::String (argv[++i]).getDoubleValue();
        else if (a == "--opens" && i + 1 < argc) opens = juce::String (argv[++i]).getIntValue();
        else bundle = a;
    }
    if (bundle.isEmpty())
    {
        std::fprintf (stderr, "usage: editor_bench BUNDLE.vst3 [--seconds S] [--opens N]\n");
        // Exits with 2 on a usage or display failure, and with 1 when the plug-in can't be found
        // or made.
        return 2;
    }

    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "editor_bench: no display\n");
        return 2;
    }
    // Interns each name with only_if_exists false, so every one of them exists on the server
    // before JUCE opens its own connection.
    for (const char* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                              "_NET_WM_STATE", "_NET_WM_PING", "_MOTIF_WM_HINTS", "WM_TAKE_FOCUS", "WM_CHANGE_STATE" })
        XInternAtom (display, atom, 0);
    // The host window: 1600 by 1000 at the root's origin, with a zero-width border and pixel value
    // 0 for border and background.
    const auto hostWindow = XCreateSimpleWindow (display, XDefaultRootWindow (display), 0, 0, 1600, 1000, 0, 0, 0);
    XMapWindow (display, hostWindow);
    // Flushes and waits, so the window exists on the server before the editor is parented to it.
    XSync (display, 0);

    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    // Only the first plug-in found in the bundle is tested.
    format.findAllTypesForFile (types, bundle);
    if (types.isEmpty())
    {
        std::fprintf (stderr, "editor_bench: no plug-in in %s\n", bundle.toRawUTF8());
        return 1;
    }
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], 48000.0, 256, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "editor_bench: %s\n", error.toRawUTF8());
        return 1;
    }
    // The same rate and block size as the instance and HostAudio's loop.
    plugin->prepareToPlay (48000.0, 256);
    auto audio = std::make_unique<HostAudio> (*plugin);

    const auto openEditor = [&]
    {
        // Takes ownership, so resetting the pointer deletes the editor, and that deletion is what
        // "close" times.
        std::unique_ptr<juce::AudioProcessorEditor> e (plugin->createEditorIfNeeded());
        e->setVisible (true);
        // Parents the editor's native window into the host's window by its X id, instead of a
        // top-level window of JUCE's making.
        e->addToDesktop (0, (void*) (juce::pointer_sized_uint) hostWindow);
        return e;
    };

    // Opens and closes: the call itself, and the longest stall in the seconds after it.
    std::vector<double> openCalls, openStalls, closeCalls, closeStalls;
    std::vector<Phase> phases;
    for (int i = 0; i < opens; ++i)
    {
        mark ("open", i);
        auto t0 = nowMs();
        auto editor = openEditor();
        openCalls.push_back (nowMs() - t0);
        mark ("opened", i);
        // The open call blocks the message thread too, so the stall recorded is at least the call
        // itself.
        openStalls.push_back (std::max (openCalls.back(), pumpFor (6000)));

        // Only the first open also measures the three steady phases.
        if (i == 0)
        {
            pumpFor (4000);   // the page settles
            phases.push_back (measure ("editor open, idle", seconds));
            // The audio thread picks the note up at its next block; the 500 ms lets the editor
            // react before measuring starts.
            audio->pendingNote = 60;
            pumpFor (500);
            phases.push_back (measure ("editor open, a held note", seconds));
            // A note-off of the same key, then 1.5 s for it to fade before the window goes.
            audio->pendingNote = -60;
            pumpFor (1500);
            // Syncing makes the server process the unmap before the 1 s settle and the
            // measurement.
            XUnmapWindow (display, hostWindow);
            XSync (display, 0);
            pumpFor (1000);
            phases.push_back (measure ("editor hidden (window unmapped)", seconds));
            // Mapped again, so the later opens and closes run with a visible window.
            XMapWindow (display, hostWindow);
            XSync (display, 0);
            pumpFor (1000);
        }

        mark ("close", i);
        t0 = nowMs();
        editor.reset();
        closeCalls.push_back (nowMs() - t0);
        mark ("closed", i);
        closeStalls.push_back (std::max (closeCalls.back(), pumpFor (3000)));
    }

    // Counted before the audio thread stops, after the last close's pumpFor (3000).
    const auto helpersLeft = descendants().size();
    // Stops the audio thread before the plug-in releases its resources.
    audio.reset();
    plugin->releaseResources();

    std::printf ("%-34s %-30s %8s\n", "phase", "process", "cpu %");
    for (const auto& p : phases)
    {
        for (const auto& [part, cpu] : p.cpu)
            std::printf ("%-34s %-30s %8.1f\n", p.name.toRawUTF8(), part.toRawUTF8(), cpu);
        std::printf ("%-34s %-30s %8.1f ms\n", p.name.toRawUTF8(), "longest message-thread stall", p.longestStall);
    }
    const auto summary = [] (const char* what, std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        // The median is v[size / 2]: with 5 opens that is index 2, the middle value; with 4 it is
        // index 2, the upper of the two middle values.
        std::printf ("%-34s median %7.1f ms   max %7.1f ms   (%zu)\n", what, v[v.size() / 2], v.back(), v.size());
    };
    const auto each = [] (const char* what, const std::vector<double>& v)
    {
        std::printf ("%-34s", what);
        for (const auto x : v)
            std::printf (" %7.1f", x);
        std::printf (" ms\n");
    };
    each ("open: longest stall, each open", openStalls);
    summary ("open: the call", openCalls);
    summary ("open: longest stall, 6 s", openStalls);
    summary ("close: the call", closeCalls);
    summary ("close: longest stall, 3 s", closeStalls);
    std::printf ("helper processes left 3 s after the last close: %zu\n", helpersLeft);
    return 0;
}
