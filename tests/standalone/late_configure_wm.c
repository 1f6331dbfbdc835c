// A window manager that takes a window into a frame of its own when the window is mapped, and only a
// second later carries out the configure requests that the window made since, as a busy reparenting
// window manager can. A program that takes the geometry it reads on the
// ReparentNotify for its new size, and sends it back, keeps that stale size.
// Prints "ready" once it manages the display; runs until it is killed.
#include <X11/Xlib.h>

#include <stdio.h>
#include <unistd.h>

enum { maxWindows = 64 };

static Window clients[maxWindows], frames[maxWindows];
static int numClients;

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

// A request: a window not yet managed takes it as it is; in a frame, the frame takes the position,
// frame and window the size.
static void carryOut (Display* d, Window frame, const XConfigureRequestEvent* r)
{
    XWindowChanges c = { 0 };
    c.x = r->x;
    c.y = r->y;
    c.width = r->width;
    c.height = r->height;
    const unsigned mask = (unsigned) (r->value_mask & (CWX | CWY | CWWidth | CWHeight));

    if (frame == 0)
    {
        XConfigureWindow (d, r->window, mask, &c);
        return;
    }

    XConfigureWindow (d, frame, mask, &c);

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
    // before the requests it made since its map are carried out.
    usleep (1000 * 1000);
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
            carryOut (d, frameOf (e.xconfigurerequest.window), &e.xconfigurerequest);
        else if (e.type == MapRequest)
            manage (d, root, e.xmaprequest.window);
    }
}
