/*
 * On Linux an eventfd counter carries the wake: notify adds one, clear resets it to zero, and both
 * ignore failures. On other platforms all four members do nothing.
 */
#include "processor/EditorWake.h"

#if defined(__linux__)
 #include <sys/eventfd.h>
 #include <unistd.h>
 #include <cstdint>

EditorWake::EditorWake() noexcept : handle (eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

EditorWake::~EditorWake()
{
    if (handle >= 0)
        close (handle);
}

void EditorWake::notify() noexcept
{
    // A full counter (never reached in practice) already reads as woken.
    const uint64_t one = 1;

    if (handle >= 0)
    {
        // With EFD_NONBLOCK, a write that would overflow the counter fails instead of blocking.
        [[maybe_unused]] const auto ignored = write (handle, &one, sizeof (one));
    }
}

void EditorWake::clear() noexcept
{
    uint64_t count = 0;

    if (handle >= 0)
    {
        // A read returns the whole count and sets it to zero; an empty counter fails at once.
        [[maybe_unused]] const auto ignored = read (handle, &count, sizeof (count));
    }
}
#else
EditorWake::EditorWake() noexcept = default;
EditorWake::~EditorWake() = default;
void EditorWake::notify() noexcept {}
void EditorWake::clear() noexcept {}
#endif
