// A window manager that takes a window into a frame of its own when the window is mapped, and only a
// second later carries out the configure requests that the window made before and after its map, as
// a busy reparenting window manager can. A program that takes the geometry it reads on the
// ReparentNotify for its new size, and sends it back, keeps that stale size.
// Prints "ready" once it manages the display; runs until it is killed.
#include <X11/Xlib.h>

#include <stdio.h>
#include <unistd.h>

enum { maxWindows = 64, maxPending = 1024 };

static Window clients[maxWindows], frames[maxWindows];
static int numClients;
static XConfigureRequestEvent pending[maxPending];
static int numPending;

static int ignoreErrors (Display* d, XErrorEvent* e)
{
    (void) d;
    (void) e;
    return 0;
}

static Window frameOf (Window client)
{
    for (int i = 0; i < numClients; ++i)
        if (clients[i] == client)
            return frames[i];

    return 0;
}

// A managed window's request: the frame takes the position, frame and window the size.
static void carryOut (Display* d, Window frame, const XConfigureRequestEvent* r)
{
    XWindowChanges c = { 0 };
    c.x = r->x;
    c.y = r->y;
    c.width = r->width;
    c.height = r->height;

    XConfigureWindow (d, frame, (unsigned) (r->value_mask & (CWX | CWY | CWWidth | CWHeight)), &c);

    c.x = c.y = 0;
    XConfigureWindow (d, r->window, (unsigned) (r->value_mask & (CWWidth | CWHeight)) | CWX | CWY, &c);
}

static void manage (Display* d, Window root, Window client)
{
    XWindowAttributes a;

    if (numClients == maxWindows || ! XGetWindowAttributes (d, client, &a))
    {
        XMapWindow (d, client);
        return;
    }

    const Window frame = XCreateSimpleWindow (d, root, a.x, a.y, (unsigned) a.width, (unsigned) a.height, 0, 0, 0);
    XSelectInput (d, frame, SubstructureRedirectMask | SubstructureNotifyMask);
    XAddToSaveSet (d, client);
    XReparentWindow (d, client, frame, 0, 0);
    XMapWindow (d, client);
    XMapWindow (d, frame);
    clients[numClients] = client;
    frames[numClients++] = frame;
    XSync (d, False);

    // Nothing is carried out for a second: the window reads its geometry on the ReparentNotify
    // before its requests, those made since the map too, are carried out.
    usleep (1000 * 1000);

    int kept = 0;

    for (int i = 0; i < numPending; ++i)
    {
        if (pending[i].window == client)
            carryOut (d, frame, &pending[i]);
        else
            pending[kept++] = pending[i];
    }

    numPending = kept;
    XSync (d, False);
}

int main (void)
{
    Display* d = XOpenDisplay (NULL);

    if (d == NULL)
    {
        fprintf (stderr, "late_configure_wm: no display\n");
        return 2;
    }

    XSetErrorHandler (ignoreErrors);
    const Window root = DefaultRootWindow (d);
    XSelectInput (d, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync (d, False);
    printf ("ready\n");
    fflush (stdout);

    for (;;)
    {
        XEvent e;
        XNextEvent (d, &e);

        if (e.type == ConfigureRequest)
        {
            const Window frame = frameOf (e.xconfigurerequest.window);

            if (frame != 0)
                carryOut (d, frame, &e.xconfigurerequest);
            else if (numPending < maxPending)
                pending[numPending++] = e.xconfigurerequest;
        }
        else if (e.type == MapRequest)
        {
            manage (d, root, e.xmaprequest.window);
        }
    }
}
