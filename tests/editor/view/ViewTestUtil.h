#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// A few calls of libX11, declared here: its header's macros clash with JUCE's names.
extern "C"
{
void* XOpenDisplay (const char*);
unsigned long XInternAtom (void*, const char*, int);
int XSync (void*, int);
unsigned long XDefaultRootWindow (void*);
unsigned long XCreateSimpleWindow (void*, unsigned long, int, int, unsigned, unsigned, unsigned, unsigned long, unsigned long);
int XMapWindow (void*, unsigned long);
int XUnmapWindow (void*, unsigned long);
int XDestroyWindow (void*, unsigned long);
int XCloseDisplay (void*);
int XChangeProperty (void*, unsigned long, unsigned long, unsigned long, int, int, const unsigned char*, int);
int XDeleteProperty (void*, unsigned long, unsigned long);
}

namespace viewtest
{
// A bare virtual display has no window manager, so the window-manager atoms that JUCE only looks up
// (never creates) are missing, and setting a window's type fails. This creates them and keeps the
// connection open: the server forgets its atoms when its last client goes.
inline bool createWindowManagerAtoms()
{
    static void* display = nullptr;   // kept for the whole run (and so not a leak)
    display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                              "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_STATE_FULLSCREEN", "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS" })
        XInternAtom (display, name, 0);
    XSync (display, 0);
    return true;
}

// A top-level window of another program's making, as a host gives a plug-in to open its editor in;
// the host maps and unmaps it (a closed plug-in window stays, unmapped).
struct ForeignWindow
{
    ForeignWindow (int width, int height)
    {
        display = XOpenDisplay (nullptr);
        if (display != nullptr)
        {
            window = XCreateSimpleWindow (display, XDefaultRootWindow (display), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
            setMapped (true);
        }
    }

    ~ForeignWindow()
    {
        if (display != nullptr && window != 0)
        {
            XDestroyWindow (display, window);
            XSync (display, 0);
        }
        if (display != nullptr)
            XCloseDisplay (display);
    }

    void setMapped (bool mapped)
    {
        if (mapped)
            XMapWindow (display, window);
        else
            XUnmapWindow (display, window);
        XSync (display, 0);
    }

    void* display = nullptr;
    unsigned long window = 0;
};

// What a desktop's window manager announces on the root window: a check window and the hints it
// supports, _NET_WM_STATE_HIDDEN among them. GDK then no longer takes an unmap of a top-level window
// by another client for its iconification. Taken back when it goes.
struct WindowManagerAnnounced
{
    WindowManagerAnnounced()
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        root = XDefaultRootWindow (display);
        check = XCreateSimpleWindow (display, root, -10, -10, 1, 1, 0, 0, 0);
        constexpr unsigned long atomType = 4, windowType = 33;
        constexpr int replace = 0;
        checkAtom = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", 0);
        supportedAtom = XInternAtom (display, "_NET_SUPPORTED", 0);
        const unsigned long supported[] { checkAtom, XInternAtom (display, "_NET_WM_STATE", 0),
                                          XInternAtom (display, "_NET_WM_STATE_HIDDEN", 0) };
        XChangeProperty (display, check, checkAtom, windowType, 32, replace, (const unsigned char*) &check, 1);
        XChangeProperty (display, root, checkAtom, windowType, 32, replace, (const unsigned char*) &check, 1);
        XChangeProperty (display, root, supportedAtom, atomType, 32, replace, (const unsigned char*) supported, 3);
        XSync (display, 0);
    }

    ~WindowManagerAnnounced()
    {
        if (display == nullptr)
            return;
        XDeleteProperty (display, root, checkAtom);
        XDeleteProperty (display, root, supportedAtom);
        XDestroyWindow (display, check);
        XSync (display, 0);
        XCloseDisplay (display);
    }

    void* display = nullptr;
    unsigned long root = 0, check = 0, checkAtom = 0, supportedAtom = 0;
};

// Runs the message loop until done() holds or timeoutMs pass; true when done() held.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

inline void pump (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

#if JUCE_WEB_BROWSER
// The value a script gives in the page, passed through JSON.stringify; void when it gave nothing or failed.
inline juce::var evaluate (juce::WebBrowserComponent& browser, const juce::String& expression, int timeoutMs = 5000)
{
    auto result = std::make_shared<std::optional<juce::var>>();
    browser.evaluateJavascript ("JSON.stringify(" + expression + ")", [result] (juce::WebBrowserComponent::EvaluationResult r)
    {
        *result = r.getResult() != nullptr ? juce::JSON::fromString (r.getResult()->toString()) : juce::var();
    });
    pumpUntil ([result] { return result->has_value(); }, timeoutMs);
    return result->has_value() ? **result : juce::var();
}
#endif

// Every process below this one (children, their children, ...).
inline std::set<int> descendants()
{
    std::map<int, int> parentOf;
    if (auto* dir = opendir ("/proc"))
    {
        while (auto* e = readdir (dir))
        {
            const int pid = atoi (e->d_name);
            if (pid <= 0)
                continue;
            const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
            const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
            const auto fields = juce::StringArray::fromTokens (afterName, " ", "");
            if (fields.size() > 2 && fields[0] != "Z")
                parentOf[pid] = fields[1].getIntValue();
        }
        closedir (dir);
    }

    std::set<int> found { (int) getpid() };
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

// Waits up to timeoutMs for every descendant process to end; the ones still there.
inline std::set<int> descendantsAfter (int timeoutMs)
{
    std::set<int> left;
    pumpUntil ([&] { left = descendants(); return left.empty(); }, timeoutMs);
    return left;
}

// A PNG of a part of the screen, taken by ImageMagick from the X server.
inline bool screenshot (juce::Rectangle<int> area, const juce::File& png)
{
    png.getParentDirectory().createDirectory();
    png.deleteFile();
    juce::ChildProcess p;
    const juce::StringArray args { "import", "-window", "root", "-crop",
                                   juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
                                       + juce::String (area.getX()) + "+" + juce::String (area.getY()),
                                   "+repage", png.getFullPathName() };
    if (! p.start (args))
        return false;
    p.waitForProcessToFinish (20000);
    return png.existsAsFile() && png.getSize() > 0;
}

// Plays notes on its own thread, as a host's audio thread would, and notes any sample that is not finite.
struct HostAudio
{
    explicit HostAudio (juce::AudioProcessor& p) : plugin (p)
    {
        thread = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            for (int block = 0; running; ++block)
            {
                juce::MidiBuffer midi;
                if (block % 20 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (block / 20) % 24, (juce::uint8) 100), 10);
                if (block % 20 == 15)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (block / 20) % 24), 3);
                buffer.clear();
                plugin.processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        if (! std::isfinite (buffer.getSample (ch, i)))
                            broken = true;
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
    }

    ~HostAudio()
    {
        running = false;
        thread.join();
    }

    juce::AudioProcessor& plugin;
    std::atomic<bool> running { true }, broken { false };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};
}
