#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The test program as a host whose X error handler is its own and set before any plug-in runs (as a
// GDK host's is): it records every error that reaches it instead of ending the process, as GDK would.
namespace hostx
{
struct Error
{
    void* display;
    int request;
    int code;
};

// Errors that reached the host's handler so far, in order.
std::vector<Error> errors();

// The host's own connection, with a window of its own that is not yet mapped (a window manager's
// frame, say).
void* display();
unsigned long createFrame (int width, int height);
void reparent (unsigned long window, unsigned long into);
void destroy (unsigned long window);
// A request on a window that does not exist: the host's handler must hear of it.
void queryMissingWindow();

std::string describe (const std::vector<Error>&);

// The display connection of the host's own JUCE (the test program's), or nullptr.
void* hostJuceDisplay();
} // namespace hostx
