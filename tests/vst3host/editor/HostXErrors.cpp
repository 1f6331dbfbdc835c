/*
 * Installs, before main, an X error handler that logs each error to stderr and appends its
 * display, request code and error code to a mutex-guarded list, which errors() copies out. The
 * host's own display connection is opened once, on first use. Every window call on it syncs, so
 * any error it causes is already recorded when the call returns.
 */
#include "HostXErrors.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <mutex>

namespace hostx
{
namespace
{
std::mutex lock;
std::vector<Error> seen;

int recordError (Display* d, XErrorEvent* e)
{
    std::fprintf (stderr, "host X error handler: display %p request %d error %d\n", (void*) d, e->request_code, e->error_code);
    // errors() copies the list under this same lock, so a copy never sees a half-done append.
    const std::scoped_lock l (lock);
    seen.push_back ({ d, e->request_code, e->error_code });
    // Xlib ignores the return value, and returning instead of exiting lets the process go on after
    // any error.
    return 0;
}

Display* own()
{
    // Opened once, on the first call; it stays nullptr when no display can be opened, which
    // createFrame checks.
    static Display* d = XOpenDisplay (nullptr);
    return d;
}

// Before main: before any JUCE in the process has opened its connection.
const bool installed = (XSetErrorHandler (recordError), true);
} // namespace

std::vector<Error> errors()
{
    const std::scoped_lock l (lock);
    return seen;
}

void* display() { return own(); }

unsigned long createFrame (int width, int height)
{
    if (own() == nullptr)
        return 0;
    const auto w = XCreateSimpleWindow (own(), DefaultRootWindow (own()), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
    XMapWindow (own(), w);
    // Without the sync the error for a bad request could arrive later and be counted against
    // whatever the test does next.
    XSync (own(), False);
    return w;
}

void reparent (unsigned long window, unsigned long into)
{
    XReparentWindow (own(), window, into, 0, 0);
    XSync (own(), False);
}

void destroy (unsigned long window)
{
    XDestroyWindow (own(), window);
    XSync (own(), False);
}

void queryMissingWindow()
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree (own(), 0x7ffffff0, &root, &parent, &children, &n) != 0 && children != nullptr)
        XFree (children);
    XSync (own(), False);
}

std::string describe (const std::vector<Error>& list)
{
    std::string s;
    for (const auto& e : list)
    {
        // At the ninth entry the text stops with "...": ten errors give the first eight and "...",
        // while exactly eight give all eight and no "...".
        if (&e - list.data() == 8)
            return s + "...";

        char line[96];
        std::snprintf (line, sizeof (line), "display %p request %d error %d; ", e.display, e.request, e.code);
        s += line;
    }
    return s;
}
} // namespace hostx
