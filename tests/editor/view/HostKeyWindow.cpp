/*
 * Opens its own X connection, creates a borderless window there that listens only for key presses
 * and releases, and later drains that connection's queue into readable key names. The constructor
 * sets up the window and the destructor tears down the window and then the connection. If the
 * display cannot be opened, the window stays 0 and takeKeys returns an empty list.
 */
#include "HostKeyWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace viewtest
{
HostKeyWindow::HostKeyWindow (int x, int y, int width, int height)
{
    auto* d = XOpenDisplay (nullptr);
    // Stored even when null, so the destructor and takeKeys can tell whether a connection exists.
    display = d;
    if (d == nullptr)
        return;

    XSetWindowAttributes a {};
    // Override-redirect keeps any window manager from reparenting or moving the window.
    a.override_redirect = True;
    a.event_mask = KeyPressMask | KeyReleaseMask;
    window = XCreateWindow (d, DefaultRootWindow (d), x, y, (unsigned) width, (unsigned) height, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapRaised (d, window);
    // Waits until the server has handled the create and map, so the window exists before the
    // caller sends keys to it.
    XSync (d, False);
}

HostKeyWindow::~HostKeyWindow()
{
    auto* d = static_cast<Display*> (display);
    if (d == nullptr)
        return;
    if (window != 0)
        XDestroyWindow (d, window);
    XCloseDisplay (d);
}

std::vector<std::string> HostKeyWindow::takeKeys()
{
    std::vector<std::string> keys;
    auto* d = static_cast<Display*> (display);
    if (d == nullptr)
        return keys;

    // Syncing first pulls events the server already generated into the local queue, so XPending
    // counts them.
    XSync (d, False);
    while (XPending (d) > 0)
    {
        XEvent e;
        XNextEvent (d, &e);
        if ((e.type != KeyPress && e.type != KeyRelease) || e.xkey.window != window)
            continue;

        // Index 0 gives the unshifted keysym, so shift+s reads "shift+s" rather than a capital;
        // modifiers are added only on a press.
        const auto sym = XLookupKeysym (&e.xkey, 0);
        const char* name = XKeysymToString (sym);
        std::string key;
        if (e.type == KeyPress)
        {
            if (e.xkey.state & ShiftMask)   key += "shift+";
            if (e.xkey.state & ControlMask) key += "ctrl+";
            if (e.xkey.state & Mod1Mask)    key += "alt+";
        }
        // A keysym without a name is written as "?".
        key += name != nullptr ? name : "?";
        if (e.type == KeyRelease)
            key += " up";
        keys.push_back (key);
    }
    return keys;
}
} // namespace viewtest
