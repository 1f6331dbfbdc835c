#pragma once

// Wakes another thread (the editor's message loop, a worker) from any thread, the audio thread too:
// a notify never blocks and allocates nothing. On Linux an eventfd; elsewhere notify does nothing
// and wait only sleeps, so that a waiter must not rely on it.
class ThreadWake
{
public:
    ThreadWake() noexcept;
    ~ThreadWake();

    // Readable after a notify until cleared; -1 where there is none.
    int fd() const noexcept { return handle; }

    void notify() noexcept;
    void clear() noexcept;

    // Until notified or for at most ms; what the notify left is taken.
    void wait (int ms) noexcept;

private:
    int handle = -1;

    ThreadWake (const ThreadWake&) = delete;
    ThreadWake& operator= (const ThreadWake&) = delete;
};
