// A small window of another X client that stands in for a host's window and notes the keys it
// is sent (libX11's header stays in the .cpp: its macros clash with JUCE's names).
#pragma once

#include <string>
#include <vector>

namespace viewtest
{
class HostKeyWindow
{
public:
    HostKeyWindow (int x, int y, int width, int height);
    ~HostKeyWindow();
    HostKeyWindow (const HostKeyWindow&) = delete;
    HostKeyWindow& operator= (const HostKeyWindow&) = delete;

    bool isOpen() const { return window != 0; }
    unsigned long id() const { return window; }

    // The keys that arrived since the last call, in order: "ctrl+s" for a press (modifiers shift,
    // ctrl, alt), "s up" for a release.
    std::vector<std::string> takeKeys();

private:
    void* display = nullptr;
    unsigned long window = 0;
};
} // namespace viewtest
