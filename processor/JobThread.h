#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>

// One thread that runs jobs in the order they were added. It is never stopped by force: stop (and the
// destructor) drops the jobs still queued and waits for the running one to end, however long the machine
// takes to schedule it.
class JobThread : private juce::Thread
{
public:
    explicit JobThread (const juce::String& threadName);
    ~JobThread() override;

    // Queues job; ignored once stop has been called.
    void addJob (std::function<void()> job);

    // Jobs queued or running.
    int getNumJobs() const;

    // Drops the queued jobs, waits for the running one and ends the thread.
    void stop();

private:
    void run() override;

    juce::CriticalSection lock;
    std::deque<std::function<void()>> queue;
    int running = 0;
    bool stopped = false;

    JUCE_DECLARE_NON_COPYABLE (JobThread)
};
