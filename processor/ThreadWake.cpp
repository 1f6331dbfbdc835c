/*
 * Wakes a waiting thread through a Linux eventfd counter: notify adds one, wait polls it for
 * readability and clear reads it back to zero; elsewhere, or when the eventfd could not be made,
 * wait only sleeps for the full time.
 */
#include "processor/ThreadWake.h"

#include <chrono>
#include <thread>

#if defined(__linux__)
 #include <poll.h>
 #include <sys/eventfd.h>
 #include <unistd.h>
 #include <cstdint>

ThreadWake::ThreadWake() noexcept : handle (eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ThreadWake::~ThreadWake()
{
    if (handle >= 0)
        close (handle);
}

void ThreadWake::notify() noexcept
{
    // A full counter (never reached in practice) already reads as woken.
    const uint64_t one = 1;

    if (handle >= 0)
    {
        [[maybe_unused]] const auto ignored = write (handle, &one, sizeof (one));
    }
}

void ThreadWake::clear() noexcept
{
    uint64_t count = 0;

    if (handle >= 0)
    {
        // A non-blocking read takes the whole count at once and leaves the counter at zero; with
        // nothing to take it fails and returns without blocking.
        [[maybe_unused]] const auto ignored = read (handle, &count, sizeof (count));
    }
}

void ThreadWake::wait (int ms) noexcept
{
    if (handle < 0)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
        return;
    }

    pollfd fd { handle, POLLIN, 0 };

    if (poll (&fd, 1, ms) > 0)
        clear();
}
#else
ThreadWake::ThreadWake() noexcept = default;
ThreadWake::~ThreadWake() = default;
void ThreadWake::notify() noexcept {}
void ThreadWake::clear() noexcept {}
void ThreadWake::wait (int ms) noexcept { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }
#endif
